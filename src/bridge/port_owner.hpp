#pragma once
// Whose service is on a local bridge port. Another account of this machine can listen on a
// loopback port as easily as our own bridge, so neither a health answer nor a secret is taken
// for our own bridge's without the kernel's word on who holds the socket.
#include <cstdint>

#include "platform/process.hpp"
#include "src/net/http_client.hpp"

namespace tessary {

// Whether the process, or one it started, holds every listener that localhost connections to
// `port` can land on (and there is one): a service of another process on the port, even of our
// own account, is not the child we started.
bool child_owns_port(const platform::ChildProcess& child, std::uint16_t port);

enum class PeerOwner {
  Self,     // the accepting socket belongs to `uid`
  Other,    // to another account, or the far end is not on loopback
  Unknown,  // the socket tables could not be read, or do not list the connection
};

// Whose socket accepted a TCP connection this process made to a loopback address, by its two
// ends: the kernel lists the far end's socket with its owner, found by the ends swapped.
PeerOwner loopback_peer_owner(const ConnectionEnds& ends, std::uint32_t uid);

}  // namespace tessary
