// The tray's looks, redraws and menu actions, against a recording tray host and a real per-user
// registry hive in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "src/app/startup.hpp"
#include "src/app/tray.hpp"
#include "support/fake_main_thread.hpp"
#include "support/hive.hpp"
#include "support/recording_services.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using platform::TrayLook;
using platform::TrayMenuEntry;
using testing::write_file;

const std::string kSignedIn = "Tessary \xE2\x80\x94 Signed in";
const std::string kSignedOut = "Tessary \xE2\x80\x94 Signed out";

// One menu row as a readable line: "id|text|enabled", "---" for a separator.
std::vector<std::string> rows(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu)
    out.push_back(e.kind == TrayMenuEntry::Kind::Separator ? "---"
                                                           : e.id + "|" + e.text + "|" + (e.enabled ? "on" : "off"));
  return out;
}

using testing::ScopedCwd;

// setup starts session tasks that hold the application until the process ends, as in the
// launcher, so a test's application outlives the test.
App& lasting_app() {
  // Never destroyed, not even at exit, where a task may still be using it.
  return *new App(build_app_config(), std::span<const CommandSpec>{});
}

class TrayFixture : public ::testing::Test {
 protected:
  TrayFixture() : app(lasting_app()) {
    register_managed_states(app);
    app.services().main_thread = &main;
    app.services().opener = &opener;
    app.services().trays = &trays;
    app.services().main_window = &window;
    app.services().resource_dir = resources.path();
    app.services().exit = [this](int code) { exits.push_back(code); };
  }

  void install(const std::string& name, std::u16string path = u"C:\\Program Files\\Orvane") {
    hive.put("Software/Orvane/" + name, "InstallPath", "REG_SZ\n", testing::utf16le(path) + std::string(2, '\0'));
  }
  void uninstall(const std::string& name) { fs::remove_all(hive.key("Software/Orvane/" + name)); }
  void put_icon(const fs::path& folder, const std::string& name) {
    write_file(folder / "icons" / "tray" / name, "png bytes: read by the tray, not here");
  }

  testing::FakeMainThread main;
  testing::RecordingOpener opener;
  testing::RecordingTrayHost trays{main};
  testing::RecordingWindow window;
  testing::TestHive hive;
  testing::TempDir resources;
  testing::TempDir work;
  ScopedCwd cwd{work.path()};
  std::vector<int> exits;
  App& app;
};

TEST_F(TrayFixture, MenuPerLookAndInstalledProducts) {
  struct Case {
    bool signed_in;
    std::vector<std::string> installed;
    std::vector<std::string> menu;
  };
  const Case cases[] = {
      {false,
       {},
       {"status_info|Not signed in|off", "---", "launch_ardel|Open Ardel (not installed)|off",
        "launch_sibbe|Open Sibbe (not installed)|off", "launch_kesta|Open Kesta (not installed)|off",
        "launch_velmo|Open Velmo (not installed)|off", "---", "open_dashboard|Show Dashboard|on",
        "sign_out|Sign out|off", "---", "quit|Quit Tessary|on"}},
      {true,
       {"Ardel", "Velmo"},
       {"status_info|Signed in to Tessary|off", "---", "launch_ardel|Open Ardel|on",
        "launch_sibbe|Open Sibbe (not installed)|off", "launch_kesta|Open Kesta (not installed)|off",
        "launch_velmo|Open Velmo|on", "---", "open_dashboard|Show Dashboard|on", "sign_out|Sign out|on", "---",
        "quit|Quit Tessary|on"}},
      {false,
       {"Ardel", "Sibbe", "Kesta", "Velmo"},
       {"status_info|Not signed in|off", "---", "launch_ardel|Open Ardel|on", "launch_sibbe|Open Sibbe|on",
        "launch_kesta|Open Kesta|on", "launch_velmo|Open Velmo|on", "---", "open_dashboard|Show Dashboard|on",
        "sign_out|Sign out|off", "---", "quit|Quit Tessary|on"}},
  };
  for (const auto& c : cases) {
    for (const char* name : {"Ardel", "Sibbe", "Kesta", "Velmo"}) uninstall(name);
    for (const auto& name : c.installed) install(name);
    EXPECT_EQ(rows(build_tray_menu(app, c.signed_in)), c.menu) << c.signed_in << " " << c.installed.size();
  }
  // An empty install path is no installation.
  install("Kesta", u"");
  EXPECT_EQ(rows(build_tray_menu(app, false))[4], "launch_kesta|Open Kesta (not installed)|off");
}

TEST_F(TrayFixture, IconComesFromTheResourceFolderElseTheWorkingDirectory) {
  struct Case {
    const char* name;
    bool in_resources, in_cwd, resolved;
    std::string expected;  // "resources", "cwd" or the error
  };
  const Case cases[] = {
      {"both", true, true, true, "resources"},
      {"working directory only", false, true, true, "cwd"},
      {"working directory, resource folder unresolved", true, true, false, "cwd"},
      {"resource folder only", true, false, true, "resources"},
      {"neither", false, false, true, "Tray icon not found: "},
  };
  for (bool signed_in : {true, false}) {
    const std::string file = signed_in ? "tray-green.png" : "tray-gray.png";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + file);
      fs::remove_all(resources / "icons");
      fs::remove_all(work / "icons");
      if (c.in_resources) put_icon(resources.path(), file);
      if (c.in_cwd) put_icon(work.path(), file);
      app.services().resource_dir = c.resolved ? std::optional(resources.path()) : std::nullopt;
      auto icon = load_tray_icon(app, signed_in);
      if (c.expected == "resources") {
        ASSERT_TRUE(icon.ok()) << icon.error();
        EXPECT_EQ(*icon, resources / "icons" / "tray" / file);
      } else if (c.expected == "cwd") {
        ASSERT_TRUE(icon.ok()) << icon.error();
        EXPECT_EQ(fs::absolute(*icon), work / "icons" / "tray" / file);
      } else {
        ASSERT_FALSE(icon.ok());
        EXPECT_EQ(icon.error(), c.expected + file);
      }
    }
  }
  // The other look's file is never taken instead.
  fs::remove_all(resources / "icons");
  put_icon(resources.path(), "tray-gray.png");
  EXPECT_FALSE(load_tray_icon(app, true).ok());
}

TEST_F(TrayFixture, SetupCreatesTheSignedOutTrayOnTheMainThread) {
  put_icon(resources.path(), "tray-gray.png");
  install("Sibbe");
  setup(app);
  ASSERT_NE(trays.tray(), nullptr);
  EXPECT_TRUE(trays.created_on_main);
  EXPECT_NE(trays.tray_by_id("tessary-launcher-tray"), nullptr);
  const auto looks = trays.tray()->looks();
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0].icon, resources / "icons" / "tray" / "tray-gray.png");
  EXPECT_EQ(looks[0].tooltip, kSignedOut);
  ASSERT_TRUE(looks[0].menu.has_value());
  EXPECT_EQ(rows(*looks[0].menu), rows(build_tray_menu(app, false)));
  EXPECT_EQ(rows(*looks[0].menu)[3], "launch_sibbe|Open Sibbe|on");
  // The tray's handler is the menu handler.
  ASSERT_TRUE(trays.handler);
  trays.handler("quit");
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(TrayFixture, NoSignedOutIconMeansNoTrayAndRedrawsDoNothing) {
  put_icon(resources.path(), "tray-green.png");
  setup(app);
  EXPECT_EQ(trays.tray(), nullptr);
  refresh_tray(app, true);
  EXPECT_EQ(trays.tray(), nullptr);
  // Nor without a tray host at all.
  app.services().trays = nullptr;
  setup(app);
  refresh_tray(app, false);
  EXPECT_EQ(trays.tray(), nullptr);
}

TEST_F(TrayFixture, RedrawChangesTheWholeLookInOneStep) {
  put_icon(resources.path(), "tray-gray.png");
  put_icon(resources.path(), "tray-green.png");
  setup(app);
  ASSERT_NE(trays.tray(), nullptr);
  install("Kesta");
  refresh_tray(app, true);
  refresh_tray(app, false);
  const auto looks = trays.tray()->looks();
  ASSERT_EQ(looks.size(), 3u);
  EXPECT_EQ(looks[1].icon, resources / "icons" / "tray" / "tray-green.png");
  EXPECT_EQ(looks[1].tooltip, kSignedIn);
  EXPECT_EQ(rows(*looks[1].menu), rows(build_tray_menu(app, true)));
  EXPECT_EQ(rows(*looks[1].menu)[4], "launch_kesta|Open Kesta|on");
  EXPECT_EQ(looks[2].icon, resources / "icons" / "tray" / "tray-gray.png");
  EXPECT_EQ(looks[2].tooltip, kSignedOut);
  EXPECT_EQ(rows(*looks[2].menu)[0], "status_info|Not signed in|off");
  EXPECT_EQ(trays.tray()->on_main(), (std::vector<bool>{true, true, true}));
}

TEST_F(TrayFixture, MissingIconKeepsTheCurrentOneWhileTooltipAndMenuChange) {
  put_icon(resources.path(), "tray-gray.png");
  setup(app);
  ASSERT_NE(trays.tray(), nullptr);
  refresh_tray(app, true);
  const auto looks = trays.tray()->looks();
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(looks[1].icon, std::nullopt);
  EXPECT_EQ(looks[1].tooltip, kSignedIn);
  ASSERT_TRUE(looks[1].menu.has_value());
  EXPECT_EQ(rows(*looks[1].menu)[0], "status_info|Signed in to Tessary|off");
  EXPECT_EQ(rows(*looks[1].menu)[8], "sign_out|Sign out|on");
}

TEST_F(TrayFixture, RedrawFromAWorkerHasTakenEffectWhenItReturns) {
  put_icon(resources.path(), "tray-gray.png");
  put_icon(resources.path(), "tray-green.png");
  setup(app);
  ASSERT_NE(trays.tray(), nullptr);
  std::atomic<bool> done = false;
  size_t looks_on_return = 0;
  std::thread worker([&] {
    refresh_tray(app, true);
    looks_on_return = trays.tray()->looks().size();
    done = true;
  });
  ASSERT_TRUE(main.pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(looks_on_return, 2u);
  const auto looks = trays.tray()->looks();
  EXPECT_EQ(looks.back().tooltip, kSignedIn);
  EXPECT_EQ(trays.tray()->on_main(), (std::vector<bool>{true, true}));
}

TEST_F(TrayFixture, MenuActions) {
  put_icon(resources.path(), "tray-gray.png");
  install("Ardel");
  install("Velmo");
  setup(app);  // Ardel and Velmo enabled in this menu
  uninstall("Velmo");
  install("Kesta");
  struct Case {
    std::string id;
    std::vector<std::string> opened;
    std::vector<std::string> window_calls;
    std::vector<int> exits;
  };
  const Case cases[] = {
      {"launch_ardel", {"tessary-ardel://"}, {}, {}},
      {"launch_sibbe", {}, {}, {}},
      // Removed since the last redraw: its item is still enabled, the click does nothing.
      {"launch_velmo", {}, {}, {}},
      // Installed since the last redraw: the state is read again at the click.
      {"launch_kesta", {"tessary-kesta://"}, {}, {}},
      {"open_dashboard", {}, {"show", "focus"}, {}},
      {"status_info", {}, {}, {}},
      {"sign_out", {}, {}, {}},
      {"", {}, {}, {}},
      {"separator", {}, {}, {}},
      {"launch_", {}, {}, {}},
      {"launch_verent", {}, {}, {}},
      {"launch_ARDEL", {}, {}, {}},
      {"launch_ardel ", {}, {}, {}},
      {"Launch_ardel", {}, {}, {}},
      {"launch_ardellaunch_ardel", {}, {}, {}},
      {"QUIT", {}, {}, {}},
      {"quit", {}, {}, {0}},
  };
  for (const auto& c : cases) {
    window.calls.clear();
    exits.clear();
    on_tray_menu_event(app, c.id);
    EXPECT_EQ(opener.take(), c.opened) << c.id;
    EXPECT_EQ(window.calls, c.window_calls) << c.id;
    EXPECT_EQ(exits, c.exits) << c.id;
  }
  // Without a window there is nothing to show.
  app.services().main_window = nullptr;
  on_tray_menu_event(app, "open_dashboard");
  EXPECT_EQ(window.calls, std::vector<std::string>{});
  // Only the sign-out redrew the tray, in the signed-out look; it runs off the main thread.
  ASSERT_TRUE(main.pump_until([&] { return trays.tray()->looks().size() >= 2; }));
  ASSERT_EQ(trays.tray()->looks().size(), 2u);
  EXPECT_EQ(trays.tray()->looks()[1].tooltip, kSignedOut);
}

TEST_F(TrayFixture, QuitWithoutAnEventLoopEndsTheProcessWithZero) {
  app.services().exit = nullptr;
  EXPECT_EXIT(on_tray_menu_event(app, "quit"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary
