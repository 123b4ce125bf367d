// A sideloaded bundle that is a program is started directly, as installers are: desktops' default
// handlers never run programs. Anything else still goes to the default handler. Either way what
// runs or is handed over is a copy of the checked bytes in the launcher's own download folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/file_digest.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"
#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

class SideloadPrograms : public ::testing::Test {
 protected:
  SideloadPrograms() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    app.services().opener = &opener;
    register_managed_states(app);
  }

  testing::Answer import(const fs::path& bundle) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    const auto digest = sha256_of_file(bundle);
    return testing::call_command(app, "sideload_import",
                                 {{"bundlePath", bundle.string()}, {"expectedSha256", digest->sha256}},
                                 [this](auto done) { return main.pump_until(done, std::chrono::seconds(60)); });
  }

  bool started_within(std::chrono::seconds limit) {
    return main.pump_until([&] { return testing::lines_of(started) == std::vector<std::string>{"started"}; }, limit);
  }

  testing::TempDir dir;
  fs::path started = dir / "started";
  testing::ScopedEnv probe_env{"TESSARY_PROBE_STARTED", started.string()};
  testing::TempDir cache_home;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", cache_home.path().string()};
  fs::path downloads = cache_home / "orvane.launcher" / "downloads";
  testing::FakeMainThread main;
  testing::RecordingOpener opener;
  App app;
};

// The copy is made executable; the bundle itself is left as it was.
TEST_F(SideloadPrograms, AnElfImageIsStartedFromAnExecutableCopy) {
  const fs::path bundle = dir / "velmo-setup";
  fs::copy_file(TESSARY_PROCESS_PROBE, bundle);
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_write);
  const auto answer = import(bundle);
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(started_within(std::chrono::seconds(30)));
  EXPECT_TRUE(opener.take().empty());
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const auto copy = downloads / ("sideload-" + sha256_of_file(bundle)->sha256) / "velmo-setup";
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_all);
  EXPECT_EQ(testing::read_file(copy), testing::read_file(bundle));
}

TEST_F(SideloadPrograms, AScriptIsStartedWithoutAShellOfOurs) {
  const fs::path bundle = dir / "kesta-setup.sh";
  testing::write_file(bundle, "#!/bin/sh\necho started >> \"$TESSARY_PROBE_STARTED\"\n");
  const auto answer = import(bundle);
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(started_within(std::chrono::seconds(30)));
  EXPECT_TRUE(opener.take().empty());
}

TEST_F(SideloadPrograms, OtherBundlesGoToTheDefaultHandler) {
  for (const char* content : {"!<arch>\ndebian-binary", "PK\x03\x04", "#", ""}) {
    const fs::path bundle = dir / "bundle.deb";
    testing::write_file(bundle, content);
    const auto answer = import(bundle);
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(opener.take().size(), 1u) << content;
  }
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(SideloadPrograms, AProgramThatCannotStartIsReported) {
  // A "#!" line naming no interpreter: the kernel refuses it.
  const fs::path bundle = dir / "broken-setup";
  testing::write_file(bundle, "#!/nonexistent/interpreter\n");
  const auto answer = import(bundle);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "failed to launch verified installer: No such file or directory");
  EXPECT_TRUE(fs::exists(bundle));
  // Nothing runs from the copy: it is gone.
  EXPECT_FALSE(fs::exists(downloads / ("sideload-" + sha256_of_file(bundle)->sha256) / "broken-setup"));
}

// The bundle lies in a shared folder, in a file of another account (nobody), who rewrites it in
// place once the import has answered: a script's interpreter reads its file again as it goes, and
// a desktop's handler opens the file it is given later. Neither may see the new bytes.
class SideloadFromASharedFolder : public SideloadPrograms {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no account named nobody";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
  }

  // Runs a command as the account nobody.
  static testing::ToolRun as_stranger(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return testing::run_tool(argv);
  }

  // The stranger writes a file of theirs into the shared folder.
  void stranger_writes(const fs::path& file, const std::string& content) {
    testing::write_file(dir / "handed-over", content);
    fs::permissions(dir / "handed-over",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const auto run = as_stranger({"/bin/cp", (dir / "handed-over").string(), file.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  fs::path shared = dir / "shared";
};

TEST_F(SideloadFromASharedFolder, ARewriteAfterTheCheckNeverRuns) {
  const fs::path ran = dir / "ran";
  const fs::path go = dir / "go";
  // A script that waits, after its first lines, until the stranger is done; its tail lies past
  // what a shell reads at first (dash reads 8 KiB at a time).
  const auto script = [&](const std::string& tail) {
    std::string text = "#!/bin/sh\necho started >> '" + ran.string() + "'\n";
    text += "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
    for (int i = 0; i < 1024; ++i) text += "# " + std::string(61, '-') + "\n";
    return text + "echo '" + tail + "' >> '" + ran.string() + "'\n";
  };
  const fs::path bundle = shared / "kesta-setup.sh";
  stranger_writes(bundle, script("original tail"));
  const auto answer = import(bundle);
  ASSERT_TRUE(answer.ok) << answer.payload;
  ASSERT_TRUE(main.pump_until([&] { return testing::lines_of(ran).size() == 1; }, std::chrono::seconds(30)));

  stranger_writes(bundle, script("ATTACKER CODE"));
  ASSERT_EQ(testing::read_file(bundle), script("ATTACKER CODE"));
  testing::write_file(go, "");
  ASSERT_TRUE(main.pump_until([&] { return testing::lines_of(ran).size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(testing::lines_of(ran), (std::vector<std::string>{"started", "original tail"}));
}

TEST_F(SideloadFromASharedFolder, TheDesktopsHandlerGetsACopyTheStrangerCannotChange) {
  const fs::path bundle = shared / "ardel-setup.deb";
  stranger_writes(bundle, "!<arch>\nas published");
  const auto answer = import(bundle);
  ASSERT_TRUE(answer.ok) << answer.payload;
  stranger_writes(bundle, "!<arch>\nrewritten!!!");

  const auto digest = json::parse(answer.payload)["sha256"].get<std::string>();
  const fs::path copy = downloads / ("sideload-" + digest) / "ardel-setup.deb";
  EXPECT_EQ(opener.take(), std::vector<std::string>{"file://" + copy.string()});
  EXPECT_EQ(testing::read_file(copy), "!<arch>\nas published");
  // The copy's folder is the launcher's alone.
  struct stat st {};
  ASSERT_EQ(stat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessary
