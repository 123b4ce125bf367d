#pragma once
// Starting programs that run on their own: installers, uninstallers, the bridge.
//
// A program is started directly (never through a shell) in a session of its own, with an empty
// signal mask, every signal at its default action and no descriptor of ours beyond 0, 1 and 2.
// Each child gets a detached reaper thread that waits for that one pid, so no child is left a
// zombie and nothing in the launcher needs a SIGCHLD handler.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/base/posix/fd.hpp"
#include "src/base/posix/system.hpp"
#include "src/base/result.hpp"

namespace tessary::platform {

struct SpawnError {
  int code;          // errno
  std::string text;  // the system's text for it
};

// How a child ended: the code it exited with, or the signal that ended it. Neither when its status
// could not be collected.
struct ExitStatus {
  std::optional<int> code{};
  std::optional<int> signal{};
};

struct SpawnOptions {
  std::vector<std::string> args{};  // after the program's own name
  // Where the program starts; none: the launcher's own working folder.
  std::optional<std::filesystem::path> working_dir{};
  // Added to the launcher's environment; each replaces any variable of the same name.
  std::vector<std::pair<std::string, std::string>> extra_env{};
  // Descriptors of ours that become the child's 0, 1 and 2; none: the launcher's own.
  std::optional<int> stdin_fd{}, stdout_fd{}, stderr_fd{};
  // Called once on the child's reaper thread, right after the child has ended and been reaped.
  // It must not block for long or throw.
  std::function<void(const ExitStatus&)> on_end{};
};

// A started program. The pidfd keeps referring to this very process after it has ended and been
// reaped, so signals and waits never reach a process that later got the same pid.
struct ChildProcess {
  posix::ProcessId pid = -1;
  UniqueFd pidfd;

  // Sends `signal` to the process; ESRCH once its reaper has collected it.
  Status<SpawnError> send_signal(int signal) const;
  // SIGKILL: ends the child without a chance to refuse.
  Status<SpawnError> kill() const;
  // Waits until the process has ended, at most `timeout` (none: for as long as it takes).
  // True when it has ended. Its exit status goes to the reaper (and to `on_end`).
  bool wait_for_end(std::optional<std::chrono::milliseconds> timeout) const;
};

// Starts `program` (a relative path is taken from the launcher's working folder) without waiting
// for it. Fails with the errno of whatever failed: the start itself (ENOENT, EACCES, ENOEXEC, a
// missing working folder, ...), or EINVAL for a text holding a NUL or a variable name holding
// '=', which would name something else than asked. A child whose pidfd cannot be opened is
// killed, and that error is the answer.
Result<ChildProcess, SpawnError> spawn_process(const std::filesystem::path& program, const SpawnOptions& options = {});

}  // namespace tessary::platform
