#pragma once
// bridge_request: the page's requests that carry the session's token or a typed provider key, sent
// by the core instead of the web view. The web view keeps connections alive and picks its own; a
// secret must go down a connection whose far end is known to be ours, so the core opens one for
// each request and, on loopback, has the kernel name the owner of the socket that accepted it
// before the first byte goes out.
#include <optional>
#include <string>
#include <string_view>

#include "src/channel/dispatcher.hpp"
#include "src/net/url.hpp"

namespace tessary {

// The most of an answer that is read, and how long a whole request may take: the page's own
// limits for its bridge reads.
inline constexpr std::size_t kMaxBridgeAnswer = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kBridgeRequestLimit{15};

// Where a secret may go: plain http to localhost, 127.0.0.1 or [::1] (any port), proven ours per
// connection; or https to the build's own bridge address (`configured_base`, when it is https),
// whose certificate speaks for it. Only paths under /api/ai/, no user name or password. The
// parsed URL, or the refusal's text.
struct BridgeTarget {
  Url url;
  bool loopback = false;
};
Result<BridgeTarget> bridge_target(std::string_view url, std::string_view configured_base);

// Command bridge_request {url, method, headers?, body?}. The answer is a value in every case but
// a refused request: {outcome: "answered", status, body} with the body as text;
// {outcome: "too-large", status} past 8 MiB; "not-ours" when the accepting socket belongs to
// another account; "unchecked" when its owner could not be found; "unreachable" when nothing
// answered; "timed-out" after 15 seconds; "redirected" for a redirect, which is not followed.
// Nothing is sent in the "not-ours" and "unchecked" cases.
struct BridgeRequestArgs {
  std::string url;
  std::string method;
  json headers;
  std::optional<std::string> body;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("url", &BridgeRequestArgs::url),
                      arg<ArgKind::Text>("method", &BridgeRequestArgs::method),
                      optional_arg<ArgKind::Any>("headers", &BridgeRequestArgs::headers),
                      optional_arg<ArgKind::Text>("body", &BridgeRequestArgs::body)};
  }
};
Task<Outcome> bridge_request(App& app, BridgeRequestArgs args);

}  // namespace tessary
