#pragma once
// restart_bridge: starts the local bridge for a port, or replaces the child an earlier call
// started there, with its output appended to the port's log, and waits for its health.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "src/bridge/bridge_ops.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

inline constexpr std::uint16_t kBridgePortFirst = 5000;
inline constexpr std::uint16_t kBridgePortLast = 9999;

// How long the health wait tries: each request at most `request`, `pause` after a failed one,
// no new request once `total` has passed since the first.
struct BridgeHealthBudget {
  std::chrono::milliseconds request{2000};
  std::chrono::milliseconds pause{500};
  std::chrono::milliseconds total{12000};
};

// The bridge program. TESSARY_BRIDGE_BIN, when set, alone decides; then Tessary.Bridge in the
// helper folder (libexec/tessary-launcher of an installed launcher); then
// resources/bridge/Tessary.Bridge under the resource folder; development builds also look in the
// bridge's own build outputs. A path counts when it exists at all, a folder included.
Result<std::filesystem::path> resolve_bridge_binary(const std::optional<std::filesystem::path>& resource_dir,
                                                    const std::optional<std::filesystem::path>& helper_dir);

// Removes and returns the port's record.
std::optional<BridgeChild> take_bridge_child(BridgeOpsState& state, std::uint16_t port);
// Stores the record; an older one for the port is dropped while its process goes on running.
void register_bridge_child(BridgeOpsState& state, std::uint16_t port, BridgeChild child);
// Kills the child and waits, without holding a thread, until it has ended.
Task<void> stop_bridge_child(BridgeChild child);
// True once GET http://localhost:<port>/api/health answers 2xx while the port's registered child
// (started by this restart or a later one) runs and holds every listener of the port; false when
// the budget runs out or that child has ended. Another service on the port (one that kept the
// child from listening) answering in its place is no healthy bridge. Never through a proxy: the
// request stays on this machine.
Task<bool> wait_for_bridge_health(std::uint16_t port, BridgeOpsState& state, BridgeHealthBudget budget = {});

// Command restart_bridge {port}: answers {spawned, healthy, message} or an error text.
Task<Outcome> restart_bridge(App& app, PortArgs args);
// Its body with the health budget given.
Task<Outcome> restart_bridge_on_port(App& app, std::uint16_t port, BridgeHealthBudget budget);

}  // namespace tessary
