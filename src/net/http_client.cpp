#include "src/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <limits>

#include "src/base/env.hpp"

namespace tessary {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x | 0x20 : x) == (y >= 'A' && y <= 'Z' ? y | 0x20 : y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t n = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string s(text);
    curl_free(text);
    return s;
  }
};

// Mend for parser differentials: libcurl is handed our serialization, and must read the same
// host in it as we did (a backslash before an "@" is where the two have disagreed).
bool libcurl_reads_same_host(const Url& url) {
  CurlUrl u;
  if (u.handle == nullptr || curl_url_set(u.handle, CURLUPART_URL, url.href().c_str(), 0) != CURLUE_OK) return false;
  const auto host = u.get(CURLUPART_HOST);
  return host && url.host() && *host == *url.host();
}

bool scheme_allowed(HttpSchemes schemes, std::string_view scheme) {
  return scheme == "https" || (scheme == "http" && schemes == HttpSchemes::HttpAndHttps);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// Headers that must not follow a redirect to another origin.
bool is_credential_header(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "Cookie") || iequals(name, "Proxy-Authorization");
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

using Clock = std::chrono::steady_clock;
struct Hop;

// What one hop asks for; a redirect changes it for the next.
struct HopRequest {
  Url url;
  std::string method;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace

struct HttpClient::State {
  CURL* easy = nullptr;
  std::optional<std::string> explicit_proxy;
  ProxyEnvironment env;
  // Proxy variables whose value libcurl must not be given, by name.
  std::vector<std::string> unusable_variables;
  HttpClientOptions options;
  char error[CURL_ERROR_SIZE] = {};

  ~State() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // The steps of one hop of send() that use the handle or the client's settings.
  // The proxy for `url`, "" for none: the explicit one, else the one the environment names.
  Result<std::string, HttpError> proxy_for(const Url& url) const;
  // The handle made ready for the hop, its callbacks reporting to `hop`.
  void set_up(Hop& hop, const HopRequest& request, const std::string& proxy, curl_slist* headers, long timeout_ms);
  // The transfer; what arrived goes to the sink, and a callback's exception is thrown again here.
  CURLcode perform(Hop& hop);
  // The kind and text of a transfer that failed.
  HttpError failure(CURLcode rc, const Hop& hop, bool through_proxy, std::optional<Clock::time_point> deadline) const;
};

namespace {

// What one request/response exchange (one hop) saw.
struct Hop {
  HttpSink* sink = nullptr;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::optional<std::string> location;
  bool head_done = false;  // the final head was handed to on_head
  bool redirect = false;   // the head was a redirect; the transfer was stopped there
  bool stopped = false;    // on_head asked to stop
  std::optional<std::string> sink_error;
  std::exception_ptr exception;
  std::string held;  // body bytes received but not yet handed to the sink
  std::chrono::steady_clock::time_point held_since;
  // The stall limit: the last time a byte of the answer came in, and whether the limit ended it.
  std::chrono::steady_clock::duration stall_limit{};
  std::chrono::steady_clock::time_point last_byte;
  bool stalled = false;
  // HttpClientOptions::connection_check, and its refusal.
  const std::function<Status<>(const ConnectionEnds&)>* connection_check = nullptr;
  std::optional<std::string> check_error;
};

// Body bytes are handed over in pieces of up to this size, or once the first of them has waited
// this long. A TLS record is at most 16 KiB: one piece per record would make a fast download
// spend its time on the sink's per-piece work (a progress event each), while a slow one still
// reports several times a second. Each progress event costs both the launcher and its page a
// wake-up, a message and a script run: at 1 MiB a fast download sends 1024 of them per GiB.
constexpr size_t kPieceSize = 1024 * 1024;
constexpr auto kPieceHold = std::chrono::milliseconds(50);

bool hand_over(Hop& hop) {
  try {
    auto taken = hop.sink->on_chunk(hop.held);
    hop.held.clear();
    if (!taken.ok()) {
      hop.sink_error = std::move(taken).error();
      return false;
    }
    return true;
  } catch (...) {
    hop.exception = std::current_exception();
    return false;
  }
}

bool held_too_long(const Hop& hop, std::chrono::steady_clock::time_point now) {
  return !hop.held.empty() && now - hop.held_since >= kPieceHold;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.last_byte = std::chrono::steady_clock::now();
  // After the final head only trailers of a chunked body come here; they change nothing.
  if (hop.head_done) return n;
  try {
    const std::string_view line = trim(std::string_view(data, n));
    if (line.starts_with("HTTP/")) {
      // A new head (after 1xx answers, each starts over).
      hop.status = 0;
      hop.content_length.reset();
      hop.chunked = false;
      hop.location.reset();
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        const auto code = parse_u64(line.substr(sp + 1, 3));
        if (code && *code < 1000) hop.status = static_cast<int>(*code);
      }
      return n;
    }
    if (line.empty()) {
      if (hop.status >= 100 && hop.status < 200) return n;
      if (is_redirect(hop.status) && hop.location) {
        hop.redirect = true;
        return 0;  // its body is of no use: end the exchange here
      }
      hop.head_done = true;
      const HttpResponseHead head{hop.status, hop.chunked ? std::nullopt : hop.content_length};
      if (hop.sink->on_head && !hop.sink->on_head(head)) {
        hop.stopped = true;
        return 0;
      }
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const auto name = line.substr(0, colon);
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "Location")) {
      if (!hop.location) hop.location = std::string(value);
    } else if (iequals(name, "Content-Length")) {
      if (!hop.content_length) hop.content_length = parse_u64(value);
    } else if (iequals(name, "Transfer-Encoding")) {
      hop.chunked = true;
    }
    return n;
  } catch (...) {
    hop.exception = std::current_exception();
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (!hop.head_done) return 0;  // libcurl always ends the head first
  const auto now = std::chrono::steady_clock::now();
  hop.last_byte = now;
  if (!hop.sink->on_chunk) return n;
  if (held_too_long(hop, now) && !hand_over(hop)) return 0;
  if (hop.held.empty()) hop.held_since = now;
  // A body of more than one read gets a whole piece's room at once: grown step by step, the
  // buffer would be copied over again on each step.
  if (!hop.held.empty() && hop.held.capacity() < hop.held.size() + n) hop.held.reserve(kPieceSize + n);
  hop.held.append(data, n);
  if (hop.held.size() >= kPieceSize && !hand_over(hop)) return 0;
  return n;
}

// Called by libcurl while it waits for data too, so held bytes go out even when none follow.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (held_too_long(hop, now) && !hand_over(hop)) return 1;
  // Only silence counts: a slow answer that keeps coming is never cut.
  if (now - hop.last_byte >= hop.stall_limit) {
    hop.stalled = true;
    return 1;
  }
  return 0;
}

// Called once the connection is made, before the request goes out.
int on_connected(void* user, char* peer_address, char* local_address, int peer_port, int local_port) {
  auto& hop = *static_cast<Hop*>(user);
  if (hop.connection_check == nullptr || !*hop.connection_check) return CURL_PREREQFUNC_OK;
  try {
    auto checked = (*hop.connection_check)(ConnectionEnds{
        .local_address = local_address == nullptr ? "" : local_address,
        .peer_address = peer_address == nullptr ? "" : peer_address,
        .local_port = static_cast<std::uint16_t>(local_port),
        .peer_port = static_cast<std::uint16_t>(peer_port),
    });
    if (checked.ok()) return CURL_PREREQFUNC_OK;
    hop.check_error = std::move(checked).error();
  } catch (...) {
    hop.exception = std::current_exception();
  }
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::string proxy_address(const ProxyConfig& proxy) {
  return proxy.scheme + "://" + proxy.host + ":" + std::to_string(proxy.port);
}

Result<HttpClient> build_http_client(const std::optional<ProxyConfig>& proxy, const HttpClientOptions& options) {
  global_init();
  auto state = std::make_unique<HttpClient::State>();
  state->options = options;
  if (proxy && !options.never_proxy) {
    std::string address = proxy_address(*proxy);
    if (auto checked = check_proxy_address(address); !checked.ok())
      return err("invalid proxy: " + std::move(checked).error());
    state->explicit_proxy = std::move(address);
  } else if (!options.never_proxy) {
    state->env = read_proxy_environment();
    // Checked here, before libcurl sees them: its own complaints quote the whole value, password
    // and all. A variable that fails is reported by name only, when a request would use it.
    for (const auto& [name, value] : {std::pair{&state->env.http_variable, &state->env.http},
                                      std::pair{&state->env.https_variable, &state->env.https},
                                      std::pair{&state->env.all_variable, &state->env.all}}) {
      if (*value && !check_proxy_address(**value).ok()) state->unusable_variables.push_back(*name);
    }
  }

  state->easy = curl_easy_init();
  if (state->easy == nullptr) return err(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* e = state->easy;
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out exactly as checked.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy is chosen per request; libcurl must not fall back on the environment.
  set(CURLOPT_NOPROXY, "");
  // libcurl's own connect limit (300 s by default; 0 means that default) is lifted: the stall
  // limit is the one limit, from the start of each request.
  set(CURLOPT_CONNECTTIMEOUT_MS, std::numeric_limits<long>::max());
  // Trust as OpenSSL's own defaults do: SSL_CERT_FILE and SSL_CERT_DIR replace the system's
  // file and folder. libcurl does not read them itself.
  if (const auto file = read_env_bytes("SSL_CERT_FILE"); file && !file->empty()) {
    set(CURLOPT_CAINFO, file->c_str());
    set(CURLOPT_PROXY_CAINFO, file->c_str());
  }
  if (const auto dir = read_env_bytes("SSL_CERT_DIR"); dir && !dir->empty()) {
    set(CURLOPT_CAPATH, dir->c_str());
    set(CURLOPT_PROXY_CAPATH, dir->c_str());
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  // Reads from the socket in 256 KiB instead of libcurl's 16 KiB: a fast download makes a sixteenth
  // of the calls and keeps the sender's buffers drained (curl's own tool reads 100 KiB at a time).
  set(CURLOPT_BUFFERSIZE, 256L * 1024);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_NOPROGRESS, 0L);
  if (options.connection_check) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_PREREQFUNCTION, &on_connected);
  }
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return HttpClient(std::move(state));
}

namespace {

// The request's URL, when it parses and its scheme may be fetched.
Result<Url, HttpError> request_url(const std::string& text, HttpSchemes schemes) {
  auto parsed = parse_url(text);
  if (!parsed)
    return Err(HttpError{HttpErrorKind::Refused, "invalid URL: " + std::string(url_error_text(parsed.error()))});
  Url url = std::move(parsed).value();
  if (!scheme_allowed(schemes, url.scheme()))
    return Err(
        HttpError{HttpErrorKind::Refused, "refused: the scheme `" + std::string(url.scheme()) + "` is not allowed"});
  return url;
}

// The header fields as libcurl sends them.
Slist header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
  // No "Expect: 100-continue" wait before a body.
  Slist list(curl_slist_append(nullptr, "Expect:"));
  // A body's type is the caller's to name: libcurl would call any body, an empty one included, a
  // form.
  if (std::none_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "Content-Type"); }))
    list.reset(curl_slist_append(list.release(), "Content-Type:"));
  for (const auto& [name, value] : headers) {
    // "Name;" is how libcurl sends a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }
  return list;
}

// The milliseconds left before the deadline for the next hop (0: no deadline).
Result<long, HttpError> time_left_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return 0L;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return Err(HttpError{HttpErrorKind::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)});
  return static_cast<long>(left.count());
}

// The method and the body, on a handle that may carry the previous hop's.
void set_method(CURL* e, const std::string& method, const std::optional<std::string>& body) {
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  if (body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// The redirect rule: turns `request` into the one that follows the redirect `hop` answered (the
// `redirects`th so far), or says why it may not be followed.
Status<HttpError> follow_redirect(const Hop& hop, int redirects, const HttpClientOptions& options,
                                  HopRequest& request) {
  if (redirects == kMaxRedirects)
    return Err(
        HttpError{HttpErrorKind::Redirect, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"});
  auto next = parse_url(*hop.location, request.url);
  if (!next)
    return Err(HttpError{HttpErrorKind::Redirect,
                         "redirect refused: invalid Location: " + std::string(url_error_text(next.error()))});
  if (options.redirect_rule)
    if (auto allowed = options.redirect_rule(*next); !allowed.ok())
      return Err(HttpError{HttpErrorKind::RedirectRule, std::move(allowed).error()});
  if (!scheme_allowed(options.schemes, next->scheme()))
    return Err(HttpError{HttpErrorKind::Redirect,
                         "redirect refused: the scheme `" + std::string(next->scheme()) + "` is not allowed"});
  if (hop.status != 307 && hop.status != 308 && request.method == "POST") {
    request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const auto& h) { return iequals(h.first, "Content-Type"); });
  }
  if (!same_origin(request.url, *next))
    std::erase_if(request.headers, [](const auto& h) { return is_credential_header(h.first); });
  request.url = std::move(next).value();
  return ok_unit;
}

}  // namespace

Result<std::string, HttpError> HttpClient::State::proxy_for(const Url& url) const {
  if (explicit_proxy) return *explicit_proxy;
  if (options.never_proxy) return std::string();
  auto chosen = choose_env_proxy(url, env);
  if (!chosen) return std::string();
  if (std::find(unusable_variables.begin(), unusable_variables.end(), chosen->variable) != unusable_variables.end())
    return Err(HttpError{HttpErrorKind::Proxy, "invalid proxy in the environment variable `" + chosen->variable +
                                                   "`: not a usable proxy address"});
  return std::move(chosen->address);
}

void HttpClient::State::set_up(Hop& hop, const HopRequest& request, const std::string& proxy, curl_slist* headers,
                               long timeout_ms) {
  hop.stall_limit = options.stall_limit;
  hop.last_byte = Clock::now();
  hop.connection_check = &options.connection_check;
  error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, request.url.href().c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
  set_method(easy, request.method, request.body);
}

CURLcode HttpClient::State::perform(Hop& hop) {
  CURLcode rc = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  // What arrived is handed over, also before a transfer's break is reported.
  if (!hop.held.empty() && !hop.sink_error && !hop.exception && !hand_over(hop) && rc == CURLE_OK)
    rc = CURLE_WRITE_ERROR;
  if (hop.exception) std::rethrow_exception(hop.exception);
  return rc;
}

HttpError HttpClient::State::failure(CURLcode rc, const Hop& hop, bool through_proxy,
                                     std::optional<Clock::time_point> deadline) const {
  if (hop.check_error) return HttpError{HttpErrorKind::Connection, *hop.check_error};
  if (hop.sink_error) return HttpError{HttpErrorKind::Sink, *hop.sink_error};
  if (hop.stalled)
    return HttpError{HttpErrorKind::Interrupted,
                     "no data received for " + std::to_string(options.stall_limit.count()) + " seconds"};
  // libcurl's texts may quote a URL or proxy address whole, user name and password included.
  std::string text = without_userinfo(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  HttpErrorKind kind;
  // libcurl's time-out may fire a millisecond or two before our deadline by our clock (it counts
  // whole milliseconds). A stall that ends this close to the deadline counts as the time-out.
  if (rc == CURLE_OPERATION_TIMEDOUT && deadline && Clock::now() + std::chrono::milliseconds(10) >= *deadline) {
    kind = HttpErrorKind::Timeout;
  } else if (hop.head_done || rc == CURLE_OPERATION_TIMEDOUT) {
    kind = HttpErrorKind::Interrupted;
  } else if (through_proxy && (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY || rc == CURLE_COULDNT_CONNECT ||
                               (connect_code != 0 && (connect_code < 200 || connect_code > 299)))) {
    kind = HttpErrorKind::Proxy;
  } else if (is_tls_failure(rc)) {
    kind = HttpErrorKind::Tls;
  } else {
    kind = HttpErrorKind::Connect;
  }
  return HttpError{kind, std::move(text)};
}

Result<HttpResponseHead, HttpError> HttpClient::send(const HttpRequest& request, HttpSink& sink) {
  State& st = *state_;
  auto url = request_url(request.url, st.options.schemes);
  if (!url) return Err(std::move(url).error());
  HopRequest next{std::move(url).value(), request.method, request.body, request.headers};
  std::optional<Clock::time_point> deadline;
  if (st.options.total_timeout) deadline = Clock::now() + *st.options.total_timeout;

  for (int redirects = 0;; ++redirects) {
    if (!libcurl_reads_same_host(next.url))
      return Err(HttpError{HttpErrorKind::Refused, "refused: libcurl reads another host in this URL"});
    auto proxy = st.proxy_for(next.url);
    if (!proxy) return Err(std::move(proxy).error());
    const Slist headers = header_list(next.headers);
    const auto timeout_ms = time_left_ms(deadline);
    if (!timeout_ms) return Err(timeout_ms.error());

    Hop hop;
    hop.sink = &sink;
    st.set_up(hop, next, proxy.value(), headers.get(), timeout_ms.value());
    const CURLcode rc = st.perform(hop);
    if (!hop.redirect) {
      if (rc == CURLE_OK || hop.stopped)
        return HttpResponseHead{hop.status, hop.chunked ? std::nullopt : hop.content_length};
      return Err(st.failure(rc, hop, !proxy.value().empty(), deadline));
    }
    if (auto followed = follow_redirect(hop, redirects, st.options, next); !followed.ok())
      return Err(std::move(followed).error());
  }
}

Result<std::pair<HttpResponseHead, std::string>, HttpError> HttpClient::send_read_whole(const HttpRequest& request) {
  std::string body;
  HttpSink sink{nullptr, [&body](std::string_view chunk) -> Status<> {
                  body.append(chunk);
                  return ok_unit;
                }};
  auto head = send(request, sink);
  if (!head) return Err(std::move(head).error());
  return std::pair{head.value(), std::move(body)};
}

ProxyEnvironment read_proxy_environment(const std::function<std::optional<std::string>(const char*)>& lookup) {
  ProxyEnvironment env;
  const auto either = [&](const char* lower, const char* upper, std::string* variable) -> std::optional<std::string> {
    for (const char* name : {lower, upper}) {
      auto v = lookup(name);
      if (v && !v->empty()) {
        if (variable != nullptr) *variable = name;
        return v;
      }
    }
    return std::nullopt;
  };
  env.http = either("http_proxy", "HTTP_PROXY", &env.http_variable);
  env.https = either("https_proxy", "HTTPS_PROXY", &env.https_variable);
  env.all = either("all_proxy", "ALL_PROXY", &env.all_variable);
  env.no = either("no_proxy", "NO_PROXY", nullptr);
  return env;
}

Status<> check_proxy_address(const std::string& address) {
  // Without a scheme libcurl takes the address as an http proxy.
  const std::string full = address.find("://") == std::string::npos ? "http://" + address : address;
  CurlUrl u;
  if (u.handle == nullptr) return err(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  // libcurl's URL reader never quotes its input in its texts.
  if (auto rc = curl_url_set(u.handle, CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return err(curl_url_strerror(rc));
  static constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                                    "socks4a", "socks5", "socks5h"};
  const auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme || std::find(kProxySchemes.begin(), kProxySchemes.end(), *scheme) == kProxySchemes.end())
    return err(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  return ok_unit;
}

std::string without_userinfo(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // The word holding the "@", past any opening quote or bracket; a scheme in front is kept.
    size_t start = at;
    while (start > copied && !std::isspace(static_cast<unsigned char>(text[start - 1]))) --start;
    while (start < at && std::string_view("'\"(<[`").find(text[start]) != std::string_view::npos) ++start;
    if (const size_t scheme_end = text.substr(start, at - start).find("://"); scheme_end != std::string_view::npos)
      start += scheme_end + 3;
    if (start == at) continue;  // a lone "@" hides nothing
    out.append(text.substr(copied, start - copied));
    copied = at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

ProxyEnvironment read_proxy_environment() { return read_proxy_environment(&read_env_var); }

namespace {

std::string_view without_trailing_dot(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

// One no_proxy entry against a URL.
bool no_proxy_entry_matches(std::string_view entry, const Url& url) {
  if (entry == "*") return true;
  std::string host_text;
  std::optional<std::uint64_t> port;
  std::string_view port_text;
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    host_text = entry.substr(0, close + 1);
    const auto rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (const auto colons = std::count(entry.begin(), entry.end(), ':'); colons > 1) {
    host_text = "[" + std::string(entry) + "]";  // a bare IPv6 address
  } else if (colons == 1) {
    const auto colon = entry.find(':');
    host_text = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  } else {
    host_text = entry;
  }
  if (!port_text.empty() || entry.ends_with(':')) {
    port = parse_u64(port_text);
    if (!port) return false;
  }
  while (host_text.starts_with('.')) host_text.erase(0, 1);
  if (host_text.empty()) return false;
  // Our parser puts the entry in the form URLs have: lower case, punycode, canonical addresses.
  auto parsed = parse_url("http://" + host_text + "/");
  if (!parsed || !parsed->host()) return false;
  const auto want = without_trailing_dot(*parsed->host());
  const auto url_host = url.host();
  if (!url_host) return false;
  const auto have = without_trailing_dot(*url_host);
  if (port && url.port_or_default() != port) return false;
  if (url.host_type() != Url::HostType::Domain) return have == want;
  return have == want ||
         (have.size() > want.size() && have.ends_with(want) && have[have.size() - want.size() - 1] == '.');
}

}  // namespace

std::optional<EnvProxy> choose_env_proxy(const Url& url, const ProxyEnvironment& env) {
  if (env.no) {
    std::string_view list = *env.no;
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto entry = trim(list.substr(0, comma));
      if (!entry.empty() && no_proxy_entry_matches(entry, url)) return std::nullopt;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (url.scheme() == "https" && env.https) return EnvProxy{env.https_variable, *env.https};
  if (url.scheme() == "http" && env.http) return EnvProxy{env.http_variable, *env.http};
  if (env.all) return EnvProxy{env.all_variable, *env.all};
  return std::nullopt;
}

std::string env_proxy_for(const Url& url, const ProxyEnvironment& env) {
  auto chosen = choose_env_proxy(url, env);
  return chosen ? std::move(chosen->address) : std::string();
}

std::string_view reason_phrase(int status) {
  struct Phrase {
    int status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& p : kPhrases)
    if (p.status == status) return p.text;
  return "<unknown status code>";
}

}  // namespace tessary
