#pragma once
// The account server (tests/support/account_server.cpp) as a child of the test: the account site
// and its authentication service over HTTPS with the test PKI. Link the test with the
// `account_server_fixture` CMake target.
//
//   AccountServer server({.lifetime = 3600, .email = "ada@example.com", .apikey = "pk-test"});
//   server.base_url()                  // https://account.<product domain>:<port>
//   server.auth_url()                  // base_url() + "/auth-service"
//   server.add_relay_token("t")        // POST /api/auth/relay/redeem {"token":"t"} works once
//   server.add_refresh_token("r")      // a live session whose refresh token is "r"
//   server.canned(503, "{}")           // a base URL under which everything answers 503 "{}"
//   server.gated("g", server.base_url())  // the same base, each request held until open_gate("g")
//   server.dropping()                  // a base URL whose requests are read and left unanswered
//   server.requests()                  // {method, target, apikey, content_type, body}, oldest first
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "support/base64url.hpp"
#include "support/fault_server.hpp"

extern char** environ;

namespace tessary::testing {

struct AccountServerOptions {
  std::int64_t lifetime = 3600;  // seconds an access token lives
  std::string email = "ada@example.com";
  std::string apikey = "pk-test";
};

class AccountServer {
 public:
  using Options = AccountServerOptions;

  struct Request {
    std::string method, target, apikey, content_type, body;  // a missing header is empty
  };

  explicit AccountServer(Options options = {}) {
    const auto& pki = test_pki_dir();
    setenv("SSL_CERT_FILE", (pki / "ca.pem").c_str(), 1);
    const std::vector<std::string> args = {TESSARY_ACCOUNT_SERVER, "--pki", pki.string(), "--domain",
                                           TESSARY_PRODUCT_DOMAIN, "--lifetime", std::to_string(options.lifetime),
                                           "--email", options.email, "--apikey", options.apikey};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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
      throw std::runtime_error("cannot start the account server");
    }
    std::string line;
    for (char c; line.empty() || line.back() != '\n';) {
      if (read(output_, &c, 1) != 1) throw std::runtime_error("the account server ended before naming its port");
      line += c;
    }
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "PORT %u", &port) != 1) throw std::runtime_error("account server: " + line);
    base_url_ = "https://account." TESSARY_PRODUCT_DOMAIN ":" + std::to_string(port);
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      pollfd p{output_, POLLIN, 0};
      while (poll(&p, 1, -1) >= 0) {
        std::lock_guard lock(mutex_);
        if (!drain()) return;
      }
    });
  }

  ~AccountServer() {
    close(input_);  // the server ends at the end of its input
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
    close(output_);
  }
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  const std::string& base_url() const { return base_url_; }
  std::string auth_url() const { return base_url_ + "/auth-service"; }

  // A base URL under which every request answers `status` with `body` (application/json).
  std::string canned(int status, std::string_view body) const {
    return base_url_ + "/canned/" + std::to_string(status) + "/" + base64url(body);
  }
  // `base` (one of this server's base URLs) with each request held until open_gate(name).
  std::string gated(std::string_view name, std::string_view base) const {
    if (!base.starts_with(base_url_)) throw std::invalid_argument("gated: not a base URL of this server");
    return base_url_ + "/gate/" + std::string(name) + std::string(base.substr(base_url_.size()));
  }
  // A base URL whose requests are read, then the connection is closed without an answer.
  std::string dropping() const { return base_url_ + "/drop"; }

  void add_relay_token(std::string_view token) { command("RELAY", token); }
  void add_refresh_token(std::string_view token) { command("SESSION", token); }
  void open_gate(std::string_view name) { command("OPEN", name); }

  // Every request read so far, oldest first. A request shows here before its answer is sent, and
  // every request whose answer (or dropped connection) the test has seen shows here.
  std::vector<Request> requests() {
    command("SYNC", "-");
    std::lock_guard lock(mutex_);
    drain();
    return requests_;
  }

 private:
  static std::string unescape(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '\\' || i + 1 == in.size()) {
        out += in[i];
        continue;
      }
      const char c = in[++i];
      if (c == 't') out += '\t';
      else if (c == 'n') out += '\n';
      else if (c == 'r') out += '\r';
      else if (c == 'x' && i + 2 < in.size()) {
        out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else out += c;
    }
    return out;
  }

  // Sends one command line and waits for its acknowledgement.
  void command(std::string_view word, std::string_view arg) {
    if (arg.find('\n') != std::string_view::npos) throw std::invalid_argument("account server: a line break in a command");
    const std::string line = std::string(word) + " " + std::string(arg) + "\n";
    std::unique_lock lock(mutex_);
    const auto want = ++sent_;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(input_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("account server: cannot send a command");
      done += static_cast<size_t>(n);
    }
    acked_changed_.wait(lock, [&] { return acked_ >= want || ended_; });
    if (acked_ < want) throw std::runtime_error("account server: ended before answering a command");
  }

  // Reads what the server has written (the caller holds the mutex); false at its end.
  bool drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(output_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ended_ = true;
        acked_changed_.notify_all();
        return false;
      }
      if (n < 0) return true;  // nothing more for now
      pending_.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
        const std::string_view line(pending_.data(), nl);
        if (line.starts_with("ACK ") || line.starts_with("ERR ")) {
          ++acked_;
          acked_changed_.notify_all();
        } else if (line.starts_with("REQ ")) {
          std::vector<std::string> fields;
          std::string_view rest = line.substr(4);
          for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1)) {
            fields.push_back(unescape(rest.substr(0, tab)));
          }
          fields.push_back(unescape(rest));
          fields.resize(5);
          requests_.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
      }
    }
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string base_url_;
  std::mutex mutex_;
  std::condition_variable acked_changed_;
  std::uint64_t sent_ = 0, acked_ = 0;
  bool ended_ = false;
  std::string pending_;
  std::vector<Request> requests_;
  std::thread reader_;
};

}  // namespace tessary::testing
