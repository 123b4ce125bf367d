#pragma once
// The fault server (tests/support/fault_server.cpp) as a child of the test, with the throwaway
// PKI it serves. Link the test with the `fault_server_fixture` CMake target.
//
//   FaultServer server;                        // trusts the test CA through SSL_CERT_FILE
//   server.https_url("/bytes/1000?chunk=100")  // https://dl.<product domain>:<port>/bytes/...
//   server.https_url("/echo", "expired")       // served with the expired leaf (chosen by name)
//   server.requests()                          // "https GET /echo expired.<domain>:<port>", ...
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tessary::testing {

// True when the product domain's names reach this machine without DNS (libcurl sends every
// *.localhost name to loopback). The HTTP tests need it; the test build sets it.
inline bool product_domain_is_loopback() {
  const std::string_view domain = TESSARY_PRODUCT_DOMAIN;
  return domain == "localhost" || domain.ends_with(".localhost");
}

// The folder of the test PKI (see tests/support/make-test-pki), made once per test process.
inline const std::filesystem::path& test_pki_dir() {
  static TempDir dir;
  static const bool made = [] {
    const auto run = run_tool({TESSARY_MAKE_TEST_PKI, dir.path().string(), TESSARY_PRODUCT_DOMAIN});
    if (run.exit_code != 0) throw std::runtime_error("make-test-pki failed: " + run.err);
    return true;
  }();
  (void)made;
  return dir.path();
}

// The bytes /bytes/N, /chunked, /no-length and the cut paths send: byte i is i % 251.
inline std::string fault_pattern(std::uint64_t count) {
  std::string s(count, '\0');
  for (std::uint64_t i = 0; i < count; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

class FaultServer {
 public:
  // The certificate served unless the host name's first label asks for another.
  enum class Leaf { Valid, WrongName, Expired, Untrusted };

  explicit FaultServer(Leaf leaf = Leaf::Valid) {
    const auto& pki = test_pki_dir();
    setenv("SSL_CERT_FILE", (pki / "ca.pem").c_str(), 1);
    static constexpr const char* kLeaves[] = {"valid", "wrong-name", "expired", "untrusted"};
    const std::string argv_s[] = {TESSARY_FAULT_SERVER, "--pki", pki.string(), "--leaf",
                                  kLeaves[static_cast<int>(leaf)]};
    char* argv[] = {const_cast<char*>(argv_s[0].c_str()), const_cast<char*>(argv_s[1].c_str()),
                    const_cast<char*>(argv_s[2].c_str()), const_cast<char*>(argv_s[3].c_str()),
                    const_cast<char*>(argv_s[4].c_str()), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (rc != 0) {
      close(input_);
      close(output_);
      throw std::runtime_error("cannot start the fault server");
    }
    // The first line names the ports.
    std::string line;
    for (char c; line.empty() || line.back() != '\n';) {
      if (read(output_, &c, 1) != 1) throw std::runtime_error("the fault server ended before naming its ports");
      line += c;
    }
    unsigned https = 0, http = 0;
    if (std::sscanf(line.c_str(), "PORTS %u %u", &https, &http) != 2) throw std::runtime_error("fault server: " + line);
    https_port_ = static_cast<std::uint16_t>(https);
    http_port_ = static_cast<std::uint16_t>(http);
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      pollfd p{output_, POLLIN, 0};
      while (poll(&p, 1, -1) >= 0) {
        std::lock_guard lock(mutex_);
        if (!drain()) return;
      }
    });
  }

  ~FaultServer() {
    close(input_);  // the server ends at the end of its input
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
    close(output_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::uint16_t https_port() const { return https_port_; }
  std::uint16_t http_port() const { return http_port_; }

  // "<label>.<product domain>"
  static std::string host(std::string_view label = "dl") { return std::string(label) + "." TESSARY_PRODUCT_DOMAIN; }
  std::string https_url(std::string_view target, std::string_view label = "dl") const {
    return "https://" + host(label) + ":" + std::to_string(https_port_) + std::string(target);
  }
  std::string http_url(std::string_view target, std::string_view label = "dl") const {
    return "http://" + host(label) + ":" + std::to_string(http_port_) + std::string(target);
  }

  // Every request read so far, oldest first: "<https|http> <method> <target> <Host header>".
  // A request shows here before its answer is sent.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    drain();
    return requests_;
  }

 private:
  // Reads what the server has written; false at its end.
  bool drain() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(output_, buf, sizeof buf);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      pending_.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
        if (pending_.starts_with("REQ ")) requests_.push_back(pending_.substr(4, nl - 4));
      }
    }
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::uint16_t https_port_ = 0, http_port_ = 0;
  std::mutex mutex_;
  std::string pending_;
  std::vector<std::string> requests_;
  std::thread reader_;
};

}  // namespace tessary::testing
