#include "src/app/rate_limit.hpp"

#include <algorithm>

namespace tessary {

Status<> check_rate_limit(RateLimitState& state, std::string_view command) {
  // The clock is read before the lock: a caller that waited may record an earlier instant than
  // the one before it, which is fine since each instant is judged on its own.
  return check_rate_limit(state, command, std::chrono::steady_clock::now());
}

Status<> check_rate_limit(RateLimitState& state, std::string_view command, std::chrono::steady_clock::time_point now) {
  const bool admitted = state.with([&](auto& calls) {
    auto it = calls.find(command);
    if (it == calls.end())
      it = calls.emplace(std::string(command), std::vector<std::chrono::steady_clock::time_point>{}).first;
    auto& instants = it->second;
    // An instant later than now has age 0 and stays.
    std::erase_if(instants, [&](auto t) { return now > t && now - t >= kRateWindow; });
    if (instants.size() >= kRateLimit) return false;
    instants.push_back(now);
    return true;
  });
  if (admitted) return ok_unit;
  std::string text = "rate-limited: max ";
  text.append(std::to_string(kRateLimit)).append(" calls/sec for `").append(command).append("`");
  return err(std::move(text));
}

Status<> admit_within_rate_limit(App& app, std::string_view command) {
  return check_rate_limit(app.state<RateLimitState>(), command);
}

}  // namespace tessary
