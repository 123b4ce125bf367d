#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace tessary::platform {

namespace {

Err<SpawnError> failure(int code) { return Err{SpawnError{code, std::generic_category().message(code)}}; }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// The launcher's environment with `extra` added, each replacing any entry of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [extra_name, value] : extra) replaced = replaced || extra_name == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Status<SpawnError> ChildProcess::kill() const { return send_signal(SIGKILL); }

Status<SpawnError> ChildProcess::send_signal(int signal) const {
  if (pidfd_send_signal(pidfd.get(), signal, nullptr, 0) != 0) return failure(errno);
  return ok_unit;
}

bool ChildProcess::wait_for_end(std::optional<std::chrono::milliseconds> timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd p{pidfd.get(), POLLIN, 0};
    const int n = poll(&p, 1, wait_ms);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

Result<ChildProcess, SpawnError> spawn_process(const std::filesystem::path& program, const SpawnOptions& options) {
  // A NUL would cut a text short: the child would get another program, argument or folder.
  if (holds_nul(program.native())) return failure(EINVAL);
  for (const auto& a : options.args)
    if (holds_nul(a)) return failure(EINVAL);
  if (options.working_dir && holds_nul(options.working_dir->native())) return failure(EINVAL);
  for (const auto& [name, value] : options.extra_env)
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value))
      return failure(EINVAL);

  std::error_code ec;
  const auto absolute = std::filesystem::absolute(program, ec);
  if (ec) return failure(ec.value());
  std::vector<std::string> argv_texts{absolute.string()};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(options.extra_env);
  auto envp = pointers(env_texts);

  Attributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  // Every bit, not sigfillset: that leaves out glibc's two internal signals, which posix_spawn
  // then sets to ignored in the child, and ignored signals stay ignored across exec.
  std::memset(&all, 0xff, sizeof all);
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  posix_spawnattr_setsigdefault(&attributes.attr, &all);
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The standard handles are put in place in order 0, 1, 2. A chosen descriptor that is itself
  // one of 0-2 could be overwritten before its turn, so such a one is first copied above 2.
  FileActions file_actions;
  std::vector<UniqueFd> copies;
  const std::optional<int> chosen[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    if (!chosen[target]) continue;
    int fd = *chosen[target];
    if (fd >= 0 && fd < 3 && fd != target) {
      copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 3));
      if (!copies.back()) return failure(errno);
      fd = copies.back().get();
    }
    // dup2 onto itself clears close-on-exec, so a descriptor already in place is kept open.
    posix_spawn_file_actions_adddup2(&file_actions.actions, fd, target);
  }
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&file_actions.actions, options.working_dir->c_str());
  posix_spawn_file_actions_addclosefrom_np(&file_actions.actions, 3);

  // The reaper exists before the child does: a thread that cannot be made fails the start
  // instead of leaving a child nobody reaps. It waits for the pid until the pidfd is open, since
  // a reaped pid may be given to another process; only a child that was started is reported.
  struct ToReap {
    pid_t pid;
    bool started;
  };
  std::promise<ToReap> to_reap;
  std::thread reaper;
  try {
    reaper = std::thread([child = to_reap.get_future(), on_end = options.on_end]() mutable {
      const auto [p, started] = child.get();
      if (p <= 0) return;
      int status = 0;
      pid_t reaped = 0;
      while ((reaped = waitpid(p, &status, 0)) < 0 && errno == EINTR) {
      }
      if (!started || !on_end) return;
      ExitStatus ended;
      if (reaped == p && WIFEXITED(status)) ended.code = WEXITSTATUS(status);
      if (reaped == p && WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
      on_end(ended);
    });
  } catch (const std::system_error& e) {
    return failure(e.code().value());
  }
  reaper.detach();

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &file_actions.actions, &attributes.attr, argv.data(), envp.data());
  if (rc != 0) {
    to_reap.set_value({-1, false});
    return failure(rc);
  }
  UniqueFd pidfd(pidfd_open(pid, 0));
  if (!pidfd) {
    // Without its pidfd the child could not be signalled safely: it does not go on running.
    const int error = errno;
    kill(pid, SIGKILL);
    to_reap.set_value({pid, false});
    return failure(error);
  }
  to_reap.set_value({pid, true});
  return ChildProcess{pid, std::move(pidfd)};
}

}  // namespace tessary::platform
