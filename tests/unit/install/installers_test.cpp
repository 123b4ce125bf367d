// Checksum checks, installer and uninstaller starts through the command table, with real files
// in a private download folder and real child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/downloads.hpp"
#include "src/install/file_digest.hpp"
#include "src/install/installers.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/hive.hpp"
#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/sha256_examples.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kAbcSha256;
using testing::kEmptySha256;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

// Expected answer whenever a digest check fails; the tables below show it for a mismatch, a
// missing file, a FIFO, a device, and a file removed after an earlier passing check.
constexpr const char* kChecksum = "checksum-mismatch: this download failed its integrity check and was not installed";
// Expected when the file vanished between the check and the start, and from installer_spawn_error
// for ENOENT when the program path no longer exists.
constexpr const char* kGone =
    "av-quarantine: the downloaded installer is no longer on disk (it may have been quarantined by antivirus)";
// Expected for EACCES from the spawn, a file on a noexec mount, and an uninstaller without the
// execute bit.
constexpr const char* kElevated = "permission: the installer needs elevated permissions to run";
// Prefix only: the system's error text follows it, for example "Exec format error" or "No such
// file or directory".
constexpr const char* kNotStarted = "permission: the installer could not be started: ";

// Throws on a hashing failure so that a broken setup fails the test instead of yielding an
// expected digest that could never match.
std::string sha256(const fs::path& file) {
  auto digest = sha256_of_file(file);
  if (!digest.ok()) throw std::runtime_error(digest.error());
  return digest->sha256;
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The started program runs on its own: wait until it has written `count` lines.
std::vector<std::string> wait_for_lines(const fs::path& file, size_t count) {
  // Polls every 10 ms for up to 30 s, then returns whatever lines exist, so a caller comparing
  // with an exact vector still sees the shortfall.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (lines_of(file).size() >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  return lines_of(file);
}

mode_t mode_of(const fs::path& file) {
  // The stat result is not checked; the zero-initialised struct makes a missing file read as mode
  // 0.
  struct stat st {};
  stat(file.c_str(), &st);
  // Keeps the setuid, setgid and sticky bits along with the rwx bits, so 0755 compares as 0755.
  return st.st_mode & 07777;
}

// A script that writes down how it was started: argument count, a variable of the launcher's
// environment and its working folder.
std::string recording_script(const fs::path& marker) {
  // Appends one line per start; a start with no arguments, from the launcher's environment, gives
  // "0|from-launcher|" followed by the working folder.
  return "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$PROBE_INSTALLER\" \"$(pwd)\" >> '" + marker.string() + "'\n";
}

using testing::Answer;
using testing::kNull;
Answer failed(std::string text) { return {false, std::move(text)}; }

// The cache folder is a fresh one, so the download folder is this test's own.
class Installers : public ::testing::Test {
 protected:
  // Members are built in declaration order, so XDG_CACHE_HOME already points into root when
  // download_dir runs, and the download folder lands inside this test's temporary folder.
  Installers() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
    // Every installer-ended event is recorded, so later checks can find one by its path.
    app.listen(std::string(kInstallerEndedEvent), [this](const json& payload) { ended.push_back(payload); });
    auto dir = download_dir();
    // Without a download folder no case can run, so the fixture fails at construction.
    if (!dir.ok()) throw std::runtime_error(dir.error());
    downloads = dir->path;
  }
  // Every installer started through the command has told how it ended before the application
  // goes: its report is sent to it.
  void TearDown() override {
    // started counts only run_installer calls that answered null; a start that failed sends no end
    // event, so waiting for it here would hang until the timeout.
    EXPECT_TRUE(main.pump_until([this] { return ended.size() >= started; }, 30s)) << "an installer never ended";
  }

  Answer call(const std::string& name, const json& args) {
    // The command's answer arrives through the fake main thread, which is pumped until it has
    // come.
    auto answer = testing::call_command(app, name, args, [this](auto done) { return main.pump_until(done); });
    if (name == "run_installer" && answer == kNull) ++started;
    return answer;
  }

  // The installer-ended event of `path`, once it has come.
  std::optional<json> end_of(const fs::path& path, std::chrono::milliseconds within = 30s) {
    // Returns a pointer into ended; it is copied out before the vector can grow again.
    const auto find = [&]() -> const json* {
      for (const json& e : ended)
        if (e.at("path") == path.string()) return &e;
      return nullptr;
    };
    // The pump's own result is ignored: the second lookup decides, so a missed deadline simply
    // yields nullopt.
    main.pump_until([&] { return find() != nullptr; }, within);
    const json* e = find();
    return e ? std::optional<json>(*e) : std::nullopt;
  }

  // Each case gets a fresh budget: the tables are longer than ten calls.
  void reset_rate_limit() {
    // Clears every recorded call, so the next ten calls of each command fit within the limit of 10
    // per second.
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
  }

  testing::TempDir root;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", root.path().string()};
  // The recording script prints this variable, showing that a started program inherits the
  // launcher's environment.
  testing::ScopedEnv marker_value{"PROBE_INSTALLER", "from-launcher"};
  testing::FakeMainThread main;
  App app;
  fs::path downloads;
  std::vector<json> ended;  // installer-ended payloads, in arrival order
  size_t started = 0;
};

TEST_F(Installers, VerifyChecksumDigestTable) {
  const fs::path file = downloads / "setup.bin";
  testing::TempDir elsewhere;
  const fs::path fifo = elsewhere.path() / "pipe";
  // A FIFO opened for reading blocks until a writer comes, so hashing it would hang unless
  // non-regular files are refused.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    fs::path path;
    std::string expected;
    Answer answer;
    bool file_stays;
  };
  // Only the exact lower-case digest passes; a wrong length or case counts as a mismatch, and a
  // mismatching regular file in the download folder is deleted.
  const Case cases[] = {
      {"matching digest", file, kAbcSha256, kNull, true},
      {"upper case", file, upper(kAbcSha256), failed(kChecksum), false},
      {"63 characters", file, std::string(kAbcSha256).substr(0, 63), failed(kChecksum), false},
      {"65 characters", file, std::string(kAbcSha256) + "0", failed(kChecksum), false},
      {"the digest of other content", file, kEmptySha256, failed(kChecksum), false},
      {"empty", file, "", failed(kChecksum), false},
      {"a file that does not exist", downloads / "missing.bin", kAbcSha256, failed(kChecksum), true},
      // Neither blocks nor reads for ever: only regular files are hashed.
      {"a FIFO", fifo, kEmptySha256, failed(kChecksum), true},
      {"an endless device", "/dev/zero", kAbcSha256, failed(kChecksum), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_rate_limit();
    // Rewritten each case because an earlier failing case deletes it.
    write_file(file, "abc");
    EXPECT_EQ(call("verify_checksum", {{"path", c.path.string()}, {"expectedSha256", c.expected}}), c.answer);
    EXPECT_EQ(fs::exists(file), c.file_stays);
  }
}

TEST_F(Installers, AFailingFileIsDeletedOnlyInsideTheDownloadFolder) {
  const fs::path elsewhere = root / "elsewhere";
  struct Case {
    const char* what;
    fs::path path;  // holds "abc", then is checked against the empty file's digest
    std::vector<std::pair<fs::path, bool>> exists_after;
  };
  const Case cases[] = {
      {"directly in the download folder", downloads / "setup.bin", {{downloads / "setup.bin", false}}},
      {"another folder", elsewhere / "setup.bin", {{elsewhere / "setup.bin", true}}},
      {"a folder inside the download folder",
       downloads / "sub" / "setup.bin",
       {{downloads / "sub" / "setup.bin", true}}},
      {"a folder whose name begins like the download folder's",
       downloads.string() + "-other/setup.bin",
       {{downloads.string() + "-other/setup.bin", true}}},
      {"out of the download folder through ..",
       downloads / ".." / "elsewhere" / "setup.bin",
       {{elsewhere / "setup.bin", true}}},
      // The path's real folder decides, not its text.
      {"the download folder reached through a linked folder",
       root / "alias" / "setup.bin",
       {{downloads / "setup.bin", false}}},
      // The link itself is in the download folder and may go; what it points to is not.
      {"a link in the download folder to a file elsewhere",
       downloads / "link.bin",
       {{downloads / "link.bin", false}, {elsewhere / "target.bin", true}}},
  };
  // Made once, before the loop; the case reached through it resolves to the download folder and so
  // deletes the real file.
  fs::create_directory_symlink(downloads, root / "alias");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(downloads / "setup.bin", "abc");
    write_file(downloads / "sub" / "setup.bin", "abc");
    write_file(downloads.string() + "-other/setup.bin", "abc");
    write_file(elsewhere / "setup.bin", "abc");
    write_file(elsewhere / "target.bin", "abc");
    // create_symlink fails when the name exists, so the link left over from the previous case goes
    // first.
    fs::remove(downloads / "link.bin");
    fs::create_symlink(elsewhere / "target.bin", downloads / "link.bin");

    // The file holds "abc", so checking it against the empty file's digest always fails and
    // exercises only the deletion rule.
    auto checked = verify_file_checksum(c.path.string(), kEmptySha256);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), kChecksum);
    // symlink_status looks at the link itself, so a removed link reads as gone even while its
    // target stays.
    for (const auto& [file, exists] : c.exists_after) EXPECT_EQ(fs::exists(fs::symlink_status(file)), exists) << file;
  }
}

TEST_F(Installers, VerifiedThenStartedOnceAndMadeExecutable) {
  // The file's other permission bits are kept.
  const std::pair<mode_t, mode_t> modes[] = {{0600, 0700}, {0644, 0744}, {0755, 0755}};
  for (const auto& [before, after] : modes) {
    SCOPED_TRACE(before);
    reset_rate_limit();
    const fs::path marker = root / ("started-" + std::to_string(before));
    const fs::path installer = downloads / "setup.sh";
    write_file(installer, recording_script(marker));
    chmod(installer.c_str(), before);
    // The digest is taken after chmod; the mode change leaves the content, and so the digest,
    // untouched.
    const json args = {{"path", installer.string()}, {"expectedSha256", sha256(installer)}};

    EXPECT_EQ(call("verify_checksum", args), kNull);
    EXPECT_EQ(call("run_installer", args), kNull);
    EXPECT_EQ(mode_of(installer), after);
    // No arguments; the launcher's environment and working folder.
    EXPECT_EQ(wait_for_lines(marker, 1), std::vector<std::string>{"0|from-launcher|" + fs::current_path().string()});
  }
}

// run_installer answers once the installer has started; how it ended follows as an event that
// names the path it was started from.
TEST_F(Installers, TheInstallersEndFollowsItsStart) {
  struct Case {
    const char* what;
    std::string script;
    json exit_code, signal;
  };
  const Case cases[] = {
      {"exits 0", "exit 0\n", 0, nullptr},
      {"exits 1", "exit 1\n", 1, nullptr},
      {"exits 255", "exit 255\n", 255, nullptr},
      {"ended by a signal", "kill -KILL $$\n", nullptr, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_rate_limit();
    // The installer waits for a line on a FIFO before it ends.
    const fs::path gate = root / "gate";
    // mkfifo fails with EEXIST, so the previous case's FIFO is removed first.
    fs::remove(gate);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // Each case its own file: the event tells them apart by path.
    const fs::path installer = downloads / (std::string("setup-") + std::to_string(started) + ".sh");
    write_file(installer, "#!/bin/sh\nread line < '" + gate.string() + "'\n" + c.script);
    EXPECT_EQ(call("run_installer", {{"path", installer.string()}, {"expectedSha256", sha256(installer)}}), kNull);
    // Still running: nothing is told yet.
    EXPECT_FALSE(end_of(installer, 200ms));
    // Opening the FIFO for writing meets the script's pending read and lets it reach its ending
    // line.
    write_file(gate, "go\n");
    const auto end = end_of(installer);
    ASSERT_TRUE(end);
    // An exit gives exitCode with a null signal; death by signal gives the reverse, for example
    // SIGKILL with a null exitCode.
    EXPECT_EQ(*end, (json{{"path", installer.string()}, {"exitCode", c.exit_code}, {"signal", c.signal}}));
  }
  // A start that failed tells of no end.
  reset_rate_limit();
  const fs::path broken = downloads / "broken";
  write_file(broken, "echo no interpreter line\n");
  // Without a #! line the start fails, so started is not raised and TearDown waits for nothing.
  EXPECT_NE(call("run_installer", {{"path", broken.string()}, {"expectedSha256", sha256(broken)}}), kNull);
  EXPECT_FALSE(end_of(broken, 200ms));
}

TEST_F(Installers, RemovedAfterVerificationFailsTheSecondCheck) {
  const fs::path installer = downloads / "setup.sh";
  write_file(installer, recording_script(root / "started"));
  const json args = {{"path", installer.string()}, {"expectedSha256", sha256(installer)}};
  EXPECT_EQ(call("verify_checksum", args), kNull);
  fs::remove(installer);
  // The second check finds no file and answers with the checksum text, not the quarantine one.
  EXPECT_EQ(call("run_installer", args), failed(kChecksum));
}

TEST_F(Installers, ChangedBetweenTheCheckAndTheStart) {
  const fs::path installer = downloads / "setup.sh";
  const fs::path marker = root / "started";
  const fs::path other = downloads / "other.sh";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> refusal;
  };
  // A different file under the same name is refused, a removed one is reported as gone, and the
  // same file renamed away and back still starts.
  const Case cases[] = {
      {"replaced by another file", [&] { fs::rename(other, installer); },
       std::string(kNotStarted) + "the file was replaced after its integrity check"},
      {"removed", [&] { fs::remove(installer); }, kGone},
      {"renamed away and back",
       [&] {
         fs::rename(installer, root / "moved.sh");
         fs::rename(root / "moved.sh", installer);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(marker);
    write_file(installer, recording_script(marker));
    // The trailing comment line makes its digest differ from the installer's.
    write_file(other, recording_script(marker) + "# another program\n");
    auto checked = check_installer(installer.string(), sha256(installer));
    ASSERT_TRUE(checked.ok()) << checked.error();
    c.change();
    // Called directly on the result of check_installer, with the change made between the two
    // calls.
    auto started = start_installer(*checked);
    if (c.refusal) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error(), *c.refusal);
    } else {
      EXPECT_TRUE(started.ok()) << started.error();
      EXPECT_EQ(wait_for_lines(marker, 1).size(), 1u);
    }
  }
}

TEST_F(Installers, StartFailures) {
  struct Case {
    const char* what;
    std::string content;
    Answer answer;
  };
  const Case cases[] = {
      {"a script without #!", "echo hello\n", failed(std::string(kNotStarted) + "Exec format error")},
      // The file is still there: that is not a quarantine.
      {"#! naming a missing interpreter", "#!/nonexistent/interpreter\n",
       failed(std::string(kNotStarted) + "No such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_rate_limit();
    const fs::path installer = downloads / "setup";
    write_file(installer, c.content);
    EXPECT_EQ(call("run_installer", {{"path", installer.string()}, {"expectedSha256", sha256(installer)}}), c.answer);
    // A failed start leaves the file in place, unlike a failed digest check.
    EXPECT_TRUE(fs::exists(installer));
  }
}

// A folder mounted noexec, in a mount namespace of a child of its own.
TEST_F(Installers, AFileOnANoexecMountNeedsElevation) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const fs::path mount_point = root / "noexec";
  fs::create_directory(mount_point);
  const std::string script = "#!/bin/sh\nexit 0\n";
  // Holds the same two lines the namespace writes, so its digest is the one the copy on the noexec
  // mount must match.
  write_file(root / "reference", script);
  // The private mount namespace keeps the tmpfs invisible outside the child; "sh" fills $0, so $1
  // is the mount point, $2 the probe program and $3 the digest.
  auto run = testing::run_tool(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
       "mount -t tmpfs -o noexec,size=1m tmpfs \"$1\" && printf '#!/bin/sh\\nexit 0\\n' > \"$1/setup\" && "
       "exec \"$2\" run-installer \"$1/setup\" \"$3\"",
       "sh", mount_point.string(), TESSARY_PROCESS_PROBE, sha256(root / "reference")});
  // A failure with no output means the namespace or mount could not be made, not that the probe
  // answered.
  if (run.exit_code != 0 && run.out.empty()) GTEST_SKIP() << "no mount namespace here: " << run.err;
  // The probe prints the command's answer, which must be the elevation text for a file that cannot
  // be executed there.
  EXPECT_EQ(run.out, std::string(kElevated) + "\n");
}

TEST_F(Installers, InstallerSpawnErrorTexts) {
  const fs::path present = downloads / "setup";
  write_file(present, "x");
  struct Case {
    int code;
    fs::path program;
    std::string text;
  };
  // ENOENT is read two ways: a missing program means the file is gone, while a present one means
  // something else was missing, such as the interpreter.
  const Case cases[] = {
      {ENOENT, downloads / "missing", kGone},
      {ENOENT, present, std::string(kNotStarted) + "No such file or directory"},
      {EACCES, present, kElevated},
      {ENOEXEC, present, std::string(kNotStarted) + "Exec format error"},
      {ETXTBSY, present, std::string(kNotStarted) + "Text file busy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installer_spawn_error({c.code, std::strerror(c.code)}, c.program), c.text) << c.code << " " << c.program;
}

TEST_F(Installers, RunUninstaller) {
  testing::TestHive hive;
  const fs::path product = root / "velmo";
  const fs::path marker = root / "uninstalled";
  const auto install_path = [&](const std::u16string& text) {
    // The value is stored as UTF-16LE text followed by a two-byte terminator.
    hive.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", testing::utf16le(text) + std::string("\0\0", 2));
  };
  const std::u16string product_path(product.u16string());
  struct Case {
    const char* what;
    std::string bundle_id;
    std::function<void()> setup;  // after the hive and the folder were emptied
    Answer answer;
    bool runs;
  };
  const std::string not_installed = " does not appear to be installed on this machine";
  // The bundle id is matched case-sensitively, and an empty InstallPath counts as not installed.
  const Case cases[] = {
      {"not a product", "orvane.verent", [] {}, failed("permission: orvane.verent" + not_installed), false},
      {"another case", "ORVANE.VELMO", [&] { install_path(product_path); },
       failed("permission: ORVANE.VELMO" + not_installed), false},
      {"no InstallPath", "orvane.velmo", [] {}, failed("permission: orvane.velmo" + not_installed), false},
      {"an empty InstallPath", "orvane.velmo", [&] { install_path(u""); },
       failed("permission: orvane.velmo" + not_installed), false},
      {"installed without an uninstaller", "orvane.velmo",
       [&] {
         install_path(product_path);
         fs::create_directories(product);
       },
       failed("permission: could not find the uninstaller for orvane.velmo"), false},
      {"installed in a folder that is gone", "orvane.velmo", [&] { install_path(product_path); },
       failed("permission: could not find the uninstaller for orvane.velmo"), false},
      {"installed with its uninstaller", "orvane.velmo",
       [&] {
         install_path(product_path);
         write_file(product / "uninstall", recording_script(marker));
         chmod((product / "uninstall").c_str(), 0755);
       },
       kNull, true},
      {"an uninstaller without the execute bit", "orvane.velmo",
       [&] {
         install_path(product_path);
         write_file(product / "uninstall", recording_script(marker));
       },
       failed(kElevated), false},
      {"an uninstaller that is no program", "orvane.velmo",
       [&] {
         install_path(product_path);
         write_file(product / "uninstall", "echo hello\n");
         chmod((product / "uninstall").c_str(), 0755);
       },
       failed(std::string(kNotStarted) + "Exec format error"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_rate_limit();
    // Each case starts from an empty hive, no product folder and no marker before its setup runs.
    fs::remove_all(hive.root());
    fs::remove_all(product);
    fs::remove(marker);
    c.setup();
    EXPECT_EQ(call("run_uninstaller", {{"bundleId", c.bundle_id}}), c.answer);
    if (c.runs) {
      EXPECT_EQ(wait_for_lines(marker, 1), std::vector<std::string>{"0|from-launcher|" + fs::current_path().string()});
    }
  }
}

TEST_F(Installers, ArgumentsAreDecodedBeforeTheRateLimit) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "command `run_installer` is missing required argument `path`"},
      {{{"path", "/x"}}, "command `run_installer` is missing required argument `expectedSha256`"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call("run_installer", args), failed(text)) << args.dump();
  // Calls refused for a missing argument leave no record under the command's name, so they spend
  // none of its budget.
  app.state<RateLimitState>().with([](auto& calls) { EXPECT_FALSE(calls.contains("run_installer")); });
}

TEST_F(Installers, EachCommandIsRateLimitedUnderItsOwnName) {
  const std::string missing = (downloads / "missing").string();
  const std::pair<const char*, json> cases[] = {
      {"verify_checksum", {{"path", missing}, {"expectedSha256", kAbcSha256}}},
      {"run_installer", {{"path", missing}, {"expectedSha256", kAbcSha256}}},
      {"run_uninstaller", {{"bundleId", "orvane.verent"}}},
  };
  for (const auto& [name, args] : cases) {
    // The first ten calls pass the limit whatever they answer; "rate-limited" is exactly 12
    // characters, so the prefix comparison is exact.
    for (int i = 0; i < 10; ++i) EXPECT_NE(call(name, args).payload.substr(0, 12), "rate-limited") << name << i;
    // The budget is not reset between names, so the eleventh call being refused shows each command
    // counts only its own calls.
    EXPECT_EQ(call(name, args), failed("rate-limited: max 10 calls/sec for `" + std::string(name) + "`"));
  }
}

}  // namespace
}  // namespace tessary
