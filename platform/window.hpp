#pragma once
#include "src/base/result.hpp"

namespace tessary::platform {

// A top-level window of the launcher. Every operation must be called on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual Status<> show() = 0;
  virtual Status<> hide() = 0;
  virtual Status<> set_focus() = 0;
  virtual Status<> minimize() = 0;
  virtual Status<> toggle_maximize() = 0;
  // A close request, as if the user closed the window: the window listener decides.
  virtual Status<> request_close() = 0;
  virtual Status<> start_dragging() = 0;
  virtual bool is_visible() const = 0;
};

// What the window listener receives. Only close requests exist for now; a listener that
// calls prevent_close() keeps the window alive.
struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

}  // namespace tessary::platform
