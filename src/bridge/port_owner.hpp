#pragma once
// Whose service listens on a local bridge port. The page sends the session's token and typed
// provider keys to loopback bridges in the clear; another account of this machine can listen on
// such a port as easily as our own bridge, so those go only to a listener of our own account.
#include <cstdint>
#include <span>

#include "platform/listening_sockets.hpp"
#include "platform/process.hpp"
#include "src/bridge/bridge_ops.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

enum class PortOwner {
  None,   // nothing listens where localhost connections land
  Self,   // every such listener belongs to `uid`
  Other,  // at least one belongs to another account
};

// The owner of the listeners that connections to localhost at a port can land on.
PortOwner port_owner(std::span<const platform::ListeningSocket> listeners, std::uint32_t uid);

// Whether the process, or one it started, holds every listener that localhost connections to
// `port` can land on (and there is one): a service of another process on the port, even of our
// own account, is not the child we started.
bool child_owns_port(const platform::ChildProcess& child, std::uint16_t port);

// Command bridge_port_owner {port}: "self", "other" or "none" for the port's loopback listeners,
// or an error text when the system's socket tables cannot be read.
Task<Outcome> bridge_port_owner(App& app, PortArgs args);

}  // namespace tessary
