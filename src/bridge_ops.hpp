#pragma once
// Bridge children, one per port.
#include <sys/types.h>

#include <cstdint>
#include <map>

#include "src/app.hpp"

namespace tessary {

struct BridgeChild {
  pid_t pid = -1;
  int pidfd = -1;
};

struct BridgeOpsState : Managed<std::map<std::uint16_t, BridgeChild>> {
  BridgeOpsState() : Managed({}) {}
};

}  // namespace tessary
