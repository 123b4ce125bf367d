// The launcher's process entry.
#include <cstdio>
#include <cstdlib>

#include "platform/application.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/channel/app.hpp"

int main(int argc, char** argv) {
  using namespace tessary;
  App app(build_config_on_large_stack(), launcher_commands());
  register_managed_states(app);
  const platform::ApplicationHooks hooks{
      .setup = setup,
      .on_second_instance = on_second_instance,
      .window_listener = hide_on_close,
  };
  const int code = platform::run_application(app, hooks, argc, argv);
  // Detached tasks may still be running and hold the application: end without unwinding it.
  std::fflush(nullptr);
  std::_Exit(code);
}
