// Programs started by spawn_process, seen from inside the child: a probe writes down what it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// The probe program's path is supplied by the build through TESSARY_PROCESS_PROBE.
const std::string kProbe = TESSARY_PROCESS_PROBE;

// Names the open file behind a descriptor by device and inode, so the launcher's descriptor and
// the child's compare equal even when they use different numbers; for example, the child's fd1
// matches identity(out) even though out is not 1. Any fstat failure, as on a descriptor that is
// not open, gives "closed".
std::string identity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The probe's report: each key's values in order.
std::map<std::string, std::vector<std::string>> parse_report(const std::string& text) {
  // Each newline-ended line is split at its first '='. Repeated keys keep their order, so
  // "arg=a\narg=b\n" gives arg → {a, b}. A last line with no newline is dropped. A line with no
  // '=' gets the whole line as both key and value, because npos + 1 wraps to 0.
  std::map<std::string, std::vector<std::string>> lines;
  std::string line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    const auto eq = line.find('=');
    lines[line.substr(0, eq)].push_back(line.substr(eq + 1));
    line.clear();
  }
  return lines;
}

// Descriptors, a blocked and an ignored signal the launcher has that no child may inherit.
class LauncherState {
 public:
  // /dev/null and the pipe are opened without close-on-exec, so a leak shows as an fd beyond 0,1,2
  // in the probe's report. SIGUSR1 is blocked for this thread and SIGUSR2 ignored process-wide,
  // and the earlier settings are saved. A failed pipe throws.
  LauncherState() {
    stray_ = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    if (pipe(stray_pipe_) != 0) throw std::runtime_error("pipe failed");
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &old_usr2_);
  }
  // Restores the signal settings the constructor saved, then closes the three stray descriptors.
  ~LauncherState() {
    sigaction(SIGUSR2, &old_usr2_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    close(stray_);
    close(stray_pipe_[0]);
    close(stray_pipe_[1]);
  }

 private:
  int stray_ = -1;
  int stray_pipe_[2] = {-1, -1};
  sigset_t old_mask_;
  struct sigaction old_usr2_ {};
};

// Each case runs the probe and reads the report file it writes. On top of each case's own keys,
// every run must have an empty signal mask, no ignored signals, its own session and group, and
// only fds 0-2.
TEST(SpawnProcess, WhatTheChildGets) {
  testing::TempDir dir;
  const auto report = dir / "report";
  write_file(dir / "in.txt", "input\n");
  // Opened close-on-exec, so these reach the child only as the standard handles the options name.
  const int in = open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // Both variables are set for the whole test, so every case inherits them unless extra_env
  // replaces one.
  testing::ScopedEnv keep("PROBE_KEEP", "kept");
  testing::ScopedEnv replaced("PROBE_REPLACED", "old");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The temp path is resolved, since the child's working folder may come back without symbolic
  // links in it.
  const std::string work = std::filesystem::canonical(dir.path()).string();

  struct Case {
    const char* what;
    SpawnOptions options;
    std::map<std::string, std::vector<std::string>> expected;  // keys checked beyond the common ones
  };
  // In the last case, fd 1 is both a source and a target. Its stderr must still end up on the
  // launcher's own stdout, not on out, so the child's fds must be set up in an order that keeps
  // the original fd 1 available.
  const Case cases[] = {
      {"defaults: the launcher's folder, environment and handles",
       {},
       {{"cwd", {cwd}},
        {"arg", {}},
        {"env", {"PROBE_KEEP=kept", "PROBE_REPLACED=old"}},
        {"fd0", {identity(0)}},
        {"fd1", {identity(1)}},
        {"fd2", {identity(2)}}}},
      // No shell: nothing in an argument is interpreted.
      {"arguments as given",
       {.args = {"", "two words", "$(touch pwned)", "'\"`id`", "-x", "a;b|c"}, .working_dir = dir.path()},
       {{"arg", {"", "two words", "$(touch pwned)", "'\"`id`", "-x", "a;b|c"}}, {"cwd", {work}}}},
      {"extra variables replace those of the same name",
       {.extra_env = {{"PROBE_REPLACED", "new"}, {"PROBE_ADDED", "a=b c"}}},
       {{"env", {"PROBE_ADDED=a=b c", "PROBE_KEEP=kept", "PROBE_REPLACED=new"}}}},
      {"chosen standard handles",
       {.stdin_fd = in, .stdout_fd = out, .stderr_fd = out},
       {{"fd0", {identity(in)}}, {"fd1", {identity(out)}}, {"fd2", {identity(out)}}}},
      // stderr is to be the launcher's stdout, which the child's stdout replaces first.
      {"a handle that is one of the launcher's own 0-2",
       {.stdout_fd = out, .stderr_fd = 1},
       {{"fd0", {identity(0)}}, {"fd1", {identity(out)}}, {"fd2", {identity(1)}}}},
  };

  // Built after identity(0..2) was taken for the expectations, and kept for every spawn, so each
  // case runs with the stray descriptors open and the signal changes active.
  LauncherState launcher_state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed so that a report left by the previous case cannot pass for this one.
    std::filesystem::remove(report);
    // The probe gets "report" ahead of the case's own arguments and takes the report path from its
    // environment. That path does not start with PROBE_, so the env filter below drops it.
    auto options = c.options;
    options.args.insert(options.args.begin(), "report");
    options.extra_env.emplace_back("TESSARY_PROBE_REPORT", report.string());
    auto child = spawn_process(kProbe, options);
    ASSERT_TRUE(child.ok()) << child.error().text;
    EXPECT_GT(child->pid, 0);
    // nullopt waits with no time limit.
    ASSERT_TRUE(child->wait_for_end(std::nullopt));

    auto got = parse_report(read_file(report));
    EXPECT_EQ(got["blocked"], std::vector<std::string>{"0000000000000000"});
    EXPECT_EQ(got["ignored"], std::vector<std::string>{"0000000000000000"});
    EXPECT_EQ(got["session_leader"], std::vector<std::string>{"yes"});
    EXPECT_EQ(got["group_leader"], std::vector<std::string>{"yes"});
    EXPECT_EQ(got["fds"], std::vector<std::string>{"0,1,2"});
    // For env, only PROBE_ variables are kept and then sorted, so the inherited environment and
    // its order do not matter.
    for (auto [key, values] : c.expected) {
      auto seen = got[key];
      if (key == "env") {
        std::erase_if(seen, [](const std::string& e) { return e.rfind("PROBE_", 0) != 0; });
        std::sort(seen.begin(), seen.end());
      }
      EXPECT_EQ(seen, values) << key;
    }
  }
  // Finding no file here shows that "$(touch pwned)" was passed as plain text and never run.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  close(in);
  close(out);
}

// Each failure must carry the errno value and exactly strerror's text for it.
TEST(SpawnProcess, FailuresAreTheSystemsError) {
  testing::TempDir dir;
  write_file(dir / "no-exec-bit", "#!/bin/sh\nexit 0\n");
  write_file(dir / "no-hashbang", "echo hello\n");
  write_file(dir / "missing-interpreter", "#!/nonexistent/interpreter\n");
  // no-exec-bit keeps the mode write_file gives it, which the EACCES case expects to lack the
  // execute bit.
  for (const char* name : {"no-hashbang", "missing-interpreter"}) chmod((dir / name).c_str(), 0755);

  struct Case {
    const char* what;
    std::filesystem::path program;
    SpawnOptions options;
    int code;
  };
  const Case cases[] = {
      {"no such program", dir / "missing", {}, ENOENT},
      {"a file without the execute bit", dir / "no-exec-bit", {}, EACCES},
      {"a folder", dir.path(), {}, EACCES},
      {"a script without #!", dir / "no-hashbang", {}, ENOEXEC},
      {"#! naming a missing interpreter", dir / "missing-interpreter", {}, ENOENT},
      {"a missing working folder", "/bin/true", {.working_dir = dir / "missing"}, ENOENT},
      {"a standard handle that is not open", "/bin/true", {.stdout_fd = 1000}, EBADF},
      // Texts the C interface would cut short at the NUL or split at the '='.
      {"a NUL in the program", std::string("/bin/true\0x", 11), {}, EINVAL},
      {"a NUL in an argument", "/bin/true", {.args = {std::string("a\0b", 3)}}, EINVAL},
      {"a NUL in a variable's value", "/bin/true", {.extra_env = {{"PROBE_X", std::string("a\0b", 3)}}}, EINVAL},
      {"'=' in a variable's name", "/bin/true", {.extra_env = {{"PROBE_X=y", "z"}}}, EINVAL},
      {"an empty variable name", "/bin/true", {.extra_env = {{"", "z"}}}, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = spawn_process(c.program, c.options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().code, c.code);
    EXPECT_EQ(child.error().text, std::strerror(c.code));
  }
}

// wait_for_end(0ms) returns at once and is false while sleep runs. After SIGTERM, the untimed wait
// sees it end.
TEST(SpawnProcess, SignalledWaitedForAndReaped) {
  auto child = spawn_process("/bin/sleep", {.args = {"1000"}});
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_FALSE(child->wait_for_end(0ms));
  ASSERT_TRUE(child->send_signal(SIGTERM).ok());
  EXPECT_TRUE(child->wait_for_end(std::nullopt));

  // Its reaper collects it: from then on the pidfd answers that the process is gone.
  Status<SpawnError> probe = ok_unit;
  // Signal 0 only checks that the process exists. The loop polls every 10ms for up to 30s until
  // that fails, and it must then fail with ESRCH.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    probe = child->send_signal(0);
    if (!probe.ok()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().code, ESRCH);
}

}  // namespace
}  // namespace tessary::platform
