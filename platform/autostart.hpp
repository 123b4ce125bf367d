#pragma once
#include "src/base/result.hpp"

namespace tessary::platform {

// Start at login for the current user, without extra launch arguments.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status<> enable() = 0;
  virtual Status<> disable() = 0;
};

}  // namespace tessary::platform
