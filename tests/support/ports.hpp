#pragma once
// Loopback ports for tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace tessary::testing {

// A port nobody uses right now on any address: the system's pick for a socket bound to every
// address, then closed. Bound to both IPv4 and IPv6 where the machine has IPv6: picked on
// 127.0.0.1 alone, a port could still be taken on ::1 (a connection's own end there), and a test
// listening on ::1 failed.
inline std::uint16_t unused_loopback_port() {
  sockaddr_in6 any6{};  // every IPv6 address, and with IPV6_V6ONLY off every IPv4 one too
  any6.sin6_family = AF_INET6;
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ipv6 = s >= 0;
  if (!ipv6) s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int both = 0;
  if (ipv6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
  auto* address = ipv6 ? reinterpret_cast<sockaddr*>(&any6) : reinterpret_cast<sockaddr*>(&any4);
  socklen_t len = ipv6 ? sizeof any6 : sizeof any4;
  const bool ok = s >= 0 && bind(s, address, len) == 0 && getsockname(s, address, &len) == 0;
  if (s >= 0) close(s);
  if (!ok) throw std::runtime_error("no free loopback port");
  return ntohs(ipv6 ? any6.sin6_port : any4.sin_port);
}

// Whether something listens on the loopback port.
inline bool loopback_port_accepts(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace tessary::testing
