#pragma once
#include <string_view>

#include "src/base/result.hpp"

namespace tessary::platform {

// Hands a URL, URL scheme or file URI to the desktop's default handler and waits until the
// handing over has finished. Never goes through a shell.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status<> open(std::string_view uri) = 0;
};

}  // namespace tessary::platform
