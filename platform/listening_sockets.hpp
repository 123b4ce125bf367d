#pragma once
// The kernel's TCP socket tables (/proc/net/tcp and tcp6) name each socket's ends, state, owner
// account and inode: who listens on a local port, and who holds the far end of a connection made
// on this machine. A service on loopback is only trusted with a secret once it is known to be ours.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "src/base/posix/system.hpp"
#include "src/base/result.hpp"

namespace tessary::platform {

struct ListeningSocket {
  std::array<std::uint8_t, 16> address{};  // IPv6 bytes; an IPv4 address as ::ffff:a.b.c.d
  std::uint16_t port = 0;
  std::uint32_t uid = 0;    // the owner account, as this process's user namespace sees it
  std::uint64_t inode = 0;  // the socket's inode, as /proc/<pid>/fd names it: socket:[inode]

  bool operator==(const ListeningSocket&) const = default;
};

// One end of a TCP connection. IPv6 bytes; an IPv4 address as ::ffff:a.b.c.d.
struct SocketEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  bool operator==(const SocketEnd&) const = default;
};

// One row of a socket table.
struct SocketRow {
  SocketEnd local, remote;
  unsigned state = 0;  // the kernel's TCP state: 0x01 established, 0x03 connecting, 0x0A listening...
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;

  bool operator==(const SocketRow&) const = default;
};

// The rows in the text of /proc/net/tcp (`ipv6` false) or /proc/net/tcp6 (true), in table order.
// The heading and lines that do not read as a row are skipped.
std::vector<SocketRow> parse_socket_rows(std::string_view table, bool ipv6);

// An address as text ("127.0.0.1", "::1", "::ffff:127.0.0.1") in the tables' form; none when it
// is neither.
std::optional<std::array<std::uint8_t, 16>> parse_ip_address(std::string_view text);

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

// The owner account of the socket at the far end of a TCP connection made on this machine: the row
// whose local end is the connection's remote end and whose remote end is its local end, while it
// connects or is established (an accepted connection not yet taken by its program is listed with
// the listener's owner). None when no such row is listed; an error text when a table cannot be
// read. A socket's far end can only be looked up where both ends are in this network namespace.
Result<std::optional<std::uint32_t>> connection_peer_owner(const SocketEnd& local, const SocketEnd& remote);

// The inodes of the sockets open in a process or in any process it started, directly or not (a
// program may be a script that starts the real one). An error text when the process's own
// descriptor folder cannot be read (it has ended, or is not ours to look at).
Result<std::set<std::uint64_t>> socket_inodes(posix::ProcessId pid);

}  // namespace tessary::platform
