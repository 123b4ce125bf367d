#pragma once
// The launcher's command table and the events it sends the page.
#include <span>
#include <string_view>

#include "src/app/rate_limit.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

// The launcher's commands. A command appears here once its body exists.
std::span<const CommandSpec> launcher_commands();

// The names of the events the launcher sends the page, each emitted by the subsystem that names it.
std::span<const std::string_view> launcher_events();

}  // namespace tessary
