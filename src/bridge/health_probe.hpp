#pragma once
// tessary_health_probe: whether anything accepts TCP connections on a local port.
#include <chrono>
#include <cstdint>

#include "src/bridge/bridge_ops.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

struct ProbeResult {
  bool reachable = false;
  std::uint32_t latency_ms = 0;  // from just before the attempt to its end; saturates
};

// One connection attempt to 127.0.0.1:<port>, closed at once when it succeeds. A refusal, any
// other error and the time-out are all "not reachable". Waits on the task's executor without
// blocking a thread.
Task<ProbeResult> probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout);

// Command tessary_health_probe {port}: {reachable, latencyMs} within 200 ms.
Task<Outcome> tessary_health_probe(App& app, PortArgs args);

}  // namespace tessary
