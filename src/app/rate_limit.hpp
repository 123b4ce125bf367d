#pragma once
// The per-command rate limit: at most 10 accepted calls of one command in any sliding second.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.hpp"
#include "src/channel/app.hpp"

namespace tessary {

// For each command name, the monotonic instants of its accepted calls, in recording order.
struct RateLimitState
    : Managed<std::map<std::string, std::vector<std::chrono::steady_clock::time_point>, std::less<>>> {
  RateLimitState() : Managed({}) {}
};

inline constexpr size_t kRateLimit = 10;
inline constexpr std::chrono::seconds kRateWindow{1};

// Admit or refuse one call of `command`.
Status<> check_rate_limit(RateLimitState& state, std::string_view command);
Status<> check_rate_limit(RateLimitState& state, std::string_view command, std::chrono::steady_clock::time_point now);

// The admission step of a rate-limited command row: the application's RateLimitState decides.
Status<> admit_within_rate_limit(App& app, std::string_view command);

}  // namespace tessary
