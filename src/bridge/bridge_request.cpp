#include "src/bridge/bridge_request.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "build_settings.hpp"
#include "src/base/posix/system.hpp"
#include "src/bridge/port_owner.hpp"
#include "src/net/body_text.hpp"
#include "src/net/http_client.hpp"

namespace tessary {

namespace {

constexpr std::string_view kDefaultBridgeBase = "http://localhost:5000";
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};
constexpr std::array<std::string_view, 4> kBridgeMethods = {"GET", "POST", "PUT", "DELETE"};

bool same_origin_as(const Url& url, const Url& base) {
  return url.scheme() == base.scheme() && url.host() == base.host() && url.port_or_default() == base.port_or_default();
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The page's headers as the request's, or why they cannot be sent: names are HTTP tokens and
// values hold no line breaks, so nothing can be slipped in after them.
Result<std::vector<std::pair<std::string, std::string>>> request_headers(const json& given) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (given.is_null()) return headers;
  if (!given.is_object()) return err("refused: the headers must be an object of texts");
  for (const auto& [name, value] : given.items()) {
    if (!value.is_string()) return err("refused: the header `" + name + "` is not a text");
    const auto& text = value.get_ref<const std::string&>();
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
      return err("refused: `" + name + "` is not a header name");
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return err("refused: the header `" + name + "` holds a line break");
    headers.emplace_back(name, text);
  }
  return headers;
}

ordered_json outcome(std::string_view kind) { return ordered_json{{"outcome", kind}}; }

// One try of a request on one address. `sent` tells whether its first byte may have gone out:
// a connection that was refused, or whose far end was not proven ours, sent nothing.
struct Attempt {
  Outcome outcome;
  bool sent = false;
};

Attempt attempt_bridge_request(const BridgeTarget& target, const std::string& url, const std::string& method,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::optional<std::string>& body) {
  PeerOwner owner = PeerOwner::Unknown;
  bool checked = false;
  HttpClientOptions options{
      .schemes = HttpSchemes::HttpAndHttps,
      // A bridge has no reason to send a secret on elsewhere.
      .redirect_rule = [](const Url&) -> Status<> { return err("redirect"); },
      .never_proxy = target.loopback,
      .total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kBridgeRequestLimit),
  };
  if (target.loopback) {
    options.connection_check = [&owner, &checked,
                                uid = posix::effective_user()](const ConnectionEnds& ends) -> Status<> {
      checked = true;
      owner = loopback_peer_owner(ends, uid);
      if (owner != PeerOwner::Self) return err("the service is not this account's");
      return ok_unit;
    };
  }
  auto client = build_http_client(std::nullopt, options);
  if (!client) return {err(std::move(client).error()), false};

  std::string answer;
  bool too_large = false;
  HttpSink sink{[&](const HttpResponseHead& head) {
                  too_large = head.content_length && *head.content_length > kMaxBridgeAnswer;
                  return !too_large;
                },
                [&](std::string_view chunk) -> Status<> {
                  if (chunk.size() > kMaxBridgeAnswer - answer.size()) {
                    too_large = true;
                    return err("too large");
                  }
                  answer.append(chunk);
                  return ok_unit;
                }};
  auto head = client->send(HttpRequest{method, url, headers, body}, sink);
  const bool sent = !target.loopback || (checked && owner == PeerOwner::Self);
  if (!head) {
    switch (head.error().kind) {
      case HttpErrorKind::Connection: return {outcome(owner == PeerOwner::Other ? "not-ours" : "unchecked"), false};
      case HttpErrorKind::Timeout: return {outcome("timed-out"), sent};
      case HttpErrorKind::RedirectRule: return {outcome("redirected"), sent};
      case HttpErrorKind::Sink: break;  // too large: the status is known
      default: return {outcome("unreachable"), sent};
    }
  }
  // A refused answer's status is that of the head it was refused on.
  const int status = head ? head->status : 0;
  if (too_large) {
    auto answered = outcome("too-large");
    answered["status"] = status;
    return {answered, true};
  }
  auto answered = outcome("answered");
  answered["status"] = status;
  answered["body"] = utf8_lossy(std::move(answer));
  return {answered, true};
}

// localhost is 127.0.0.1 and ::1, and another account may hold the port on either: each is tried
// in turn until one connection is proven ours, as long as nothing was sent.
Outcome send_bridge_request(const BridgeTarget& target, const std::string& method,
                            std::vector<std::pair<std::string, std::string>> headers,
                            const std::optional<std::string>& body) {
  if (!target.loopback || target.url.host() != "localhost")
    return attempt_bridge_request(target, target.url.href(), method, headers, body).outcome;
  const std::string port = std::to_string(*target.url.port_or_default());
  // The request names the host as the page did, whichever address carries it.
  headers.emplace_back("Host", "localhost:" + port);
  const std::string rest = target.url.href().substr(target.url.href().find(target.url.path()));
  bool not_ours = false, unchecked = false;
  for (const char* address : {"127.0.0.1", "[::1]"}) {
    auto tried =
        attempt_bridge_request(target, "http://" + std::string(address) + ":" + port + rest, method, headers, body);
    if (tried.sent || !tried.outcome) return std::move(tried.outcome);
    const auto kind = tried.outcome->value("outcome", std::string());
    not_ours = not_ours || kind == "not-ours";
    unchecked = unchecked || kind == "unchecked";
  }
  // One stranger's socket is reason enough to say so, whatever the other address did.
  if (not_ours) return outcome("not-ours");
  return outcome(unchecked ? "unchecked" : "unreachable");
}

}  // namespace

Result<BridgeTarget> bridge_target(std::string_view url_text, std::string_view configured_base) {
  const std::string refusal = "refused: `" + std::string(url_text) + "` is not the bridge's address";
  auto url = parse_url(url_text);
  if (!url || !url->username().empty() || !url->password().empty() || !url->host()) return err(refusal);
  if (!url->path().starts_with("/api/ai/")) return err("refused: `" + std::string(url_text) + "` is not a bridge path");
  if (url->scheme() == "http" &&
      std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), *url->host()) != kLoopbackHosts.end())
    return BridgeTarget{std::move(url).value(), true};
  auto base = parse_url(configured_base.empty() ? kDefaultBridgeBase : configured_base);
  if (url->scheme() == "https" && base && base->scheme() == "https" && same_origin_as(*url, *base))
    return BridgeTarget{std::move(url).value(), false};
  return err(refusal);
}

Task<Outcome> bridge_request(App&, BridgeRequestArgs args) {
  auto target = bridge_target(args.url, TESSARY_BRIDGE_URL);
  if (!target) co_return err(std::move(target).error());
  if (std::find(kBridgeMethods.begin(), kBridgeMethods.end(), args.method) == kBridgeMethods.end())
    co_return err("refused: `" + args.method + "` is not a bridge method");
  auto headers = request_headers(args.headers);
  if (!headers) co_return err(std::move(headers).error());
  // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto send = [target = std::move(target).value(), method = std::move(args.method),
               headers = std::move(headers).value(), body = std::move(args.body)]() mutable {
    return send_bridge_request(target, method, std::move(headers), body);
  };
  co_return co_await run_blocking(std::move(send));
}

}  // namespace tessary
