// scripts/install-desktop-entry in the session's temporary XDG folders, checked with the tools a
// desktop asks (xdg-mime, gio) and by opening a tessary:// link through GIO.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/linux/desktop.hpp"
#include "session.hpp"
#include "solid_png.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using tessary::testing::read_file;
using tessary::testing::write_file;

struct Finished {
  int status = -1;
  std::string out, err;
};

// Runs a program with this process's environment changed by `env` ("NAME=value" each).
Finished run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& e : env) {
    const auto eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  Finished r;
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const bool spawned =
      g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait_status, &error);
  g_strfreev(envp);
  if (!spawned) {
    r.err = error->message;
    g_error_free(error);
    return r;
  }
  r.out = out;
  r.err = err;
  g_free(out);
  g_free(err);
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script takes the application id from the top-level CMakeLists.txt and its icons from
    // config/icons beside its own folder: a copy of it gets the real CMakeLists.txt and a folder
    // of icons made here, in the sizes the real one holds and some it must pass over.
    script = tree.path() / "scripts" / "install-desktop-entry";
    std::filesystem::create_directories(script.parent_path());
    std::filesystem::copy_file(TESSARY_SOURCE_DIR "/scripts/install-desktop-entry", script);
    std::filesystem::copy_file(TESSARY_SOURCE_DIR "/CMakeLists.txt", tree.path() / "CMakeLists.txt");
    const auto icons = tree.path() / "config" / "icons";
    std::filesystem::create_directories(icons);
    tessary::testing::write_solid_png(icons / "32x32.png", 32, 0x3366ccff);
    tessary::testing::write_solid_png(icons / "128x128.png", 128, 0x3366ccff);
    tessary::testing::write_solid_png(icons / "128x128@2x.png", 256, 0x3366ccff);
    tessary::testing::write_solid_png(icons / "icon.png", 512, 0x3366ccff);
    GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 32);
    gdk_pixbuf_fill(wide, 0);
    ASSERT_TRUE(gdk_pixbuf_save(wide, (icons / "banner.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(wide);
    write_file(icons / "broken.png", "not a picture at all, but long enough to have a header");

    // A stand-in for the launcher, in a folder whose name needs quoting, that notes its arguments.
    launcher = tree.path() / "Tessary \"Apps\" $HOME" / "tessary-launcher";
    launched = std::filesystem::path(std::getenv("HOME")) / "launched.txt";
    write_file(launcher, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + launched.string() + "'\n");
    chmod(launcher.c_str(), 0755);
    // Folders of this test's own, so that no other test's install is seen.
    data_home = tree.path() / "data";
    config_home = tree.path() / "config-home";
    env = {"XDG_DATA_HOME=" + data_home.string(), "XDG_CONFIG_HOME=" + config_home.string()};
  }

  std::filesystem::path data_home, config_home, script, launcher, launched;
  std::vector<std::string> env;
  tessary::testing::TempDir tree;
};

TEST_F(DesktopEntryTest, InstallsTheSchemeHandlerAndIconsAndCanRunAgain) {
  std::string first_entry, first_mimeapps;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const Finished installed = run({script.string(), launcher.string()}, env);
    ASSERT_EQ(installed.status, 0) << installed.err;

    const auto entry = read_file(data_home / "applications" / "orvane.launcher.desktop");
    const std::string exec = "\"" + tree.path().string() + "/Tessary \\\\\"Apps\\\\\" \\\\$HOME/tessary-launcher\"";
    EXPECT_EQ(entry,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tessary\n"
              "Exec=" +
                  exec +
                  " %u\n"
                  "Icon=orvane.launcher\n"
                  "Terminal=false\n"
                  "Categories=Utility;\n"
                  "StartupWMClass=Tessary-launcher\n"
                  "MimeType=x-scheme-handler/tessary;\n"
                  "Actions=quit;\n"
                  "\n"
                  "[Desktop Action quit]\n"
                  "Name=Quit\n"
                  "Exec=" +
                  exec + " --quit\n");
    const Finished validated =
        run({"desktop-file-validate", (data_home / "applications" / "orvane.launcher.desktop").string()});
    EXPECT_EQ(validated.status, 0) << validated.out;
    EXPECT_EQ(validated.out, "");
    EXPECT_EQ(trimmed(run({"xdg-mime", "query", "default", "x-scheme-handler/tessary"}, env).out),
              "orvane.launcher.desktop");
    const Finished gio = run({"gio", "mime", "x-scheme-handler/tessary"}, env);
    EXPECT_NE(gio.out.find("x-scheme-handler/tessary”: orvane.launcher.desktop\n"), std::string::npos) << gio.out;

    const std::vector<std::pair<std::string, std::string>> icons = {
        {"32x32.png", "32x32"}, {"128x128.png", "128x128"}, {"128x128@2x.png", "256x256"}, {"icon.png", "512x512"}};
    for (const auto& [source, size] : icons) {
      const auto installed_icon = data_home / "icons" / "hicolor" / size / "apps" / "orvane.launcher.png";
      EXPECT_EQ(read_file(installed_icon), read_file(tree.path() / "config" / "icons" / source)) << size;
    }
    std::vector<std::string> sizes;
    for (const auto& dir : std::filesystem::directory_iterator(data_home / "icons" / "hicolor"))
      sizes.push_back(dir.path().filename().string());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{"128x128", "256x256", "32x32", "512x512"}));

    if (pass == 1) {
      first_entry = entry;
      first_mimeapps = read_file(config_home / "mimeapps.list");
    } else {
      EXPECT_EQ(entry, first_entry);
      EXPECT_EQ(read_file(config_home / "mimeapps.list"), first_mimeapps);
    }
  }
  std::vector<std::string> applications;
  for (const auto& f : std::filesystem::directory_iterator(data_home / "applications"))
    applications.push_back(f.path().filename().string());
  EXPECT_EQ(std::count(applications.begin(), applications.end(), "orvane.launcher.desktop"), 1);
  EXPECT_EQ(std::count_if(applications.begin(), applications.end(), [](auto& n) { return n[0] == '.'; }), 0);
}

// The entry's Exec line, read by GIO as a desktop reads it, starts the launcher with the link as
// its one argument. This install goes to the session's own folders, where this process's GIO looks.
TEST_F(DesktopEntryTest, OpeningATessaryLinkStartsTheLauncherWithIt) {
  const Finished installed = run({script.string(), launcher.string()});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const std::string link = "tessary://auth/callback?token=one-time&next=%2Fsettings%3Ftab%3Dgeneral";
  auto opened = desktop::make_opener()->open(link);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(testing::pump_until([&] { return !read_file(launched).empty(); }));
  EXPECT_EQ(read_file(launched), "1|" + link + "\n");
}

// "%" is doubled so that no part of the path is read as a field code.
TEST_F(DesktopEntryTest, PercentInTheLauncherPathIsDoubled) {
  const auto odd = tree.path() / "100%u" / "tessary-launcher";
  std::filesystem::create_directories(odd.parent_path());
  std::filesystem::copy_file(launcher, odd);
  const Finished installed = run({script.string(), odd.string()}, env);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const auto entry = read_file(data_home / "applications" / "orvane.launcher.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (tree.path() / "100%%u" / "tessary-launcher").string() + "\" %u\n"),
            std::string::npos)
      << entry;
}

TEST_F(DesktopEntryTest, RefusesWhatIsNotAnExecutableAndInstallsNothing) {
  write_file(tree.path() / "not-executable", "#!/bin/sh\n");
  for (const std::string& target :
       {(tree.path() / "missing").string(), (tree.path() / "not-executable").string(), tree.path().string()}) {
    SCOPED_TRACE(target);
    const Finished installed = run({script.string(), target}, env);
    EXPECT_NE(installed.status, 0);
    EXPECT_FALSE(installed.err.empty());
  }
  EXPECT_NE(run({script.string()}, env).status, 0);
  EXPECT_FALSE(std::filesystem::exists(data_home / "applications"));
  EXPECT_FALSE(std::filesystem::exists(data_home / "icons"));
  EXPECT_FALSE(std::filesystem::exists(config_home / "mimeapps.list"));
}

}  // namespace
}  // namespace tessary::platform
