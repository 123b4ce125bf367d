// A sideloaded bundle that is a program is started directly, as installers are: desktops' default
// handlers never run programs. Anything else still goes to the default handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/file_digest.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh App with the built-in configuration and the launcher commands. It also
// gets a fake main thread that the test pumps, and a recording opener in place of the desktop's
// default handler.
class SideloadPrograms : public ::testing::Test {
 protected:
  SideloadPrograms() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    app.services().opener = &opener;
    register_managed_states(app);
  }

  // The recorded calls of RateLimitState are cleared first, so several imports in one test each
  // start from an empty record. The expected digest is computed from the bundle itself, and the
  // command call is pumped on the fake main thread for up to 60 seconds.
  testing::Answer import(const fs::path& bundle) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    const auto digest = sha256_of_file(bundle);
    return testing::call_command(app, "sideload_import",
                                 {{"bundlePath", bundle.string()}, {"expectedSha256", digest->sha256}},
                                 [this](auto done) { return main.pump_until(done, std::chrono::seconds(60)); });
  }

  // True once the probe file holds exactly one line, 'started', written by the launched program.
  bool started_within(std::chrono::seconds limit) {
    return main.pump_until([&] { return testing::lines_of(started) == std::vector<std::string>{"started"}; }, limit);
  }

  testing::TempDir dir;
  // Member order matters here: started is built from dir, and probe_env is built from started.
  fs::path started = dir / "started";
  testing::ScopedEnv probe_env{"TESSARY_PROBE_STARTED", started.string()};
  testing::FakeMainThread main;
  testing::RecordingOpener opener;
  App app;
};

TEST_F(SideloadPrograms, AnElfImageIsStartedAndMadeExecutable) {
  const fs::path bundle = dir / "velmo-setup";
  fs::copy_file(TESSARY_PROCESS_PROBE, bundle);
  // Only owner read and write are set, so the executable bit checked at the end must come from the
  // import.
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_write);
  const auto answer = import(bundle);
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(started_within(std::chrono::seconds(30)));
  EXPECT_TRUE(opener.take().empty());
  EXPECT_TRUE((fs::status(bundle).permissions() & fs::perms::owner_exec) != fs::perms::none);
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
  // An ar archive header, a zip header, a lone '#' and an empty file: none of them is a program,
  // so each import goes to the opener exactly once.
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
}

}  // namespace
}  // namespace tessary
