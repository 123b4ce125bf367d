#pragma once
// Test side of the host tests: a throw-away home, the test host as a child process driven over
// pipes, and plain runs of other programs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/base/json.hpp"

namespace tessary::testing {

using namespace std::chrono_literals;

// A temporary HOME with its own XDG folders; removed with the object.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const;  // the launcher's data folder inside it
  // The environment of a program started in the sandbox: ours, with the home and XDG folders
  // replaced, and `extra` on top (an empty value removes the variable).
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

 private:
  std::filesystem::path root_;
};

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not end in time (it is then killed)
  std::string out, err;
};

// Runs a program to its end with the given environment.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       std::chrono::milliseconds timeout = 60s);

// A program left running in the background until the object goes; its first line of output is
// kept (a server's address, say).
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

class HostProcess {
 public:
  // Starts the test host in the sandbox and waits until its window and page exist.
  explicit HostProcess(const Sandbox& sandbox, std::vector<std::string> args = {},
                       const std::map<std::string, std::string>& env = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // One request; the answer's value, or its error text as a failure.
  struct Answer {
    bool ok = false;
    json value;
    std::string error;
  };
  Answer request(const std::string& what, json fields = json::object(), std::chrono::milliseconds timeout = 60s);
  // Runs `body` as an async function in the page and answers its awaited value.
  json eval(const std::string& body);

  // Notices of one kind seen so far, waiting up to `timeout` for at least `count` of them.
  std::vector<json> notices(const std::string& kind, size_t count = 0, std::chrono::milliseconds timeout = 30s);

  // Asks the host to end and answers its exit code.
  int exit(int code = 0);
  // Sends the host a signal and answers its exit code (128 + the signal when it killed it).
  int stop_with(int signal);
  // Waits for the host to end on its own and answers its exit code (-1 if it did not in 30 s).
  int wait_exit();
  bool running();
  pid_t pid() const { return pid_; }

 private:
  bool read_lines(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  std::string buffer_;
  std::vector<json> lines_;
  int next_id_ = 1;
};

// Waits until the host's window has the visibility `visible`; answers the last facts read.
inline json wait_visible(HostProcess& host, bool visible) {
  json facts;
  for (int i = 0; i < 500; ++i) {
    facts = host.request("window").value;
    if (facts["visible"] == visible) break;
    host.request("pause", {{"ms", 10}});
  }
  return facts;
}

}  // namespace tessary::testing
