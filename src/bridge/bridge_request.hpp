#pragma once
// bridge_request: every request the page makes to a local bridge, sent by the core instead of the
// web view. Any account can listen on a loopback port, and the web view keeps connections alive
// and picks its own: a stop that reached a stranger reads as done, a stranger's runs as the user's,
// a secret as sent. So the core opens a connection for each request and, on loopback, has the
// kernel name the owner of the socket that accepted it before the first byte goes out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/channel/dispatcher.hpp"
#include "src/net/url.hpp"

namespace tessary {

// The most of an answer that is read: the page's own limit for its bridge reads.
inline constexpr std::size_t kMaxBridgeAnswer = 8 * 1024 * 1024;
// The longest time limit a request may ask for. Without one, a request ends only when the bridge
// has sent nothing for the HTTP client's stall limit: a change may take as long as it needs.
inline constexpr std::chrono::milliseconds kLongestBridgeLimit{10 * 60 * 1000};
// How many requests may wait or run at once. The page's own traffic (every product's runs, the
// journeys, the AI settings and a change or two) stays far below; past it a page that has gone
// wrong is refused instead of piling up threads and connections.
inline constexpr std::size_t kMaxBridgeRequests = 64;

// Where a bridge request may go: plain http to localhost, 127.0.0.1 or [::1] (any port), proven ours per
// connection; or https to the build's own bridge address (`configured_base`, when it is https),
// whose certificate speaks for it. Only paths under /api/ai/, no user name or password. The
// parsed URL, or the refusal's text.
struct BridgeTarget {
  Url url;
  bool loopback = false;
};
Result<BridgeTarget> bridge_target(std::string_view url, std::string_view configured_base);

// Command bridge_request {url, method, headers?, body?, timeoutMs?}. `headers` names only what a
// bridge client sends (Content-Type, Authorization, Accept): the core alone frames the request, so
// its length, host and connection are not the page's to say. The answer is a value in every
// case but a refused request: {outcome: "answered", status, body} with the body as text;
// {outcome: "too-large", status} past 8 MiB; "not-ours" when the accepting socket belongs to
// another account; "unchecked" when its owner could not be found; "unreachable" when nothing
// answered; "timed-out" once `timeoutMs` (counted from the call) ran out; "redirected" for a
// redirect, which is not followed. Nothing is sent in the "not-ours" and "unchecked" cases, nor
// when the time ran out before the request could start.
struct BridgeRequestArgs {
  std::string url;
  std::string method;
  json headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("url", &BridgeRequestArgs::url),
                      arg<ArgKind::Text>("method", &BridgeRequestArgs::method),
                      optional_arg<ArgKind::Any>("headers", &BridgeRequestArgs::headers),
                      optional_arg<ArgKind::Text>("body", &BridgeRequestArgs::body),
                      optional_arg<ArgKind::Count>("timeoutMs", &BridgeRequestArgs::timeout_ms)};
  }
};
Task<Outcome> bridge_request(App& app, BridgeRequestArgs args);

}  // namespace tessary
