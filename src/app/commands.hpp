#pragma once
// The launcher's command table.
#include <span>

#include "src/app/dispatcher.hpp"
#include "src/app/rate_limit.hpp"

namespace tessary {

// The launcher's commands. A command appears here once its body exists.
std::span<const CommandSpec> launcher_commands();

}  // namespace tessary
