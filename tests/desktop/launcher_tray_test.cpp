// The real launcher's tray as a desktop panel sees it: registered with a watcher, its look, its
// menu with products installed through the per-user registry, and its items clicked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "recording_handler.hpp"
#include "session.hpp"
#include "status_notifier.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A launcher started in this test's session, ended (killed) with the object unless it ended.
class Launcher {
 public:
  explicit Launcher(const fs::path& program) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_setenv(launcher, "WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, program.c_str(), nullptr);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start " << program << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Launcher() {
    if (process_ == nullptr) return;
    if (!ended_) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
    }
    g_object_unref(process_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The exit code once it has ended; -1 if it is still running after `timeout`.
  int wait_exit(std::chrono::milliseconds timeout) {
    if (process_ == nullptr) return -1;
    g_subprocess_wait_async(process_, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
                            &ended_);
    if (!pump_until([&] { return ended_; }, timeout)) return -1;
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }

 private:
  GSubprocess* process_ = nullptr;
  bool ended_ = false;
};

// The launcher's connection to the bus: it owns the application's name.
std::string owner_of(GDBusConnection* bus, const char* name) {
  GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", name));
  if (reply == nullptr) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// Installs a product the way its installer does: with the registry tool.
void install_product(const std::string& name, const std::string& path) {
  const std::string key = "Software\\Orvane\\" + name;
  const gchar* argv[] = {TESSARY_REGISTRY_TOOL, "set", key.c_str(), "InstallPath", "REG_SZ", path.c_str(), nullptr};
  gint status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, &status, &error))
      << error->message;
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << name;
}

class LauncherTray : public ::testing::Test {
 protected:
  ~LauncherTray() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // The launcher's tray, once it has registered with the watcher.
  std::optional<StatusNotifierView> wait_for_tray() {
    const std::string registered = wait_for_registration(watcher, 60s);
    if (registered.empty()) return std::nullopt;
    return StatusNotifierView(desktop, registered, owner_of(desktop, "orvane.launcher"));
  }

  // Clicks the row labelled `label`.
  void click(const StatusNotifierView& view, const std::string& label) {
    for (const auto& [id, row] : view.layout())
      if (row.label == label) {
        view.click(id);
        return;
      }
    ADD_FAILURE() << "no menu row " << label;
  }

  DbusMock watcher{TESSARY_TEST_DATA_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                   "/StatusNotifierWatcher"};
  GDBusConnection* desktop = open_desktop_connection();
};

TEST_F(LauncherTray, SignedOutTrayOpensInstalledProductsAndQuits) {
  install_product("Sibbe", "/opt/orvane/sibbe");
  install_product("Velmo", "/home/user/Orvane Apps/Velmo");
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

  for (const char* label : {"Open Velmo", "Open Sibbe"}) click(*view, label);
  EXPECT_TRUE(pump_until([&] { return products.opened().size() >= 2; }, 30s));
  EXPECT_EQ(products.opened(), (std::vector<std::string>{"tessary-velmo://", "tessary-sibbe://"}));

  click(*view, "Quit Tessary");
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

TEST_F(LauncherTray, InstalledLauncherFindsItsImagesInItsShareFolder) {
  TempDir prefix;
  const std::string install = std::string(TESSARY_CMAKE) + " --install " + TESSARY_BUILD_DIR + " --prefix " +
                              prefix.path().string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;

  Launcher launcher(prefix / "bin/tessary-launcher");
  const auto view = wait_for_tray();
  ASSERT_TRUE(view.has_value()) << "the installed launcher's tray never registered";
  EXPECT_EQ(view->property("IconName"), "tray-gray");
  EXPECT_EQ(view->property("IconThemePath"), (prefix / "share/tessary-launcher/icons/tray").string());
  click(*view, "Quit Tessary");
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

}  // namespace
}  // namespace tessary::testing
