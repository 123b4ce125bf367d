#pragma once
// The stored session across restarts: restore at start-up and the refresh before expiry.
#include <string>

#include "src/account/token_store.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"

namespace tessary {

inline constexpr std::chrono::seconds kRefreshLoopPeriod{60};
inline constexpr std::int64_t kRefreshThreshold = 300;       // seconds left
inline constexpr std::int64_t kDefaultTokenLifetime = 3600;  // seconds

struct RefreshError {
  enum class Kind {
    Unreachable,  // no configuration, no answer from the service, or one asking to try later
    Refused,      // the service answered, and its answer cannot be used
    NotStored,    // the new pair could not be stored
    Superseded,   // the stored record changed meanwhile; the result was dropped
  };
  Kind kind;
  std::string text;  // the texts of the refresh, never token text
};

// Exchanges the record's refresh token for a new pair and stores it, one refresh at a time
// process-wide. Nothing is sent unless the stored record holds the record's refresh token, and
// the result is stored only while it still does and no sign-in or sign-out took effect meanwhile
// (Superseded otherwise). Touches neither the session nor the sign-in status.
Task<Result<OAuthTokens, RefreshError>> refresh_tokens(App& app, OAuthTokens tokens);

// Tasks started by setup.
Task<void> restore_session(App& app);
Task<void> token_refresh_loop(App& app);
// One pass of the loop, after its wait.
Task<void> refresh_pass(App& app);

}  // namespace tessary
