#pragma once
// The core's HTTP client: libcurl underneath, one handle per client, blocking calls meant for the
// blocking pool (run_blocking). Redirects are followed here, not by libcurl, so every hop is
// parsed and checked by our URL parser before anything is sent.
//
// Proxies: an explicit ProxyConfig carries every request. Without one, each hop picks its proxy
// from the environment as read by env_proxy_for() below; libcurl never reads the environment.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/proxy_config.hpp"
#include "src/base/result.hpp"
#include "src/net/url.hpp"

namespace tessary {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponseHead {
  int status = 0;
  // The announced Content-Length; none for chunked or close-delimited bodies.
  std::optional<std::uint64_t> content_length;
};

enum class HttpErrorKind {
  Refused,       // our rules: a scheme this client does not fetch, a URL that does not parse, ...
  Redirect,      // too many redirects, or a Location that may not be followed
  RedirectRule,  // HttpClientOptions::redirect_rule refused a redirect's target; the text is the rule's
  Connect,       // no response head: the server could not be reached or answered nothing
  Tls,           // certificate or handshake failure
  Proxy,         // the proxy could not be reached or refused the request
  Interrupted,   // the transfer broke off or stalled
  Timeout,       // the caller's total time-out ran out
  Sink,          // HttpSink::on_chunk refused a chunk
  Connection,    // HttpClientOptions::connection_check refused the connection; the text is the check's
};

struct HttpError {
  HttpErrorKind kind;
  std::string text;  // short; never any part of a body
};

struct HttpSink {
  // Called once, with the final response (after redirects), before any body byte. Returning
  // false ends the transfer there; send() then answers the head without an error.
  std::function<bool(const HttpResponseHead&)> on_head;
  // Called with the body in order, in chunks of about 1 MiB at most: what arrived is handed over
  // once 1 MiB is together or the oldest byte has waited 50 ms, and the rest at the end. An error
  // ends the transfer with HttpErrorKind::Sink and that text. The sink may take the chunk's
  // buffer (move or swap it out) instead of copying it; whatever it leaves is emptied and filled
  // with the next chunk, so a buffer swapped in is reused. A function of a std::string_view fits.
  std::function<Status<>(std::string&)> on_chunk;
};

// Both ends of a connection as the system reports them once it is made.
struct ConnectionEnds {
  std::string local_address, peer_address;  // "127.0.0.1", "::1", ...
  std::uint16_t local_port = 0, peer_port = 0;
};

// Which schemes the first URL and every redirect may have.
enum class HttpSchemes { HttpsOnly, HttpAndHttps };

struct HttpClientOptions {
  HttpSchemes schemes = HttpSchemes::HttpsOnly;
  // Every redirect's target must pass this before it is asked for (the first URL is the caller's
  // to check): the first one refused ends send() with HttpErrorKind::RedirectRule and the rule's
  // error text unchanged. None: any target of an allowed scheme is followed.
  std::function<Status<>(const Url&)> redirect_rule{};
  // Neither the explicit proxy nor the environment's: for requests to this machine.
  bool never_proxy = false;
  // A limit on a whole send(), redirects included. None by default.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // A transfer that receives (and sends) nothing for this long ends as Interrupted.
  std::chrono::seconds stall_limit{60};
  // For requests that carry a secret: every request goes over a connection opened for it alone
  // (none kept from before, none kept after), and this check runs once that connection is made
  // (TLS included), before the request's first byte is sent. Its error ends send() there with
  // HttpErrorKind::Connection and the check's text: nothing was sent.
  std::function<Status<>(const ConnectionEnds&)> connection_check{};
};

inline constexpr int kMaxRedirects = 10;

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one request, following redirects. Not for use from two threads at once.
  Result<HttpResponseHead, HttpError> send(const HttpRequest& request, HttpSink& sink);
  // The same with the body read whole into memory.
  Result<std::pair<HttpResponseHead, std::string>, HttpError> send_read_whole(const HttpRequest& request);

 private:
  struct State;
  friend Result<HttpClient> build_http_client(const std::optional<ProxyConfig>&, const HttpClientOptions&);
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A client for one command call. Errors: "invalid proxy: <libcurl's text>" for a ProxyConfig
// libcurl cannot use; the library's own text when the client cannot be made.
Result<HttpClient> build_http_client(const std::optional<ProxyConfig>& proxy, const HttpClientOptions& options = {});

// "<scheme>://<host>:<port>", the texts unchanged.
std::string proxy_address(const ProxyConfig& proxy);

// The proxy variables, each read lower case first: a variable set to an empty text counts as
// unset, so `http_proxy` wins over `HTTP_PROXY` when both have a value.
struct ProxyEnvironment {
  std::optional<std::string> http, https, all, no;
  // Which spelling each value came from, for error texts.
  std::string http_variable = "http_proxy", https_variable = "https_proxy", all_variable = "all_proxy";
};
ProxyEnvironment read_proxy_environment(const std::function<std::optional<std::string>(const char*)>& lookup);
ProxyEnvironment read_proxy_environment();  // of this process

// The proxy for one URL, empty for none: `no_proxy` first (a comma list of host names, each
// matching itself and its subdomains, a leading dot being optional; IP addresses matching
// exactly; "name:port" matching that port only; "*" matching everything), then the scheme's own
// variable, then `all_proxy`.
std::string env_proxy_for(const Url& url, const ProxyEnvironment& env);
// The same, with the name of the variable it came from; none for no proxy.
struct EnvProxy {
  std::string variable;
  std::string address;
};
std::optional<EnvProxy> choose_env_proxy(const Url& url, const ProxyEnvironment& env);

// Whether libcurl can use the text as a proxy address (a scheme of http, https or socks, a host,
// a port in range); the failure is a fixed text that never quotes the address.
Status<> check_proxy_address(const std::string& address);

// The text with every "user:password@" in front of a host taken out.
std::string without_userinfo(std::string_view text);

// The standard reason phrase of a status ("Not Found"), "<unknown status code>" for others.
std::string_view reason_phrase(int status);

}  // namespace tessary
