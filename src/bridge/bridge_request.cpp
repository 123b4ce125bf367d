#include "src/bridge/bridge_request.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>

#include "build_settings.hpp"
#include "src/base/posix/system.hpp"
#include "src/bridge/port_owner.hpp"
#include "src/net/body_text.hpp"
#include "src/net/http_client.hpp"

namespace tessary {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultBridgeBase = "http://localhost:5000";
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};
constexpr std::array<std::string_view, 4> kBridgeMethods = {"GET", "POST", "PUT", "DELETE"};
constexpr std::array<std::string_view, 3> kBridgeClientHeaders = {"Content-Type", "Authorization", "Accept"};
// A bridge that never answers holds its request's thread until its limit: such requests run on
// threads of their own, never on the blocking pool that downloads, digests and the keyring share.
constexpr unsigned kBridgeRequestThreads = 16;

asio::thread_pool& bridge_request_pool() {
  // Never destroyed: a request may still run while the process exits.
  static auto* pool = new asio::thread_pool(kBridgeRequestThreads);
  return *pool;
}

// Requests waiting or running now, against kMaxBridgeRequests.
std::atomic<std::size_t> requests_in_flight{0};

bool same_origin_as(const Url& url, const Url& base) {
  return url.scheme() == base.scheme() && url.host() == base.host() && url.port_or_default() == base.port_or_default();
}

bool same_header_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The page's headers as the request's, or why they cannot be sent: only those a bridge client
// sends, each once, with values that hold no line break. Framing is the core's: a length or an
// encoding of the page's would let one call carry a second request on the wire.
Result<std::vector<std::pair<std::string, std::string>>> request_headers(const json& given) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (given.is_null()) return headers;
  if (!given.is_object()) return err("refused: the headers must be an object of texts");
  for (const auto& [name, value] : given.items()) {
    if (std::none_of(kBridgeClientHeaders.begin(), kBridgeClientHeaders.end(),
                     [&](std::string_view allowed) { return same_header_name(name, allowed); }))
      return err("refused: `" + name + "` is not a header a bridge request may name");
    if (std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_header_name(h.first, name); }))
      return err("refused: the header `" + name + "` is named twice");
    if (!value.is_string()) return err("refused: the header `" + name + "` is not a text");
    const auto& text = value.get_ref<const std::string&>();
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return err("refused: the header `" + name + "` holds a line break");
    headers.emplace_back(name, text);
  }
  return headers;
}

ordered_json outcome(std::string_view kind) { return ordered_json{{"outcome", kind}}; }

// What one request needs on its way: the checked target and what goes out, and when it must
// have ended (none: when the bridge falls silent).
struct BridgeSend {
  BridgeTarget target;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<Clock::time_point> deadline;
};

// One try of a request on one address. `sent` tells whether its first byte may have gone out:
// a connection that was refused, or whose far end was not proven ours, sent nothing.
struct Attempt {
  Outcome outcome;
  bool sent = false;
};

Attempt attempt_bridge_request(const BridgeSend& request, const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto& target = request.target;
  std::optional<std::chrono::milliseconds> time_left;
  if (request.deadline) {
    time_left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - Clock::now());
    if (time_left->count() <= 0) return {outcome("timed-out"), false};
  }
  PeerOwner owner = PeerOwner::Unknown;
  bool checked = false;
  HttpClientOptions options{
      .schemes = HttpSchemes::HttpAndHttps,
      // A bridge has no reason to send a request on elsewhere.
      .redirect_rule = [](const Url&) -> Status<> { return err("redirect"); },
      .never_proxy = target.loopback,
      .total_timeout = time_left,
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
  int status = 0;
  bool too_large = false;
  HttpSink sink{[&](const HttpResponseHead& head) {
                  status = head.status;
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
  auto head = client->send(HttpRequest{request.method, url, headers, request.body}, sink);
  const bool sent = !target.loopback || (checked && owner == PeerOwner::Self);
  if (!head) {
    switch (head.error().kind) {
      case HttpErrorKind::Connection: return {outcome(owner == PeerOwner::Other ? "not-ours" : "unchecked"), false};
      case HttpErrorKind::Timeout: return {outcome("timed-out"), sent};
      case HttpErrorKind::RedirectRule: return {outcome("redirected"), sent};
      case HttpErrorKind::Sink: break;  // too large, and the head's status is known
      default: return {outcome("unreachable"), sent};
    }
  }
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
Outcome send_bridge_request(BridgeSend request) {
  const auto& target = request.target;
  if (!target.loopback || target.url.host() != "localhost")
    return attempt_bridge_request(request, target.url.href(), request.headers).outcome;
  const std::string port = std::to_string(*target.url.port_or_default());
  // The request names the host as the page did, whichever address carries it.
  auto headers = request.headers;
  headers.emplace_back("Host", "localhost:" + port);
  const std::string rest = target.url.href().substr(target.url.href().find(target.url.path()));
  bool not_ours = false, unchecked = false;
  for (const char* address : {"127.0.0.1", "[::1]"}) {
    auto tried = attempt_bridge_request(request, "http://" + std::string(address) + ":" + port + rest, headers);
    if (tried.sent || !tried.outcome) return std::move(tried.outcome);
    const auto kind = tried.outcome->value("outcome", std::string());
    if (kind == "timed-out") return std::move(tried.outcome);
    not_ours = not_ours || kind == "not-ours";
    unchecked = unchecked || kind == "unchecked";
  }
  // One stranger's socket is reason enough to say so, whatever the other address did.
  if (not_ours) return outcome("not-ours");
  return outcome(unchecked ? "unchecked" : "unreachable");
}

// Holds one place among the requests in flight for as long as it lives.
class InFlight {
 public:
  InFlight() : taken_(requests_in_flight.fetch_add(1) < kMaxBridgeRequests) {}
  ~InFlight() { requests_in_flight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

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
  // Counted from the call: a request that waited for a thread has had its share of the time.
  const auto called = Clock::now();
  auto target = bridge_target(args.url, TESSARY_BRIDGE_URL);
  if (!target) co_return err(std::move(target).error());
  if (std::find(kBridgeMethods.begin(), kBridgeMethods.end(), args.method) == kBridgeMethods.end())
    co_return err("refused: `" + args.method + "` is not a bridge method");
  auto headers = request_headers(args.headers);
  if (!headers) co_return err(std::move(headers).error());
  std::optional<Clock::time_point> deadline;
  if (args.timeout_ms) {
    if (*args.timeout_ms == 0 || *args.timeout_ms > static_cast<std::uint64_t>(kLongestBridgeLimit.count()))
      co_return err("refused: `timeoutMs` must be from 1 to " + std::to_string(kLongestBridgeLimit.count()));
    deadline = called + std::chrono::milliseconds(*args.timeout_ms);
  }
  const InFlight place;
  if (!place.taken()) co_return err("refused: too many bridge requests at once");
  // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto send = [request = BridgeSend{std::move(target).value(), std::move(args.method), std::move(headers).value(),
                                    std::move(args.body), deadline}]() mutable {
    return send_bridge_request(std::move(request));
  };
  co_return co_await run_on(bridge_request_pool(), std::move(send));
}

}  // namespace tessary
