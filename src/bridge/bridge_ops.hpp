#pragma once
// Bridge children, one per port.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/process.hpp"
#include "src/base/async_lock.hpp"
#include "src/channel/app.hpp"
#include "src/channel/args.hpp"

namespace tessary {

// The arguments of the commands about one bridge port.
struct PortArgs {
  std::uint16_t port = 0;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::U16>("port", &PortArgs::port)}; }
};

// Dropping a record closes its pidfd; the process goes on running and its reaper still collects it.
using BridgeChild = platform::ChildProcess;

struct BridgeOpsState : Managed<std::map<std::uint16_t, BridgeChild>> {
  BridgeOpsState() : Managed({}) {}

  // Held by a restart of the port from taking the earlier child until the new one is registered,
  // so two overlapping restarts cannot leave a child nobody tracks.
  AsyncLock& restart_lock(std::uint16_t port) {
    std::lock_guard lock(locks_mutex_);
    auto& slot = restart_locks_[port];
    if (!slot) slot = std::make_unique<AsyncLock>();
    return *slot;
  }

 private:
  std::mutex locks_mutex_;
  std::map<std::uint16_t, std::unique_ptr<AsyncLock>> restart_locks_;
};

}  // namespace tessary
