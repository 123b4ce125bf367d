#pragma once
// The launcher's command table.
#include <span>

#include "src/app/rate_limit.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

// The launcher's commands. A command appears here once its body exists.
std::span<const CommandSpec> launcher_commands();

}  // namespace tessary
