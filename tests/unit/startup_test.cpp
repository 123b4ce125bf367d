/*
 * Checks the launcher's startup hooks: the managed states begin empty, a close request hides the
 * window instead of closing it, and a second start shows and focuses the existing window.
 */
#include <gtest/gtest.h>

#include "src/account/session.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/bridge_ops.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"

namespace tessary {
namespace {

using testing::RecordingWindow;

TEST(Startup, ManagedStatesStartEmpty) {
  App app(build_app_config(), launcher_commands());
  register_managed_states(app);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
  EXPECT_FALSE(app.state<SessionState>().get().has_value());
  EXPECT_TRUE(app.state<RateLimitState>().get().empty());
  EXPECT_TRUE(app.state<BridgeOpsState>().with([](auto& children) { return children.empty(); }));
}

TEST(Startup, CloseRequestHidesTheWindow) {
  testing::FakeMainThread main;
  App app(build_app_config(), {});
  app.services().main_thread = &main;
  RecordingWindow window;
  platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
  // The event is changed in place: close_prevented is set, and the window gets exactly one hide
  // call.
  hide_on_close(app, window, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  EXPECT_FALSE(window.is_visible());
}

TEST(Startup, SecondStartBringsTheWindowForward) {
  testing::FakeMainThread main;
  App app(build_app_config(), {});
  app.services().main_thread = &main;
  // Without a window there is nothing to show.
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  RecordingWindow window;
  window.visible = false;
  app.services().main_window = &window;
  // Each call that finds a window shows and focuses it, even when it is already visible, so these
  // two calls record four steps.
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(window.is_visible());
}

}  // namespace
}  // namespace tessary
