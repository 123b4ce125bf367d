/*
 * Wraps the POSIX calls this program needs and turns their error numbers into Result errors. Two
 * small RAII holders keep posix_spawn's attribute and file-action objects initialised for exactly
 * one call. spawn copies the request's strings so it can hand out char pointers into them. A
 * process can then be reached through a pidfd from open_process or by pid, and reaped with
 * wait_for_child. The remaining functions are single calls: uname, the password database, thread
 * creation with a given stack size, and address parsing.
 */
#include "src/base/posix/system.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstring>
#include <type_traits>

extern char** environ;

namespace tessary::posix {

// Lets pids from getpid, waitpid and posix_spawn pass through as ProcessId with no conversion.
static_assert(std::is_same_v<ProcessId, pid_t>);

namespace {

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

// The pointers aim into each string's buffer, so `texts` must outlive the returned vector and must
// not grow meanwhile. The trailing nullptr ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessId process_id() { return ::getpid(); }

std::uint32_t effective_user() { return static_cast<std::uint32_t>(::geteuid()); }

std::optional<std::filesystem::path> home_in_user_database() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A record longer than this makes getpwuid_r fail with ERANGE, which is answered as no home.
  std::array<char, 4096> buffer{};
  if (getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  // Guards against environ being null as well as reaching its terminating null entry.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

Result<ProcessId> spawn(const SpawnRequest& request) {
  // These are non-const copies because pointers() needs writable char* from data().
  std::vector<std::string> argv_texts = request.argv;
  std::vector<std::string> env_texts = request.env;
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  Attributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  // Every bit, not sigfillset: that leaves out glibc's two internal signals, which posix_spawn
  // then sets to ignored in the child, and ignored signals stay ignored across exec.
  std::memset(&all, 0xff, sizeof all);
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  posix_spawnattr_setsigdefault(&attributes.attr, &all);
  // POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF are what make the two sets above take effect;
  // POSIX_SPAWN_SETSID puts the child in a new session.
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The standard handles are put in place in order 0, 1, 2. A chosen descriptor that is itself
  // one of 0-2 could be overwritten before its turn, so such a one is first copied above 2.
  FileActions file_actions;
  // Holds the copies open until posix_spawn has run, because the child dup2s from them.
  std::vector<UniqueFd> copies;
  for (int target = 0; target < 3; ++target) {
    if (!request.standard[target]) continue;
    int fd = *request.standard[target];
    if (fd >= 0 && fd < 3 && fd != target) {
      auto copy = duplicate(fd, 3);
      if (!copy) return Err{copy.error()};
      copies.push_back(std::move(*copy));
      fd = copies.back().get();
    }
    // dup2 onto itself clears close-on-exec, so a descriptor already in place is kept open.
    posix_spawn_file_actions_adddup2(&file_actions.actions, fd, target);
  }
  // File actions run in the child before exec, so a relative program path is looked up from
  // working_dir.
  if (request.working_dir) posix_spawn_file_actions_addchdir_np(&file_actions.actions, request.working_dir->c_str());
  // This is added after the dup2 actions, so it also closes the copies made above 2 once they have
  // been used.
  posix_spawn_file_actions_addclosefrom_np(&file_actions.actions, 3);

  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, request.program.c_str(), &file_actions.actions, &attributes.attr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return Err{rc};
  return pid;
}

Result<UniqueFd> open_process(ProcessId pid) {
  UniqueFd fd(pidfd_open(pid, 0));
  if (!fd) return Err{errno};
  return fd;
}

Status signal_process(int pidfd, int signal) {
  // With a null info argument, the signal is sent as kill would send it.
  if (pidfd_send_signal(pidfd, signal, nullptr, 0) != 0) return Err{errno};
  return ok_unit;
}

Status signal_pid(ProcessId pid, int signal) {
  if (::kill(pid, signal) != 0) return Err{errno};
  return ok_unit;
}

Result<ChildEnd> wait_for_child(ProcessId pid) {
  int status = 0;
  pid_t reaped = 0;
  // Retries only on interruption; any other failure is returned below.
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return Err{errno};
  ChildEnd ended;
  if (reaped == pid && WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  if (reaped == pid && WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  // Each field stays empty unless the status reports that kind of end.
  return ended;
}

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err{rc};
  pthread_join(thread, nullptr);
  return ok_unit;
}

Result<SystemNames> system_names() {
  struct utsname names {};
  if (::uname(&names) != 0) return Err{errno};
  return SystemNames{names.machine, names.release};
}

std::optional<std::array<std::uint8_t, 16>> ip_address_bytes(std::string_view text) {
  // inet_pton needs a NUL-terminated string, and a string_view may not be one.
  const std::string copy(text);
  std::array<std::uint8_t, 16> address{};
  if (::inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) return address;
  address[10] = address[11] = 0xFF;
  if (::inet_pton(AF_INET, copy.c_str(), address.data() + 12) == 1) return address;
  return std::nullopt;
}

}  // namespace tessary::posix
