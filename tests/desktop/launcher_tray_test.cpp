// The real launcher's tray as a desktop panel sees it: registered with a watcher, its look, its
// menu with products installed through the per-user registry, and its items clicked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher_process.hpp"
#include "recording_handler.hpp"
#include "session.hpp"
#include "status_notifier.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installs a product the way its installer does: with the registry tool.
void install_product(const std::string& name, const std::string& path) {
  const std::string key = "Software\\Orvane\\" + name;
  const gchar* argv[] = {TESSARY_REGISTRY_TOOL, "set", key.c_str(), "InstallPath", "REG_SZ", path.c_str(), nullptr};
  gint status = -1;
  GError* error = nullptr;
  // The child gets no working folder or environment of its own, so it inherits the test's, and
  // with it the same per-user registry the launcher reads.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, &status, &error))
      << error->message;
  // A successful spawn only means the tool started; this catches a non-zero exit and names the
  // product in the message.
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << name;
}

class LauncherTray : public ::testing::Test {
 protected:
  // The fixture owns the connection; it is null when no session bus could be opened.
  ~LauncherTray() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // The launcher's tray, once it has registered with the watcher.
  std::optional<StatusNotifierView> wait_for_tray() {
    // An empty name means nothing registered with the watcher within 60 seconds.
    const std::string registered = wait_for_registration(watcher, 60s);
    if (registered.empty()) return std::nullopt;
    return StatusNotifierView(desktop, registered, owner_of(desktop, "orvane.launcher"));
  }

  // Members are built in declaration order, so the watcher is on the bus before any test body
  // starts a launcher that must register with it.
  DbusMock watcher{TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                   "/StatusNotifierWatcher"};
  GDBusConnection* desktop = open_desktop_connection();
};

TEST_F(LauncherTray, SignedOutTrayOpensInstalledProductsAndQuits) {
  install_product("Sibbe", "/opt/orvane/sibbe");
  install_product("Velmo", "/home/user/Orvane Apps/Velmo");
  // The handler claims all four schemes, so clicking a menu item lands here instead of in a real
  // program.
  RecordingHandler products({"tessary-ardel", "tessary-sibbe", "tessary-kesta", "tessary-velmo"});

  Launcher launcher(TESSARY_LAUNCHER);
  const auto view = wait_for_tray();
  ASSERT_TRUE(view.has_value()) << "the launcher's tray never registered";
  EXPECT_EQ(view->property("Id"), "tessary-launcher-tray");
  EXPECT_EQ(view->property("Status"), "Active");
  EXPECT_EQ(view->property("Title"), "Tessary \xE2\x80\x94 Signed out");
  EXPECT_EQ(view->property("IconName"), "tray-gray");
  // A build tree's resource folder is the launcher's own folder.
  EXPECT_EQ(view->property("IconThemePath"), (fs::path(TESSARY_LAUNCHER).parent_path() / "icons" / "tray").string());
  // Products appear in a fixed order whether installed or not; uninstalled ones and Sign out are
  // shown but disabled while signed out.
  const std::vector<MenuRow> menu = {
      menu_item("Not signed in", false),
      menu_separator(),
      menu_item("Open Ardel (not installed)", false),
      menu_item("Open Sibbe"),
      menu_item("Open Kesta (not installed)", false),
      menu_item("Open Velmo"),
      menu_separator(),
      menu_item("Show Dashboard"),
      menu_item("Sign out", false),
      menu_separator(),
      menu_item("Quit Tessary"),
  };
  EXPECT_EQ(view->menu_rows(), menu);

  for (const char* label : {"Open Velmo", "Open Sibbe"}) view->click_row(label);
  // The test waits for both openings before comparing, so the order check never sees a partial
  // list.
  EXPECT_TRUE(pump_until([&] { return products.opened().size() >= 2; }, 30s));
  EXPECT_EQ(products.opened(), (std::vector<std::string>{"tessary-velmo://", "tessary-sibbe://"}));

  view->click_row("Quit Tessary");
  // Quit ends the launcher with code 0; wait_exit gives -1 if it is still running after 60
  // seconds.
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

TEST_F(LauncherTray, InstalledLauncherFindsItsImagesInItsShareFolder) {
  TempDir prefix;
  // cmake --install copies the build into a fresh prefix, so the launcher runs away from its build
  // tree.
  const std::string install = std::string(TESSARY_CMAKE) + " --install " + TESSARY_BUILD_DIR + " --prefix " +
                              prefix.path().string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;

  Launcher launcher(prefix / "bin/tessary-launcher");
  const auto view = wait_for_tray();
  ASSERT_TRUE(view.has_value()) << "the installed launcher's tray never registered";
  EXPECT_EQ(view->property("IconName"), "tray-gray");
  // The installed launcher must find its icons under the prefix's share folder, not beside its
  // binary.
  EXPECT_EQ(view->property("IconThemePath"), (prefix / "share/tessary-launcher/icons/tray").string());
  view->click_row("Quit Tessary");
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

}  // namespace
}  // namespace tessary::testing
