#pragma once
// Runs the launcher on the platform: single instance, services, the window `main`, the event loop.
#include <functional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace tessary {
class App;
}

namespace tessary::platform {

struct ApplicationHooks {
  // Once, after the window exists.
  std::function<void(App&)> setup;
  // In the running launcher, on its main thread, when the program is started again.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // Every event of every window.
  std::function<void(App&, Window&, WindowEvent&)> window_listener;
};

// Single instance first: a second start hands its arguments and working directory to the
// running launcher and returns 0; it needs no display. `--quit` ends a running launcher, and
// starts none. Otherwise fills app.services(), creates the window `main`, calls setup and runs
// the event loop; returns the exit code. A first start without a display returns 1 with
// "error while running Tessary launcher: cannot open a display…" on the standard error stream.
int run_application(App& app, const ApplicationHooks& hooks, int argc, char** argv);

}  // namespace tessary::platform
