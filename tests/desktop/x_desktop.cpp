/*
 * Wraps an Xlib connection to the default display for tests. The constructor opens it and selects
 * substructure events on the root window, so client messages sent there queue on this connection
 * from then on. find scans the root's direct children by WM_NAME, mapped and starts_iconic read
 * window attributes and WM_HINTS, close sends WM_DELETE_WINDOW straight to the window, and
 * iconify_requests drains the queue. When the display cannot be opened, the query methods return 0
 * or false.
 */
#include "x_desktop.hpp"

// Before Xlib, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessary::testing {

XDesktop::XDesktop() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    ADD_FAILURE() << "cannot open the X display";
    return;
  }
  root_ = DefaultRootWindow(display_);
  // Programs send their iconify requests to the root window for whoever manages its children.
  XSelectInput(display_, root_, SubstructureNotifyMask);
  // Makes the selection take effect at the server before the constructor returns, so requests sent
  // afterwards are caught.
  XSync(display_, False);
}

XDesktop::~XDesktop() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

XDesktop::WindowId XDesktop::find(const std::string& title) {
  if (display_ == nullptr) return 0;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, root_, &root, &parent, &children, &count) == 0) return 0;
  WindowId found = 0;
  // Stops at the first title match; children without a name are skipped.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool XDesktop::mapped(WindowId window) {
  XWindowAttributes attributes;
  if (display_ == nullptr || XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

void XDesktop::close(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

int XDesktop::iconify_requests(WindowId window) {
  if (display_ == nullptr) return 0;
  const Atom change_state = XInternAtom(display_, "WM_CHANGE_STATE", False);
  int count = 0;
  // Reads only events already queued and consumes all of them, matching or not, so the next call
  // counts only later arrivals.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ClientMessage && event.xclient.message_type == change_state && event.xclient.window == window &&
        event.xclient.data.l[0] == IconicState)
      ++count;
  }
  return count;
}

bool XDesktop::starts_iconic(WindowId window) {
  if (display_ == nullptr) return false;
  XWMHints* hints = XGetWMHints(display_, window);
  if (hints == nullptr) return false;
  const bool iconic = (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
  XFree(hints);
  return iconic;
}

}  // namespace tessary::testing
