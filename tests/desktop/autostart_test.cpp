// Start at login by the XDG autostart rules, in the temporary configuration folder of the session.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/linux/desktop.hpp"
#include "session.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using tessary::testing::read_file;
using tessary::testing::write_file;

std::filesystem::path entry_file() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "orvane.launcher.desktop";
}

TEST(AutostartTest, EnableAndDisableTheEntryForThisProgram) {
  auto autostart = desktop::make_autostart("orvane.launcher", "Tessary");
  auto before = autostart->is_enabled();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(*before);

  ASSERT_TRUE(autostart->enable().ok());
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry_file()), "[Desktop Entry]\nType=Application\nName=Tessary\nExec=\"" + exe +
                                         "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart->is_enabled().value());
  // Enabling twice changes nothing.
  ASSERT_TRUE(autostart->enable().ok());
  EXPECT_TRUE(autostart->is_enabled().value());

  ASSERT_TRUE(autostart->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_FALSE(autostart->is_enabled().value());
  ASSERT_TRUE(autostart->disable().ok());
}

TEST(AutostartTest, AnEntryHiddenByTheUserIsOff) {
  auto autostart = desktop::make_autostart("orvane.launcher", "Tessary");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"", true},
      {"Hidden=yes please\n", true},
  };
  for (const auto& [line, enabled] : cases) {
    SCOPED_TRACE(line);
    write_file(entry_file(), "[Desktop Entry]\nType=Application\nName=Tessary\nExec=/bin/true\n" + line);
    auto state = autostart->is_enabled();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(*state, enabled);
  }
  // Enabling rewrites a hidden entry so that it runs again.
  write_file(entry_file(), "[Desktop Entry]\nType=Application\nName=Tessary\nExec=/bin/true\nHidden=true\n");
  ASSERT_TRUE(autostart->enable().ok());
  EXPECT_TRUE(autostart->is_enabled().value());

  write_file(entry_file(), "this is not a desktop entry");
  EXPECT_FALSE(autostart->is_enabled().ok());
}

// The Exec line must start exactly the running program wherever it lies: copies of a stand-in
// write their entry from awkward folders, and a desktop-entry launcher then starts what it names.
TEST(AutostartTest, ExecLineStartsTheProgramFromAwkwardPaths) {
  tessary::testing::TempDir dir;
  const std::filesystem::path runs = std::filesystem::path(std::getenv("HOME")) / "probe-runs.txt";
  for (const std::string folder :
       {"with space", "quote\"d", "dollar$HOME", "back\\slash", "tick`id`", "semi;colon", "new\nline"}) {
    SCOPED_TRACE(folder);
    const auto probe = dir.path() / folder / "tessary-launcher";
    std::filesystem::create_directories(probe.parent_path());
    std::filesystem::copy_file(TESSARY_AUTOSTART_PROBE, probe);
    std::filesystem::remove(runs);

    gchar* argv[] = {const_cast<gchar*>(probe.c_str()), nullptr};
    gint status = -1;
    GError* error = nullptr;
    ASSERT_TRUE(
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, &error));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file().c_str());
    ASSERT_NE(info, nullptr) << read_file(entry_file());
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
    g_object_unref(info);
    ASSERT_TRUE(testing::pump_until([&] { return read_file(runs).size() > probe.string().size() + 1; }));
    EXPECT_EQ(read_file(runs), probe.string() + "\n" + probe.string() + "\n");
  }
}

// A "%" is doubled so that it is not read as a field code. (GLib's own loader then looks for the
// program under the doubled name and gives up, so a desktop-entry launch cannot show this one.)
TEST(AutostartTest, PercentInThePathIsDoubled) {
  tessary::testing::TempDir dir;
  const auto probe = dir.path() / "100%u" / "tessary-launcher";
  std::filesystem::create_directories(probe.parent_path());
  std::filesystem::copy_file(TESSARY_AUTOSTART_PROBE, probe);
  gchar* argv[] = {const_cast<gchar*>(probe.c_str()), nullptr};
  gint status = -1;
  ASSERT_TRUE(
      g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_NE(read_file(entry_file()).find("\nExec=\"" + (dir.path() / "100%%u" / "tessary-launcher").string() + "\"\n"),
            std::string::npos)
      << read_file(entry_file());
}

}  // namespace
}  // namespace tessary::platform
