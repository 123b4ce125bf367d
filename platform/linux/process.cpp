#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

namespace tessary::platform {

namespace {

Err<SpawnError> failure(int code) { return Err{SpawnError{code, posix::error_text(code)}}; }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The launcher's environment with `extra` added, each replacing any entry of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (auto& entry : posix::environment()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [extra_name, value] : extra) replaced = replaced || extra_name == name;
    if (!replaced) entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

Status<SpawnError> ChildProcess::kill() const { return send_signal(SIGKILL); }

Status<SpawnError> ChildProcess::send_signal(int signal) const {
  if (auto sent = posix::signal_process(pidfd.get(), signal); !sent) return failure(sent.error());
  return ok_unit;
}

bool ChildProcess::wait_for_end(std::optional<std::chrono::milliseconds> timeout) const {
  const auto ended = posix::wait_readable(pidfd.get(), timeout);
  return ended.ok() && *ended;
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
  posix::SpawnRequest request{.program = absolute,
                              .argv = {absolute.string()},
                              .env = child_environment(options.extra_env),
                              .working_dir = options.working_dir,
                              .standard = {options.stdin_fd, options.stdout_fd, options.stderr_fd}};
  request.argv.insert(request.argv.end(), options.args.begin(), options.args.end());

  // The reaper exists before the child does: a thread that cannot be made fails the start
  // instead of leaving a child nobody reaps. It waits for the pid until the pidfd is open, since
  // a reaped pid may be given to another process; only a child that was started is reported.
  struct ToReap {
    posix::ProcessId pid;
    bool started;
  };
  std::promise<ToReap> to_reap;
  std::thread reaper;
  try {
    reaper = std::thread([child = to_reap.get_future(), on_end = options.on_end]() mutable {
      const auto [p, started] = child.get();
      if (p <= 0) return;
      const auto reaped = posix::wait_for_child(p);
      if (!started || !on_end) return;
      ExitStatus ended;
      if (reaped) ended = {reaped->code, reaped->signal};
      on_end(ended);
    });
  } catch (const std::system_error& e) {
    return failure(e.code().value());
  }
  reaper.detach();

  const auto pid = posix::spawn(request);
  if (!pid) {
    to_reap.set_value({-1, false});
    return failure(pid.error());
  }
  auto pidfd = posix::open_process(*pid);
  if (!pidfd) {
    // Without its pidfd the child could not be signalled safely: it does not go on running.
    (void)posix::signal_pid(*pid, SIGKILL);
    to_reap.set_value({*pid, false});
    return failure(pidfd.error());
  }
  to_reap.set_value({*pid, true});
  return ChildProcess{*pid, std::move(*pidfd)};
}

}  // namespace tessary::platform
