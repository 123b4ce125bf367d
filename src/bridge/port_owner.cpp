#include "src/bridge/port_owner.hpp"

#include <chrono>
#include <string>

#include "src/base/posix.hpp"

namespace tessary {

PortOwner port_owner(std::span<const platform::ListeningSocket> listeners, std::uint32_t uid) {
  if (listeners.empty()) return PortOwner::None;
  for (const auto& socket : listeners)
    if (socket.uid != uid) return PortOwner::Other;
  return PortOwner::Self;
}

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

Task<Outcome> bridge_port_owner(App&, PortArgs args) {
  const std::uint16_t port = args.port;
  auto listeners = platform::loopback_listeners(port);
  if (!listeners) co_return err("Cannot check who listens on port " + std::to_string(port) + ": " + listeners.error());
  switch (port_owner(*listeners, posix::effective_user())) {
    case PortOwner::Self: co_return ordered_json("self");
    case PortOwner::Other: co_return ordered_json("other");
    case PortOwner::None: break;
  }
  co_return ordered_json("none");
}

}  // namespace tessary
