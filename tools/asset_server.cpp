// Serves the embedded front end over HTTP on loopback with the release content security policy,
// exactly as the launcher's web view receives it. Used by the browser tests and the benchmark.
// Usage: tessary-asset-server [--port N]   (prints "http://127.0.0.1:<port>/" once listening)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "config/app_config.hpp"
#include "src/app/assets.hpp"

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE, and any error or zero return just stops sending.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void serve(int fd, const tessary::AppConfig& config) {
  std::string request;
  char buf[4096];
  // Reads only the request head, up to the blank line or 64 KiB. Any body is ignored, and a peer
  // that closes early leaves what has arrived so far.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  // The method and target are the first two space-separated words of the request; without two
  // spaces the answer is 400.
  const size_t sp1 = request.find(' ');
  const size_t sp2 = request.find(' ', sp1 + 1);
  std::string response;
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    response = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else {
    const std::string method = request.substr(0, sp1);
    const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    // The release policy, whatever kind of build this is: the browser tests check it.
    const tessary::AssetResponse answer =
        tessary::serve_asset(tessary::embedded_assets(), target, [&config](std::span<const std::string_view> hashes) {
          return tessary::build_content_security_policy(config.policy, false, hashes);
        });
    // Any status other than 200 and 404 is sent as 500.
    const char* status = answer.status == 200   ? "200 OK"
                         : answer.status == 404 ? "404 Not Found"
                                                : "500 Internal Server Error";
    response = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(answer.mime) +
               "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nCache-Control: no-store\r\n";
    if (!answer.policy.empty()) response += "Content-Security-Policy: " + answer.policy + "\r\n";
    response += "Connection: close\r\n\r\n";
    // A HEAD answer keeps the Content-Length of the body that it leaves out.
    if (method != "HEAD") response += answer.body;
  }
  send_all(fd, response);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  const tessary::AppConfig config = tessary::build_app_config();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::cerr << "tessary-asset-server: cannot listen: " << std::strerror(errno) << "\n";
    return 1;
  }
  // Port 0, the default when --port is missing, lets the system pick a free port, and getsockname
  // then reads the port actually bound.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // std::endl flushes, so a process reading this output sees the address as soon as the socket
  // listens.
  std::cout << "http://127.0.0.1:" << ntohs(addr.sin_port) << "/" << std::endl;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Each connection gets its own detached thread. config is shared by reference and stays alive
    // because main never returns.
    std::thread(serve, fd, std::cref(config)).detach();
  }
}
