// The real launcher's window as a desktop without a window manager sees it: the icons it carries,
// what closing it does with and without a panel that shows trays, and the ways to quit it that
// need no tray.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "launcher_process.hpp"
#include "session.hpp"
#include "status_notifier.hpp"
#include "x_desktop.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherTemplate = TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py";
// The launcher asking the watcher whether a host is there, as the watcher logs it.
constexpr const char* kHostRead =
    "Get /StatusNotifierWatcher org.kde.StatusNotifierWatcher.IsStatusNotifierHostRegistered";

// Output and exit code of a program run to its end.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    &error)) {
    std::string text = error->message;
    g_error_free(error);
    return {-1, text};
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class LauncherWindow : public ::testing::Test {
 protected:
  ~LauncherWindow() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // The launcher's window once it is shown.
  XDesktop::WindowId wait_for_window() {
    XDesktop::WindowId window = 0;
    pump_until(
        [&] {
          window = x.find("Tessary");
          return window != 0 && x.mapped(window);
        },
        60s);
    return window;
  }

  // A watcher as a panel runs it, with or without a host.
  void start_watcher(bool host) {
    watcher.emplace(kWatcherTemplate, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    host ? "{\"host\": true}" : "{\"host\": false}");
  }

  // Lets a host come or go, and waits until the launcher has read the watcher's new answer.
  void set_host(bool registered) {
    GVariant* reply = call(desktop, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Mock", "SetHostRegistered", g_variant_new("(b)", registered));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    expect_host_read("SetHostRegistered");
  }

  // The launcher reads whether a host is there when a watcher comes and when it announces a change.
  // The read is logged as it is asked (after the watcher's line naming `since`); its answer then
  // needs a moment to arrive.
  void expect_host_read(const std::string& since = "") {
    EXPECT_TRUE(pump_until([&] { return watcher->logged(kHostRead, since) > 0; }, 30s))
        << "the launcher did not read whether a host is there";
    pump_for(500ms);
  }

  // Closes the window and checks what became of it: hidden, or left in the taskbar minimised.
  void expect_close_hides(XDesktop::WindowId window, bool hides) {
    (void)x.iconify_requests(window);
    x.close(window);
    if (hides) {
      EXPECT_TRUE(pump_until([&] { return !x.mapped(window); }, 30s)) << "closing did not hide the window";
      EXPECT_EQ(x.iconify_requests(window), 0);
    } else {
      EXPECT_TRUE(pump_until([&] { return x.iconify_requests(window) > 0; }, 30s))
          << "closing did not minimise the window";
      EXPECT_TRUE(x.mapped(window)) << "closing hid the window";
    }
  }

  // A hidden window comes back, minimised, once no panel shows the tray.
  void expect_back_minimised(XDesktop::WindowId window) {
    EXPECT_TRUE(pump_until([&] { return x.mapped(window); }, 30s)) << "the hidden window did not come back";
    EXPECT_TRUE(x.starts_iconic(window));
  }

  XDesktop x;
  GDBusConnection* desktop = open_desktop_connection();
  std::optional<DbusMock> watcher;
};

TEST_F(LauncherWindow, CarriesTheApplicationIconsATaskbarUses) {
  Launcher launcher(TESSARY_LAUNCHER);
  const auto window = wait_for_window();
  ASSERT_NE(window, 0u);
  // xprop reads only the first 500 000 bytes of a property unless told more.
  const auto [status, out] = run({"xprop", "-len", "4000000", "-id", std::to_string(window), "_NET_WM_ICON"});
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> sizes;
  const std::regex icon(R"(Icon \((\d+) x (\d+)\))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), icon); it != std::sregex_iterator(); ++it)
    sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
  // The 512 px rendering is for software centres, not windows.
  EXPECT_EQ(sizes, (std::vector<std::string>{"32x32", "128x128", "256x256"})) << out.substr(0, 200);
}

// The panel's watcher runs from the start, first without a host; hosts then come and go.
TEST_F(LauncherWindow, ClosingHidesOnlyWhileAPanelShowsTheTray) {
  start_watcher(false);
  Launcher launcher(TESSARY_LAUNCHER);
  const auto window = wait_for_window();
  ASSERT_NE(window, 0u);
  // The tray registers after the launcher has read whether a host is there.
  ASSERT_FALSE(wait_for_registration(*watcher, 60s).empty());

  expect_close_hides(window, false);
  set_host(true);
  expect_close_hides(window, true);
  set_host(false);
  expect_back_minimised(window);
  expect_close_hides(window, false);
}

TEST_F(LauncherWindow, WithoutAWatcherClosingMinimisesAndTheWatcherIsFollowed) {
  Launcher launcher(TESSARY_LAUNCHER);
  const auto window = wait_for_window();
  ASSERT_NE(window, 0u);
  expect_close_hides(window, false);

  // A panel starts: the tray registers with it and closing hides again.
  start_watcher(true);
  ASSERT_FALSE(wait_for_registration(*watcher, 60s).empty());
  // The tray and the launcher's look at the watcher each react to its arrival on their own.
  expect_host_read();
  expect_close_hides(window, true);
  // The panel ends while the window is hidden.
  watcher.reset();
  expect_back_minimised(window);
  expect_close_hides(window, false);
}

// Where no tray is shown the desktop's own roads end the launcher: its application action (what a
// desktop entry's Quit action calls over D-Bus) and a start with --quit.
TEST_F(LauncherWindow, QuitsWithoutATray) {
  const std::vector<std::vector<std::string>> roads = {
      {"gapplication", "action", "orvane.launcher", "quit"},
      {TESSARY_LAUNCHER, "--quit"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road[0]);
    Launcher launcher(TESSARY_LAUNCHER);
    ASSERT_NE(wait_for_window(), 0u);
    const auto [status, out] = run(road);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(launcher.wait_exit(60s), 0);
  }
}

}  // namespace
}  // namespace tessary::testing
