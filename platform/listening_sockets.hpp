#pragma once
// Who listens on a local TCP port: the kernel's socket tables (/proc/net/tcp and tcp6) name each
// socket's owner account and inode. A service on loopback is only trusted with a secret once it
// is known to be ours.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "src/base/result.hpp"

namespace tessary::platform {

struct ListeningSocket {
  std::array<std::uint8_t, 16> address{};  // IPv6 bytes; an IPv4 address as ::ffff:a.b.c.d
  std::uint16_t port = 0;
  std::uint32_t uid = 0;    // the owner account, as this process's user namespace sees it
  std::uint64_t inode = 0;  // the socket's inode, as /proc/<pid>/fd names it: socket:[inode]

  bool operator==(const ListeningSocket&) const = default;
};

// The listening sockets in the text of /proc/net/tcp (`ipv6` false) or /proc/net/tcp6 (true), in
// table order. The heading, rows in any other state and lines that do not read as a row are
// skipped. Addresses are read as the kernel prints them, in this machine's byte order.
std::vector<ListeningSocket> parse_listening_sockets(std::string_view table, bool ipv6);

// Whether a connection to 127.0.0.1 or ::1 can land on a socket listening on `address`: the
// loopback addresses (127.0.0.0/8, ::1) and the wildcards (0.0.0.0, ::), also IPv4-mapped.
bool reaches_loopback(const std::array<std::uint8_t, 16>& address);

// The listening sockets on `port` that connections to localhost can land on, read from this
// process's network namespace. A system without IPv6 has no tcp6 table, which reads as empty;
// any other failure to read a table is an error text.
Result<std::vector<ListeningSocket>> loopback_listeners(std::uint16_t port);

// The inodes of the sockets open in a process or in any process it started, directly or not (a
// program may be a script that starts the real one). An error text when the process's own
// descriptor folder cannot be read (it has ended, or is not ours to look at).
Result<std::set<std::uint64_t>> socket_inodes(pid_t pid);

}  // namespace tessary::platform
