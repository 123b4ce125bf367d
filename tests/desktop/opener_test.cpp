// The opener against a default handler registered the way desktops register them: a desktop
// entry in the user's data folder and a default in the user's mimeapps.list. The handler is a
// script that writes down the one argument it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/linux/desktop.hpp"
#include "session.hpp"
#include "src/install/product_links.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using tessary::testing::read_file;
using tessary::testing::write_file;

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::filesystem::path() : std::filesystem::path(v);
}

class OpenerTest : public ::testing::Test {
 protected:
  // GIO reads the handler tables once per process, so they are written before its first look.
  static void SetUpTestSuite() {
    ASSERT_FALSE(env_path("XDG_DATA_HOME").empty()) << "run through run-isolated";
    const auto home = env_path("HOME");
    record_file = home / "opened.txt";
    const auto script = home / "bin" / "record-open";
    write_file(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record_file.string() + "'\n");
    chmod(script.c_str(), 0755);
    write_file(env_path("XDG_DATA_HOME") / "applications" / "tessary-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/tessary-velmo;x-scheme-handler/https;text/plain;\n");
    write_file(env_path("XDG_CONFIG_HOME") / "mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/tessary-velmo=tessary-recorder.desktop\n"
               "x-scheme-handler/https=tessary-recorder.desktop\n"
               "text/plain=tessary-recorder.desktop\n");
  }

  // The lines the handler has written so far: "argument count|first argument".
  static std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string text = read_file(record_file), line;
    for (char c : text) {
      if (c == '\n')
        lines.push_back(std::exchange(line, {}));
      else
        line += c;
    }
    return lines;
  }

  void SetUp() override { std::filesystem::remove(record_file); }

  static inline std::filesystem::path record_file;
  std::unique_ptr<Opener> opener = desktop::make_opener();
};

TEST_F(OpenerTest, DefaultHandlerGetsExactlyTheTextOpened) {
  tessary::testing::TempDir files;
  write_file(files / "notes with space.txt", "hello\n");
  write_file(files / "bundle #1 \u00e9%?.txt", "hello\n");
  // A local file reaches its handler as the file's path, as desktops hand it on.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tessary-velmo://", "tessary-velmo://"},
      {"tessary-velmo://open/project?id=42&mode=edit#top", "tessary-velmo://open/project?id=42&mode=edit#top"},
      {"https://account.tessary.app/relay?return=tessary%3A%2F%2Fauth&x=';$(touch%20pwned)`id`",
       "https://account.tessary.app/relay?return=tessary%3A%2F%2Fauth&x=';$(touch%20pwned)`id`"},
      {"file://" + (files / "notes%20with%20space.txt").string(), (files / "notes with space.txt").string()},
      // The form a verified sideload bundle is opened in comes back as the very same path.
      {file_uri(files / "bundle #1 \u00e9%?.txt"), (files / "bundle #1 \u00e9%?.txt").string()},
  };
  for (const auto& [uri, argument] : cases) {
    SCOPED_TRACE(uri);
    const size_t before = recorded().size();
    auto opened = opener->open(uri);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(testing::pump_until([&] { return recorded().size() > before; }));
    EXPECT_EQ(recorded().back(), "1|" + argument);
  }
}

TEST_F(OpenerTest, WhatCannotBeOpenedIsAnErrorText) {
  const std::vector<std::string> refused = {
      "tessary-nohandler://auth/callback",
      "no scheme at all",
      "",
      std::string("tessary-velmo://a\0b", 19),
  };
  for (const auto& uri : refused) {
    SCOPED_TRACE(uri);
    auto opened = opener->open(uri);
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().empty());
  }
  testing::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessary::platform
