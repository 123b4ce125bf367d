#pragma once
#include <functional>

namespace tessary::platform {

// The event-loop thread. Window, web-view, tray and menu work runs there.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queue `fn` to run on the event loop; never runs it inline. FIFO order.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_current() const = 0;
};

}  // namespace tessary::platform
