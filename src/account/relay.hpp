#pragma once
// Sign-in through the browser: the relay start page, the redemption of the relay token the
// account site hands back, and the tessary:// callback that completes it.
#include <optional>
#include <string>
#include <string_view>

#include "src/account/token_store.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

// TESSARY_ACCOUNT_URL exactly as set (when valid Unicode), else the built-in account address.
std::string account_base_url();

// The account site's redeem answer.
struct RelayUser {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::string created_at;
};
struct RelayRedeemValue {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  RelayUser user;
  std::string supabase_url;
  std::string supabase_publishable_key;
};
struct RelayApiError {
  std::string code;
  std::string message;
};
struct RelayApiEnvelope {
  bool ok = false;
  std::optional<RelayRedeemValue> value;
  std::optional<RelayApiError> error;
};

// The strict reader of the envelope; errors name position and kind only.
Result<RelayApiEnvelope> read_relay_envelope(std::string_view body);
// The record a redemption stores: every field filled, provider "relay".
OAuthTokens tokens_from_relay(const RelayRedeemValue& value);
// One POST to <account>/api/auth/relay/redeem; the error texts of the command.
Task<Result<RelayRedeemValue>> redeem_relay_token(std::string token);

// The relay token of the first sign-in callback among a deep-link payload's URLs, when it has
// a non-empty one; none for anything else.
std::optional<std::string> relay_token_from_deep_link(const json& payload);

// Command start_relay {redirectAfter?}: opens the account site's relay start page; the page to
// show after sign-in defaults to "/".
struct StartRelayArgs {
  std::optional<std::string> redirect_after;
  static constexpr auto fields() {
    return std::tuple{optional_arg<ArgKind::Text>("redirectAfter", &StartRelayArgs::redirect_after)};
  }
};
Task<Outcome> start_relay(App& app, StartRelayArgs args);
// Command complete_relay {token}: redeems the relay token and signs in.
struct CompleteRelayArgs {
  std::string token;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("token", &CompleteRelayArgs::token)}; }
};
Task<Outcome> complete_relay(App& app, CompleteRelayArgs args);

// The deep-link service's listener (main thread): starts deep_link_sign_in for a callback while
// a relay sign-in started here is pending.
void handle_deep_link(App& app, const json& payload);
Task<void> deep_link_sign_in(App& app, std::string token);

}  // namespace tessary
