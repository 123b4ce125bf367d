#pragma once
// The X side of a desktop without a window manager, as tests need it: top-level windows found by
// title, closed as a window manager closes them, and the requests to iconify them that their
// programs send to the root window.
#include <string>

struct _XDisplay;

namespace tessary::testing {

class XDesktop {
 public:
  using WindowId = unsigned long;

  XDesktop();  // on $DISPLAY; listens for iconify requests from here on
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // The top-level window titled `title`, mapped or not; 0 when there is none.
  WindowId find(const std::string& title);
  bool mapped(WindowId window);
  // A close request: WM_DELETE_WINDOW, as a window manager sends it for the close button.
  void close(WindowId window);
  // Requests to iconify `window` that arrived since the last call.
  int iconify_requests(WindowId window);
  // Whether the window asks to be mapped iconified (its WM_HINTS initial state).
  bool starts_iconic(WindowId window);

 private:
  _XDisplay* display_ = nullptr;
  WindowId root_ = 0;
};

}  // namespace tessary::testing
