#include "src/bridge/port_owner.hpp"

#include <chrono>
#include <thread>

#include "platform/listening_sockets.hpp"

namespace tessary {

namespace {

// 127.0.0.0/8 (also IPv4-mapped) or ::1; not the wildcards, which no connection ends at.
bool is_loopback_address(const std::array<std::uint8_t, 16>& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  if (a[10] == 0xFF && a[11] == 0xFF) return a[12] == 127;
  for (int i = 10; i < 15; ++i)
    if (a[i] != 0) return false;
  return a[15] == 1;
}

}  // namespace

bool child_owns_port(const platform::ChildProcess& child, std::uint16_t port) {
  auto listeners = platform::loopback_listeners(port);
  if (!listeners || listeners->empty()) return false;
  auto inodes = platform::socket_inodes(child.pid);
  // Still running after its descriptors were read: the pid was not another process's meanwhile.
  if (!inodes || child.wait_for_end(std::chrono::milliseconds(0))) return false;
  for (const auto& socket : *listeners)
    if (!inodes->contains(socket.inode)) return false;
  return true;
}

PeerOwner loopback_peer_owner(const ConnectionEnds& ends, std::uint32_t uid) {
  const auto local = platform::parse_ip_address(ends.local_address);
  const auto peer = platform::parse_ip_address(ends.peer_address);
  if (!local || !peer) return PeerOwner::Unknown;
  if (!is_loopback_address(*peer)) return PeerOwner::Other;
  // The accepting side is listed from the connection's first packet on; a machine flooded with
  // connections (SYN cookies) lists it only once it has taken the last packet of the handshake,
  // which may come a moment after our side counts as connected.
  constexpr int kLooks = 20;
  for (int look = 0; look < kLooks; ++look) {
    auto owner = platform::connection_peer_owner({*local, ends.local_port}, {*peer, ends.peer_port});
    if (!owner) return PeerOwner::Unknown;
    if (*owner) return **owner == uid ? PeerOwner::Self : PeerOwner::Other;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return PeerOwner::Unknown;
}

}  // namespace tessary
