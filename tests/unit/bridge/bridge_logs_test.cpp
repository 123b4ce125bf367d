/*
 * Tests how log folders are found and made, how the end of a log file is read back as lines, and
 * how the `tail_bridge_log` command uses both. logs_dir builds a hidden folder path under HOME, or
 * under "./" when HOME is unset, and creates every missing level with mode 0700. bridge_log_path
 * names one file per port inside that folder. tail_log_file reads only the last kTailBytes of a
 * file, checks them as UTF-8, splits them at LF and cuts over-long lines with marker strings. The
 * fixture drives the command through the app's command table with a fake main thread, covering
 * argument decoding, which file is chosen, refusal of non-regular files and the per-second rate
 * limit.
 */
#include "src/bridge/bridge_logs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/base/posix/fd.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Keeps the setuid, setgid and sticky bits along with the permissions, and returns 0 when stat
// fails, so a missing folder fails the 0700 comparison instead of stopping the test.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

using testing::ScopedCwd;

// Both levels above the HOME part are missing too, so all four folders in the loop must be created
// by logs_dir itself, each with mode 0700. Ports 0 and 65535 show that the port number goes into
// the file name in plain decimal at both ends of its range.
TEST(LogsDir, MakesEveryMissingFolderPrivate) {
  TempDir tmp;
  const fs::path home = tmp / "a/b";  // neither exists yet
  ScopedEnv env("HOME", home.string());
  const fs::path dir = logs_dir();
  EXPECT_EQ(dir, home / ".tessary/logs");
  for (const fs::path& made : {tmp / "a", tmp / "a/b", home / ".tessary", home / ".tessary/logs"}) {
    EXPECT_TRUE(fs::is_directory(made)) << made;
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_EQ(bridge_log_path(5100), home / ".tessary/logs/bridge-5100.log");
  EXPECT_EQ(bridge_log_path(0).filename(), "bridge-0.log");
  EXPECT_EQ(bridge_log_path(65535).filename(), "bridge-65535.log");
}

// With HOME unset the answer stays relative, starting "./", so it resolves against the working
// folder that ScopedCwd set; the folders are created there.
TEST(LogsDir, HomeUnsetResolvesUnderTheWorkingFolder) {
  TempDir tmp;
  ScopedCwd cwd(tmp.path());
  ScopedEnv env("HOME", std::nullopt);
  EXPECT_EQ(logs_dir(), fs::path("./.tessary/logs"));
  EXPECT_TRUE(fs::is_directory(tmp / ".tessary/logs"));
  EXPECT_EQ(bridge_log_path(7000), fs::path("./.tessary/logs/bridge-7000.log"));
}

TEST(LogsDir, HomeThatIsNotUtf8IsUsedAsBytes) {
  TempDir tmp;
  const std::string home = (tmp.path() / "caf\xE9").string();  // Latin-1 byte, not UTF-8
  ScopedEnv env("HOME", home);
  // The path is compared as a byte string, so the non-UTF-8 byte must pass through unchanged.
  EXPECT_EQ(logs_dir().string(), home + "/.tessary/logs");
  EXPECT_TRUE(fs::is_directory(home + "/.tessary/logs"));
}

// Creating a folder under a regular file fails, yet logs_dir still returns the path and
// bridge_log_path still builds on it, with no error raised.
TEST(LogsDir, FailureToCreateIsIgnored) {
  TempDir tmp;
  testing::write_file(tmp / "file", "x");  // a file where a folder should go
  ScopedEnv env("HOME", (tmp / "file").string());
  EXPECT_EQ(logs_dir(), tmp / "file/.tessary/logs");
  EXPECT_EQ(bridge_log_path(6000), tmp / "file/.tessary/logs/bridge-6000.log");
}

using Lines = std::vector<std::string>;

// Numbered lines "line 1" ... "line <count>", each ended by `eol`.
std::string numbered(int from, int to, const std::string& eol = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + eol;
  return text;
}

// The same lines without their endings, which is how tail_log_file should return them.
Lines numbered_lines(int from, int to) {
  Lines lines;
  for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// Every call rewrites the same case.log, so a loop over cases reuses one folder and no case sees
// another's text.
Result<Lines> tail_of(const TempDir& tmp, const std::string& text, std::size_t count = 2000) {
  const fs::path file = tmp / "case.log";
  testing::write_file(file, text);
  return tail_log_file(file, count);
}

TEST(TailLogFile, SplitsLinesAtLineFeeds) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::string block(64 * 1024, 'x');  // one read buffer
  // Only a CR directly before a LF is dropped, and a final LF adds no empty line, while "\n\n"
  // gives two. A line over the limit keeps its first part followed by kLineCutAfter, and reading
  // resumes at the next LF. In the last row the two blocks plus "z" shrink to one block and the
  // marker, and "b" still follows.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      // Only the CR right before a LF goes.
      {"a\rb", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
      {"\ra\n", {"\ra"}},
      {"a\n\r", {"a", "\r"}},
      {"caf\xC3\xA9\n\xE2\x82\xAC \xF0\x9F\x98\x80\n", {"caf\xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"}},
      // About the longest line shown whole (kMaxLineBytes): its CR does not count; a character
      // that would pass the edge goes with the rest of a longer line.
      {block.substr(1) + "\r\nb\n", {block.substr(1), "b"}},
      {block.substr(2) + "\xC3\xA9\n", {block.substr(2) + "\xC3\xA9"}},
      {block.substr(1) + "\xF0\x9F\x98\x80", {block.substr(1) + std::string(kLineCutAfter)}},
      {"a\n" + block + block + "z\nb", {"a", block + std::string(kLineCutAfter), "b"}},
  };
  // One folder serves every case; the first unreadable case stops the test and shows up to 40
  // bytes of its text.
  TempDir tmp;
  for (const auto& c : cases) {
    const auto got = tail_of(tmp, c.text);
    ASSERT_TRUE(got.ok()) << ::testing::PrintToString(c.text.substr(0, 40)) << ": " << got.error();
    EXPECT_EQ(*got, c.lines) << ::testing::PrintToString(c.text.substr(0, 40));
  }
}

TEST(TailLogFile, KeepsTheLastLinesInFileOrder) {
  struct Case {
    std::string text;
    std::size_t count;
    Lines lines;
  };
  // A count above the number of lines returns them all, and a count of 0 returns none even from a
  // file that has lines. A file ending in a blank line ends with an empty string.
  const Case cases[] = {
      {numbered(1, 5), 2, numbered_lines(4, 5)},
      {numbered(1, 5), 5, numbered_lines(1, 5)},
      {numbered(1, 5), 6, numbered_lines(1, 5)},
      {numbered(1, 5), 0, {}},
      {numbered(1, 5, "\r\n"), 1, {"line 5"}},
      // A final line without LF counts; a final LF adds none.
      {numbered(1, 4) + "tail", 2, {"line 4", "tail"}},
      {numbered(1, 4) + "\n", 2, {"line 4", ""}},
      {"", 3, {}},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    const auto got = tail_of(tmp, c.text, c.count);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.lines) << "count " << c.count;
  }
}

TEST(TailLogFile, BytesReadMustBeUtf8) {
  const std::string bad_msg = "stream did not contain valid UTF-8";
  const std::string far = numbered(1, 20000);  // about 230 KB of good lines after the fault, all read
  const std::string block(64 * 1024, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::size_t count;
  };
  // A fault fails the whole call even when it lies far from the kept lines, or when no line is
  // kept at all. In the cross-read row the 65535 x's put the lead byte in the last slot of the
  // first 64 KiB read, so the byte after it arrives only in the second read.
  const Case cases[] = {
      {"a stray byte", "ok\n\xFF\nok\n", 10},
      {"a bad byte far before the tail", "start \xFE\n" + far, 200},
      {"bad bytes while no line is kept", "\x80" + far, 0},
      {"a cut sequence at the end", "ok\n\xE2\x82", 10},
      {"a sequence cut across reads by a bad byte", block.substr(1) + "\xE2" + "A\n", 10},
      {"overlong", "\xC0\xAF\n", 10},
      {"overlong three bytes", "\xE0\x80\xAF\n", 10},
      {"surrogate", "\xED\xA0\x80\n", 10},
      {"past U+10FFFF", "\xF4\x90\x80\x80\n", 10},
      {"a lone continuation byte",
       "a\x80"
       "b\n",
       10},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    const auto got = tail_of(tmp, c.text, c.count);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), bad_msg) << c.what;
  }
  // The edges of the ranges those faults sit just outside of.
  for (const std::string good :
       {"\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    const auto got = tail_of(tmp, good + "\n");
    ASSERT_TRUE(got.ok()) << ::testing::PrintToString(good);
    EXPECT_EQ(*got, Lines{good});
  }
}

TEST(TailLogFile, ReadsOnlyTheTail) {
  // Exactly kTailBytes: "rest", numbered lines of 16 bytes each, and one of dashes to fill up.
  std::string tail = "rest\n";
  int numbered_lines = 0;
  for (; tail.size() + 16 < kTailBytes; ++numbered_lines) {
    std::string line = "line " + std::to_string(numbered_lines);
    line.resize(15, '.');
    tail += line + "\n";
  }
  // The dash count leaves room for its own LF, so the text comes to exactly kTailBytes: "rest",
  // numbered lines of 16 bytes each, then the dash line.
  const std::string dashes(kTailBytes - tail.size() - 1, '-');
  tail += dashes + "\n";
  ASSERT_EQ(tail.size(), kTailBytes);
  const std::string last_numbered = "line " + std::to_string(numbered_lines - 1) + ".....";
  // The numbered lines plus "rest" and the dash line.
  const std::size_t all_lines = static_cast<std::size_t>(numbered_lines) + 2;
  const std::string before = std::string(kLineCutBefore);
  // What a 512 MiB line of progress rewritten with CRs looks like at its end, smaller.
  std::string progress;
  // CR-separated updates with no LF make one line three times kTailBytes long; only its last
  // kMaxLineBytes bytes are expected back, after kLineCutBefore.
  for (int i = 0; progress.size() < 3 * kTailBytes; ++i) progress += "copying " + std::to_string(i) + "\r";
  const std::string newest = progress.substr(progress.size() - kMaxLineBytes);
  // Ended by CR LF, the CR goes before the line is cut.
  const std::string newest_ended = progress.substr(progress.size() - 1 - kMaxLineBytes, kMaxLineBytes);
  struct Case {
    const char* what;
    std::string text;
    std::size_t count;
    Lines first;  // the oldest lines of the answer
    std::size_t lines;
  };
  // Text wholly before the tail that ends in LF leaves "rest" unmarked. Text before the tail
  // without an LF marks the first kept line with kLineCutBefore. In the character row, dropping
  // the tail's "r" makes the tail begin partway into the two-byte character, so the first line is
  // the marker and "est". A bad byte outside the tail is never read, so there is no error.
  const Case cases[] = {
      {"the tail starts with a whole line", "never read\n" + tail, 100000, {"rest", "line 0........."}, all_lines},
      {"the newest lines", "began before, " + tail, 2, {last_numbered, dashes}, 2},
      {"a line began before the tail",
       "began before, " + tail,
       100000,
       {before + "rest", "line 0........."},
       all_lines},
      {"a character began before the tail", "caf\xC3\xA9" + tail.substr(1), 100000, {before + "est"}, all_lines},
      {"a bad byte before the tail is not read", "\xFF\n" + tail, 2, {last_numbered, dashes}, 2},
      {"one line longer than the tail", progress, 10, {before + newest}, 1},
      {"one line longer than the tail, then a line", progress + "\ndone\n", 10, {before + newest_ended, "done"}, 2},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = tail_of(tmp, c.text, c.count);
    ASSERT_TRUE(got.ok()) << got.error();
    // The line count is checked in full, but only the oldest lines are compared, since the rest
    // are the known numbered lines.
    EXPECT_EQ(got->size(), c.lines);
    ASSERT_GE(got->size(), c.first.size());
    EXPECT_EQ(Lines(got->begin(), got->begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first);
  }
}

TEST(TailLogFile, CutsOneLineAtItsLimit) {
  const std::string after = std::string(kLineCutAfter);
  const std::string exact(kMaxLineBytes, 'x');
  struct Case {
    const char* what;
    std::string text;
    Lines lines;
  };
  // A line of exactly kMaxLineBytes stays whole, and its CR is not counted. One byte more keeps
  // the limit and adds kLineCutAfter, and the following "next" still comes back. A multibyte
  // character that would cross the limit is dropped whole rather than split.
  const Case cases[] = {
      {"as long as allowed", exact + "\n", {exact}},
      {"its CR does not count", exact + "\r\n", {exact}},
      {"one byte more", exact + "y\nnext\n", {exact + after, "next"}},
      {"a character across the limit", exact.substr(1) + "\xE2\x82\xAC\n", {exact.substr(1) + after}},
      {"a character just inside", exact.substr(2) + "\xC3\xA9" + "y\n", {exact.substr(2) + "\xC3\xA9" + after}},
      {"the last line without LF", "a\n" + exact + exact, {"a", exact + after}},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = tail_of(tmp, c.text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.lines);
  }
}

using testing::Answer;

// tail_bridge_log through the command table, with HOME in a fresh folder.
class TailBridgeLog : public ::testing::Test {
 protected:
  // Members are built in declaration order: home, then home_env pointing HOME at it, then main,
  // then app. So HOME is set before the app config is built, and main outlives app, which keeps a
  // pointer to it.
  TailBridgeLog() : home_env("HOME", home.path().string()), app(build_app_config(), launcher_commands()) {
    register_managed_states(app);
    app.services().main_thread = &main;
  }

  // Clearing RateLimitState forgets earlier calls so each call starts under the limit; the
  // rate-limit test passes false to let calls accumulate.
  Answer call(const json& args, bool reset_rate = true) {
    if (reset_rate) app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    // A main-thread body answers before the dispatcher returns.
    return testing::call_command(app, "tail_bridge_log", args, [](auto done) { EXPECT_TRUE(done()); });
  }

  fs::path log_folder() const { return home.path() / ".tessary/logs"; }
  // A successful answer whose text is the JSON array of the lines.
  static Answer lines_answer(const Lines& lines) { return {true, json(lines).dump()}; }

  TempDir home;
  ScopedEnv home_env;
  testing::FakeMainThread main;
  App app;
};

// From 2500 lines, a missing or null count gives the last 200. Asking for 5000 or for 2000 both
// give the last 2000, so the count is capped there. A count of 3 gives 3, and 0 gives an empty
// array.
TEST_F(TailBridgeLog, CountFromTheLinesArgument) {
  testing::write_file(log_folder() / "bridge-5100.log", numbered(1, 2500));
  struct Case {
    json args;
    Answer answer;
  };
  const Case cases[] = {
      {{{"port", 5100}}, lines_answer(numbered_lines(2301, 2500))},
      {{{"port", 5100}, {"lines", nullptr}}, lines_answer(numbered_lines(2301, 2500))},
      {{{"port", 5100}, {"lines", 5000}}, lines_answer(numbered_lines(501, 2500))},
      {{{"port", 5100}, {"lines", 2000}}, lines_answer(numbered_lines(501, 2500))},
      {{{"port", 5100}, {"lines", 3}}, lines_answer(numbered_lines(2498, 2500))},
      {{{"port", 5100}, {"lines", 0}}, {true, "[]"}},
      // Refused by the argument decoding before the body runs.
      {{{"port", 5100}, {"lines", -1}},
       {false,
        "invalid argument `lines` for command `tail_bridge_log`: expected an unsigned integer, found a negative "
        "number"}},
      {{{"port", 70000}},
       {false,
        "invalid argument `port` for command `tail_bridge_log`: expected an unsigned 16-bit integer, found a number "
        "out of range"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.args), c.answer) << c.args.dump();
}

// The port's own file wins whenever it exists, even when empty. bridge.log is read only when the
// port file is absent, and a folder at the port path is an error, not a reason to fall back. Each
// case rebuilds the folder from nothing.
TEST_F(TailBridgeLog, ChoosesThePortLogThenTheFallback) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name in the log folder, text
    bool folder_as_port_log;
    Answer answer;
  };
  const Case cases[] = {
      {"no log at all", {}, false, {true, "[]"}},
      {"only the fallback", {{"bridge.log", "old\nfallback\n"}}, false, lines_answer({"old", "fallback"})},
      {"the port's own log first",
       {{"bridge.log", "fallback\n"}, {"bridge-5100.log", "own\n"}},
       false,
       lines_answer({"own"})},
      {"another port's log is not read", {{"bridge-5101.log", "other\n"}}, false, {true, "[]"}},
      {"an empty port log hides the fallback",
       {{"bridge.log", "fallback\n"}, {"bridge-5100.log", ""}},
       false,
       {true, "[]"}},
      {"a folder in place of the port log",
       {{"bridge.log", "fallback\n"}},
       true,
       {false, "Cannot read Bridge log: Is a directory"}},
      {"a fallback that is not UTF-8",
       {{"bridge.log", "\xFF\n"}},
       false,
       {false, "Cannot read Bridge log: stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(log_folder());
    fs::create_directories(log_folder());
    for (const auto& [name, text] : c.files) testing::write_file(log_folder() / name, text);
    if (c.folder_as_port_log) fs::create_directory(log_folder() / "bridge-5100.log");
    EXPECT_EQ(call({{"port", 5100}}), c.answer) << c.what;
  }
}

// What another program can leave at a log's path: the main thread must neither wait for a FIFO's
// writer nor read a device.
TEST_F(TailBridgeLog, OnlyRegularFilesAreRead) {
  enum class Kind { Fifo, Device, LinkToLog };
  struct Case {
    const char* what;
    const char* name;  // in the log folder
    Kind kind;
    Answer answer;
  };
  const Answer refused{false, "Cannot read Bridge log: not a regular file"};
  const Case cases[] = {
      {"a FIFO as the port's log", "bridge-5100.log", Kind::Fifo, refused},
      {"a FIFO as the fallback", "bridge.log", Kind::Fifo, refused},
      {"a device as the port's log", "bridge-5100.log", Kind::Device, refused},
      {"a link to a log", "bridge-5100.log", Kind::LinkToLog, lines_answer({"linked"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(log_folder());
    fs::create_directories(log_folder());
    const fs::path path = log_folder() / c.name;
    // The device row is a link to /dev/null, so the check must look at what a link points to; the
    // last row shows that a link to a regular file is read.
    switch (c.kind) {
      case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Kind::Device: fs::create_symlink("/dev/null", path); break;
      case Kind::LinkToLog:
        testing::write_file(home / "elsewhere.log", "linked\n");
        fs::create_symlink(home / "elsewhere.log", path);
        break;
    }
    // Should a read wait for a writer, one comes after a while and writes nothing, so the test
    // ends and tells the answer apart.
    std::atomic<bool> answered = false;
    std::thread writer([&] {
      for (auto start = std::chrono::steady_clock::now(); !answered;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.kind != Kind::Fifo || std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) continue;
        // Only for a FIFO, after 10 seconds: opening the write end and closing it again, since the
        // descriptor dies with each pass, gives a blocked reader end of file. The answer is then
        // an empty list, not the refusal, so the test fails instead of hanging.
        UniqueFd unblock(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      }
    });
    const Answer answer = call({{"port", 5100}});
    // Set only after the call returns, so the writer keeps watching for the whole call and then
    // leaves its loop.
    answered = true;
    writer.join();
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(TailBridgeLog, MakesTheLogFolder) {
  ASSERT_FALSE(fs::exists(home.path() / ".tessary"));
  // The call itself creates the log folder, mode 0700, and with no log answers an empty list.
  EXPECT_EQ(call({{"port", 6000}}), (Answer{true, "[]"}));
  EXPECT_TRUE(fs::is_directory(log_folder()));
  EXPECT_EQ(mode_of(log_folder()), 0700u);
}

TEST_F(TailBridgeLog, HomeUnsetReadsUnderTheWorkingFolder) {
  TempDir cwd_dir;
  testing::write_file(cwd_dir / ".tessary/logs/bridge-7000.log", "here\r\n");
  ScopedCwd cwd(cwd_dir.path());
  ScopedEnv no_home("HOME", std::nullopt);
  // With HOME unset the relative path resolves against the working folder, and the CR before the
  // LF is dropped.
  EXPECT_EQ(call({{"port", 7000}}), lines_answer({"here"}));
}

TEST_F(TailBridgeLog, EleventhCallInOneSecondIsRefused) {
  // Only the first call clears the rate state, so ten calls in quick succession pass and the
  // eleventh, still within the second, is refused.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call({{"port", 5100}}, i == 0).ok) << i;
  EXPECT_EQ(call({{"port", 5100}}, false), (Answer{false, "rate-limited: max 10 calls/sec for `tail_bridge_log`"}));
}

}  // namespace
}  // namespace tessary
