/*
 * Starts and drives child processes for the host tests. Sandbox makes a temporary tree and an
 * environment that points HOME and the XDG folders into it. run_program runs a program to its end
 * and captures both of its output streams. BackgroundProgram keeps a program running and reads its
 * first line. HostProcess talks to the test host in JSON lines: it writes each request with a
 * fresh id to the host's stdin and parses the host's stdout into lines_, where answers and notices
 * wait until a caller claims them.
 */
#include "support/host_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/run_tool.hpp"

extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;

namespace {

// The result is an argv-style array ending in nullptr; its pointers stay valid only while
// `strings` lives unchanged.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with the given pipes as its standard streams (-1 keeps ours).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but a dup2 copy is not, so the child keeps only its standard
  // streams.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Close-on-exec keeps these ends from leaking into other children spawned meanwhile.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Returns the shell-style status, for example 128 + 9 = 137 for SIGKILL. Past the deadline the
// child is killed and reaped, and the result is -1.
int wait_exit_code(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

Sandbox::Sandbox() {
  std::string templ = (fs::temp_directory_path() / "tessary-host-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer, which is why `templ` is then used as the path.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(root_ / sub);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(root_, ec);
}

fs::path Sandbox::data_dir() const { return root_ / "data" / "orvane.launcher"; }

// Starts from this process's environment and overrides the sandbox folders. A value in `extra`
// replaces a variable, and an empty value removes it, so a variable cannot be set to empty. The
// map sorts the result by name.
std::vector<std::string> Sandbox::environment(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = (root_ / "home").string();
  vars["XDG_DATA_HOME"] = (root_ / "data").string();
  vars["XDG_CONFIG_HOME"] = (root_ / "config").string();
  vars["XDG_CACHE_HOME"] = (root_ / "cache").string();
  vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  // Keep accessibility and settings daemons out of the picture.
  vars["NO_AT_BRIDGE"] = "1";
  vars["GSETTINGS_BACKEND"] = "memory";
  for (const auto& [k, v] : extra) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       std::chrono::milliseconds timeout) {
  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, env, null_in, out[1], err[1]);
  // The parent's copies of the write ends must be closed, or the reads would never see end of file
  // after the child exits.
  close(null_in);
  close(out[1]);
  close(err[1]);

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  read_both(out[0], err[0], run.out, run.err, deadline);
  // This uses the same deadline as the reads, so the whole run is bounded by `timeout`.
  run.exit_code = wait_exit_code(pid, deadline);
  return run;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  make_pipe(out);
  // Only stdout is piped; stdin and stderr stay this process's own.
  pid_ = spawn(argv, env, -1, out[1], -1);
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    // Reads one byte at a time and stops at a newline, at end of file or on an error. The read end
    // is closed afterwards, so later output from the program goes to a pipe with no reader.
    if (read(out[0], &c, 1) != 1 || c == '\n') break;
    first_line_.push_back(c);
  }
  close(out[0]);
}

BackgroundProgram::~BackgroundProgram() {
  kill(pid_, SIGTERM);
  // A program still running 10 s after SIGTERM is killed by wait_exit_code.
  wait_exit_code(pid_, std::chrono::steady_clock::now() + 10s);
}

HostProcess::HostProcess(const Sandbox& sandbox, std::vector<std::string> args,
                         const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  make_pipe(in);
  make_pipe(out);
  // The test host binary becomes argv[0], ahead of the caller's arguments.
  args.insert(args.begin(), TESSARY_TEST_HOST);
  pid_ = spawn(args, sandbox.environment(env), in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  to_host_ = in[1];
  from_host_ = out[0];
  try {
    // The order matters: first the host's "started" notice, then a wait_load request that must
    // succeed.
    if (notices("started", 1, 60s).empty()) throw std::runtime_error("the test host did not start");
    const Answer loaded = request("wait_load");
    if (!loaded.ok) throw std::runtime_error("the test page did not load: " + loaded.error);
  } catch (...) {
    // No destructor runs for a half-made object: end the host here.
    kill(pid_, SIGKILL);
    wait_exit_code(pid_, std::chrono::steady_clock::now() + 10s);
    close(to_host_);
    close(from_host_);
    throw;
  }
}

HostProcess::~HostProcess() {
  if (to_host_ >= 0) close(to_host_);
  if (pid_ > 0) {
    // Closing its input ends the host; a host that hangs is killed.
    wait_exit_code(pid_, std::chrono::steady_clock::now() + 10s);
  }
  // to_host_ is -1 after exit(), and pid_ is -1 after exit(), stop_with() or wait_exit(), so
  // nothing is closed or reaped twice.
  if (from_host_ >= 0) close(from_host_);
}

// Returns false only once the deadline has passed or the pipe hits end of file or an error. A poll
// that finds nothing within 200 ms returns true, so callers recheck lines_. An unfinished line
// stays in buffer_ until its newline arrives.
bool HostProcess::read_lines(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{from_host_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 200))) <= 0) return true;
  char buf[65536];
  const ssize_t n = read(from_host_, buf, sizeof buf);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  size_t eol;
  while ((eol = buffer_.find('\n')) != std::string::npos) {
    // Other output on stdout (none is expected) is not ours: only JSON objects count.
    json line = json::parse(buffer_.substr(0, eol), nullptr, false);
    buffer_.erase(0, eol + 1);
    if (line.is_object()) lines_.push_back(std::move(line));
  }
  return true;
}

// Lines that are not this request's answer, such as notices or answers to other ids, stay in
// lines_ for later callers.
HostProcess::Answer HostProcess::request(const std::string& what, json fields, std::chrono::milliseconds timeout) {
  const int id = next_id_++;
  fields["id"] = id;
  fields["do"] = what;
  const std::string text = dump_json(fields) + "\n";
  // A short or failed write is taken as a host that has ended.
  if (write(to_host_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("the test host is gone");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->contains("id") && (*it)["id"] == id) {
        Answer a;
        a.ok = (*it)["ok"].get<bool>();
        if (a.ok) {
          a.value = (*it)["value"];
        } else {
          a.error = (*it)["error"].get<std::string>();
        }
        lines_.erase(it);
        return a;
      }
    }
    if (!read_lines(deadline)) throw std::runtime_error("no answer to `" + what + "` from the test host");
  }
}

json HostProcess::eval(const std::string& body) {
  const Answer a = request("eval", {{"js", body}});
  if (!a.ok) throw std::runtime_error("page script failed: " + a.error);
  return a.value;
}

// Matching notices are not removed from lines_, so later calls see them again. After the deadline
// it returns what it found, which may be fewer than `count`.
std::vector<json> HostProcess::notices(const std::string& kind, size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<json> found;
    for (const auto& line : lines_)
      if (line.value("notice", "") == kind) found.push_back(line);
    if (found.size() >= count || !read_lines(deadline)) return found;
  }
}

int HostProcess::exit(int code) {
  const Answer a = request("exit", {{"code", code}});
  if (!a.ok) throw std::runtime_error("exit refused: " + a.error);
  close(to_host_);
  to_host_ = -1;
  // Closing stdin after the acknowledgement lets the host end; clearing pid_ keeps the destructor
  // from waiting again.
  const int status = wait_exit_code(pid_, std::chrono::steady_clock::now() + 30s);
  pid_ = -1;
  return status;
}

int HostProcess::stop_with(int signal) {
  kill(pid_, signal);
  return wait_exit();
}

int HostProcess::wait_exit() {
  const int status = wait_exit_code(pid_, std::chrono::steady_clock::now() + 30s);
  pid_ = -1;
  return status;
}

bool HostProcess::running() {
  int status = 0;
  if (pid_ <= 0) return false;
  // WNOHANG gives 0 while the child runs. Any other result, an error included, counts as ended,
  // and an ended child is reaped here.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

}  // namespace tessary::testing
