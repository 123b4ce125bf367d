#pragma once
#include <string>

namespace tessary::platform {

// Delivers an event to the page(s). Called on the main thread only, in emission order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const std::string& name, const std::string& payload_json) = 0;
};

}  // namespace tessary::platform
