/*
 * Checks the launcher's start-up wiring: managed states registered on a fresh App begin empty, a
 * close request hides the main window instead of closing it, and a later start of the program
 * shows and focuses the window. RecordingWindow logs every window call by name and updates its
 * visibility, so each test can compare the exact call sequence and the final state.
 */
#include <gtest/gtest.h>

#include "src/bridge_ops.hpp"
#include "src/commands.hpp"
#include "src/session.hpp"
#include "src/startup.hpp"
#include "support/fake_main_thread.hpp"

namespace tessary {
namespace {

// show makes the window visible and hide makes it invisible; every other call records its name and
// keeps the current visibility.
struct RecordingWindow : platform::Window {
  std::vector<std::string> calls;
  bool visible = true;
  std::string_view label() const override { return "main"; }
  Status<> show() override { return record("show", true); }
  Status<> hide() override { return record("hide", false); }
  Status<> set_focus() override { return record("focus", visible); }
  Status<> minimize() override { return record("minimize", visible); }
  Status<> toggle_maximize() override { return record("toggle_maximize", visible); }
  Status<> request_close() override { return record("request_close", visible); }
  Status<> start_dragging() override { return record("start_dragging", visible); }
  bool is_visible() const override { return visible; }
  Status<> record(const char* what, bool now_visible) {
    calls.emplace_back(what);
    visible = now_visible;
    return ok_unit;
  }
};

TEST(Startup, ManagedStatesStartEmpty) {
  App app(build_app_config(), launcher_commands());
  register_managed_states(app);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
  EXPECT_FALSE(app.state<SessionState>().get().has_value());
  EXPECT_TRUE(app.state<RateLimitState>().get().empty());
  // BridgeOpsState exposes its children only through with(), so emptiness is read inside the
  // callback.
  EXPECT_TRUE(app.state<BridgeOpsState>().with([](auto& children) { return children.empty(); }));
}

TEST(Startup, CloseRequestHidesTheWindow) {
  testing::FakeMainThread main;
  App app(build_app_config(), {});
  app.services().main_thread = &main;
  RecordingWindow window;
  platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
  hide_on_close(app, window, close);
  // close_prevented means the close was consumed, so the window survives and is only hidden.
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
  // Two calls give two show and focus pairs; show is sent again even though the first call already
  // made the window visible.
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(window.is_visible());
}

}  // namespace
}  // namespace tessary
