#pragma once
// A test server program as a child of the test: its standard input takes commands, its standard
// output is read line by line. The server ends at the end of its input, so closing it on
// destruction is enough to stop it.
//
//   ServerProcess process({path, "--flag", ...}, "fault server");
//   process.first_line()               // the line the server writes before any other
//   process.start([](std::string_view line) { ... });  // later lines, on a reader thread
//   auto lock = process.lock(); process.drain();       // take in what has arrived so far
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tessary::testing {

class ServerProcess {
 public:
  using LineHandler = std::function<void(std::string_view)>;

  // Starts `args[0]` and reads its first line. `name` is for error messages.
  ServerProcess(const std::vector<std::string>& args, std::string name) : name_(std::move(name)) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      close(input_);
      close(output_);
      throw std::runtime_error("cannot start the " + name_);
    }
    // Byte by byte, so nothing after the first line is taken before the reader is set up.
    for (char c; first_line_.empty() || first_line_.back() != '\n';) {
      if (read(output_, &c, 1) != 1) {
        stop();
        throw std::runtime_error("the " + name_ + " ended before its first line");
      }
      first_line_ += c;
    }
  }

  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& first_line() const { return first_line_; }

  // From now on a thread hands each further line (without its '\n') to `on_line`, under lock(),
  // and calls `on_end` once the output ends. Call at most once.
  void start(LineHandler on_line, std::function<void()> on_end = {}) {
    on_line_ = std::move(on_line);
    on_end_ = std::move(on_end);
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      pollfd p{output_, POLLIN, 0};
      while (poll(&p, 1, -1) >= 0) {
        std::lock_guard lock(mutex_);
        if (!drain()) return;
      }
    });
  }

  // The lock the line handlers run under; hold it to call drain() or to wait on their results.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Hands over every complete line the server has written so far (the caller holds lock());
  // false at the end of its output.
  bool drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(output_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (on_end_) on_end_();
        return false;
      }
      if (n < 0) return true;  // nothing more for now
      pending_.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
        on_line_(std::string_view(pending_.data(), nl));
      }
    }
  }

  // Sends one line to the server's input.
  void write_line(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) throw std::invalid_argument(name_ + ": a line break in a command");
    const std::string line = std::string(text) + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(input_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(name_ + ": cannot send a command");
      done += static_cast<size_t>(n);
    }
  }

 private:
  void stop() {
    close(input_);  // the server ends at the end of its input
    int status = 0;
    waitpid(pid_, &status, 0);
    if (reader_.joinable()) reader_.join();
    close(output_);
  }

  std::string name_;
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string first_line_;
  std::mutex mutex_;
  std::string pending_;
  LineHandler on_line_;
  std::function<void()> on_end_;
  std::thread reader_;
};

}  // namespace tessary::testing
