#pragma once
// The operating system's door for processes, users, threads and the system's names: typed forms
// of the calls, each answering the errno value with its failure.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/posix/fd.hpp"

namespace tessary::posix {

using ProcessId = int;

ProcessId process_id();
std::uint32_t effective_user();
// The effective user's home folder in the password database.
std::optional<std::filesystem::path> home_in_user_database();
// This process's environment, as "NAME=value" entries.
std::vector<std::string> environment();

// What a new process gets. The program is started directly, never through a shell.
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> argv;  // the program's own name first
  std::vector<std::string> env;   // "NAME=value" entries: the whole environment
  std::optional<std::filesystem::path> working_dir{};
  // Descriptors of ours that become the child's 0, 1 and 2; none: ours.
  std::array<std::optional<int>, 3> standard{};
};
// Starts the program without waiting for it, in a session of its own, with an empty signal mask,
// every signal at its default action and no descriptor of ours beyond 0, 1 and 2. Fails with the
// errno of whatever failed, the start itself included (ENOENT, EACCES, ENOEXEC, ...).
Result<ProcessId> spawn(const SpawnRequest& request);
// A descriptor that names the process itself: it never reaches another that later gets its pid.
Result<UniqueFd> open_process(ProcessId pid);
Status signal_process(int pidfd, int signal);
Status signal_pid(ProcessId pid, int signal);
// How a child ended: the code it exited with, or the signal that ended it.
struct ChildEnd {
  std::optional<int> code{};
  std::optional<int> signal{};
};
// Waits for the child to end and collects it.
Result<ChildEnd> wait_for_child(ProcessId pid);

// Runs `job` on a thread of its own with a stack of `stack_bytes` and waits for it; fails with the
// error that kept the thread from starting.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

// The kernel's names for itself.
struct SystemNames {
  std::string machine;  // "x86_64", "aarch64"
  std::string release;  // "6.1.0-18-amd64"
};
Result<SystemNames> system_names();

// An IP address as text ("127.0.0.1", "::1", "::ffff:127.0.0.1") as IPv6 bytes, an IPv4 address as
// ::ffff:a.b.c.d; none when it is neither.
std::optional<std::array<std::uint8_t, 16>> ip_address_bytes(std::string_view text);

}  // namespace tessary::posix
