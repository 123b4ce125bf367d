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

TEST(Startup, CloseRequestHidesTheWindowOnlyWhereTraysAreShown) {
  struct Case {
    const char* desktop;
    std::optional<bool> trays_shown;  // none: no tray host at all
    const char* done;
    bool visible;
  };
  const Case cases[] = {
      {"with a tray", true, "hide", false},
      {"without a status-notifier host", false, "minimize", true},
      {"without a tray host", std::nullopt, "minimize", true},
  };
  for (const auto& c : cases) {
    testing::FakeMainThread main;
    App app(build_app_config(), {});
    app.services().main_thread = &main;
    testing::RecordingTrayHost trays{main};
    if (c.trays_shown) {
      trays.set_shown(*c.trays_shown);
      app.services().trays = &trays;
    }
    RecordingWindow window;
    platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
    hide_on_close(app, window, close);
    EXPECT_TRUE(close.close_prevented) << c.desktop;
    EXPECT_EQ(window.calls, std::vector<std::string>{c.done}) << c.desktop;
    EXPECT_EQ(window.is_visible(), c.visible) << c.desktop;
  }
}

// A window hidden behind the tray comes back minimised when the desktop stops showing trays; a
// shown window is left as it is.
TEST(Startup, TraysGoneBringAHiddenWindowBackMinimised) {
  testing::FakeMainThread main;
  App app(build_app_config(), {});
  app.services().main_thread = &main;
  testing::RecordingTrayHost trays{main};
  app.services().trays = &trays;
  trays.on_trays_shown_changed([&app](bool shown) { on_trays_shown_changed(app, shown); });
  trays.set_shown(false);  // no window yet: nothing to do
  RecordingWindow window;
  app.services().main_window = &window;
  trays.set_shown(true);
  trays.set_shown(false);
  EXPECT_TRUE(window.calls.empty());
  window.visible = false;
  trays.set_shown(true);
  EXPECT_TRUE(window.calls.empty());
  trays.set_shown(false);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "show"}));
  EXPECT_TRUE(window.is_visible());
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
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  on_second_instance(app, {"/usr/bin/tessary-launcher"}, "/");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(window.is_visible());
}

}  // namespace
}  // namespace tessary
