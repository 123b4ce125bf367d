#pragma once
// The command table and the per-command rate limit.
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app.hpp"
#include "src/dispatcher.hpp"
#include "src/result.hpp"

namespace tessary {

// For each command name, the monotonic instants of its accepted calls, in recording order.
struct RateLimitState : Managed<std::map<std::string, std::vector<std::chrono::steady_clock::time_point>, std::less<>>> {
  RateLimitState() : Managed({}) {}
};

inline constexpr size_t kRateLimit = 10;
inline constexpr std::chrono::seconds kRateWindow{1};

// Admit or refuse one call of `command`: at most 10 accepted calls in any sliding second.
Status<> check_rate_limit(RateLimitState& state, std::string_view command);
Status<> check_rate_limit(RateLimitState& state, std::string_view command,
                          std::chrono::steady_clock::time_point now);

// The launcher's commands. A command appears here once its body exists.
std::span<const CommandSpec> launcher_commands();

}  // namespace tessary
