#pragma once
// A real forward proxy for the tests: Debian's tinyproxy on a loopback port, with a throwaway
// configuration and log. It runs in a mount namespace of its own whose /etc/hosts names the
// fault server's hosts ("dl." and "other." under the product domain): unlike libcurl, tinyproxy
// resolves names through the system, which knows no *.localhost names. That takes root.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "build_settings.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tessary::testing {

class ForwardProxy {
 public:
  // Whether this machine can run it; else the reason.
  static std::optional<std::string> unavailable() {
    if (geteuid() != 0) return "the forward proxy needs root (a mount namespace for its /etc/hosts)";
    if (!std::filesystem::exists("/usr/bin/tinyproxy")) return "tinyproxy is not installed";
    return std::nullopt;
  }

  // `refuse_connect`: CONNECT is allowed to port 1 only, so every tunnel is refused.
  explicit ForwardProxy(bool refuse_connect = false) {
    port_ = unused_loopback_port();
    write_file(dir_ / "hosts", "127.0.0.1 localhost\n127.0.0.1 dl." TESSARY_PRODUCT_DOMAIN
                               "\n127.0.0.1 other." TESSARY_PRODUCT_DOMAIN "\n");
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                       "LogLevel Connect\nLogFile \"" +
                       (dir_ / "log").string() + "\"\n";
    if (refuse_connect) conf += "ConnectPort 1\n";
    write_file(dir_ / "conf", conf);
    const std::string argv_s[] = {"/usr/bin/unshare",
                                  "-m",
                                  "/bin/sh",
                                  "-c",
                                  "mount --bind \"$1\" /etc/hosts && exec /usr/bin/tinyproxy -d -c \"$2\"",
                                  "sh",
                                  (dir_ / "hosts").string(),
                                  (dir_ / "conf").string()};
    char* argv[std::size(argv_s) + 1] = {};
    for (size_t i = 0; i < std::size(argv_s); ++i) argv[i] = const_cast<char*>(argv_s[i].c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start tinyproxy");
    // Ready once it takes connections; a start that fails ends the child.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loopback_port_accepts(port_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("tinyproxy ended: " + read_file(dir_ / "out") + read_file(dir_ / "log"));
      }
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("tinyproxy never listened");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~ForwardProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // tinyproxy's log: one "Request (file descriptor N): <request line>" per request it took.
  std::string log() const { return read_file(dir_ / "log"); }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tessary::testing
