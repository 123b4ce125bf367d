// The stand-in bridge: a small local HTTP service that keeps the bridge's contract, for the
// launcher's tests and for developers who have no real bridge at hand. See README, "The local
// bridge".
//
// Environment:
//   TESSARY_BRIDGE_PORT       the port on 127.0.0.1 (required, 1-65535)
//   TESSARY_BRIDGE_REGISTRY_MODE, ASPNETCORE_ENVIRONMENT   echoed at start
//   STANDIN_BRIDGE_MODE       serve (default): /api/health answers 200, after the delay if one is set
//                             never-ready: /api/health always answers 503
//                             hang: connections are accepted and never answered
//                             exit: /api/health answers 503 until it ends, with status 0, after the delay
//   STANDIN_BRIDGE_DELAY_MS   the delay of `serve` and `exit` in milliseconds (default 0)
//
// Every line it prints begins with a UTC time stamp and a severity word; INFO lines go to
// standard output, WARN and ERROR lines to standard error.
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "src/json.hpp"

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// ---- output ----

enum class Severity { Info, Warn, Error };

// Formats the current UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ. strftime writes the 19 whole-second
// characters, and snprintf appends the milliseconds, taken as the epoch milliseconds modulo 1000.
std::string time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // gmtime_r fills the caller's struct, so concurrent callers never share a static result.
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
  return text;
}

// One write per line: with O_APPEND the lines of several writers never interleave within a line.
void log(Severity severity, std::string_view text) {
  // The severity words are padded to five characters, so the text after them lines up.
  const char* word = severity == Severity::Info ? "INFO " : severity == Severity::Warn ? "WARN " : "ERROR";
  std::string line = time_stamp() + " " + word + " " + std::string(text) + "\n";
  const int fd = severity == Severity::Info ? STDOUT_FILENO : STDERR_FILENO;
  std::string_view rest = line;
  // write may take only part of the line, so the loop finishes it; it gives up on an error or a
  // zero return.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// ---- settings ----

enum class Mode { Serve, NeverReady, Hang, Exit };

// started is set when read_settings creates the Settings at startup, and the health delay is
// measured from it.
struct Settings {
  std::uint16_t port = 0;
  Mode mode = Mode::Serve;
  std::chrono::milliseconds delay{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Accepts only a whole unsigned decimal number no larger than max. Null, empty, a sign, trailing
// text or overflow give nullopt, so '8080' passes while '80x' and '-1' fail.
std::optional<unsigned long> whole_number(const char* text, unsigned long max) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view view(text);
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value > max) return std::nullopt;
  return value;
}

std::optional<Settings> read_settings() {
  Settings settings;
  const auto port = whole_number(std::getenv("TESSARY_BRIDGE_PORT"), 65535);
  // Zero passes whole_number but is not a usable port, so it is rejected here.
  if (!port || *port == 0) {
    log(Severity::Error, "TESSARY_BRIDGE_PORT must be a port number from 1 to 65535");
    return std::nullopt;
  }
  settings.port = static_cast<std::uint16_t>(*port);
  const char* mode = std::getenv("STANDIN_BRIDGE_MODE");
  // An unset mode means serve. A mode that is set but unknown, including an empty value, stops the
  // start.
  const std::string_view mode_text = mode != nullptr ? mode : "serve";
  if (mode_text == "serve") settings.mode = Mode::Serve;
  else if (mode_text == "never-ready") settings.mode = Mode::NeverReady;
  else if (mode_text == "hang") settings.mode = Mode::Hang;
  else if (mode_text == "exit") settings.mode = Mode::Exit;
  else {
    log(Severity::Error, "STANDIN_BRIDGE_MODE must be serve, never-ready, hang or exit");
    return std::nullopt;
  }
  if (const char* delay = std::getenv("STANDIN_BRIDGE_DELAY_MS")) {
    // The delay is capped at one day, 86,400,000 ms; an empty or larger value is refused.
    const auto ms = whole_number(delay, 24ul * 3600 * 1000);
    if (!ms) {
      log(Severity::Error, "STANDIN_BRIDGE_DELAY_MS must be a whole number of milliseconds");
      return std::nullopt;
    }
    settings.delay = std::chrono::milliseconds(*ms);
  }
  return settings;
}

void echo_environment() {
  for (const char* name : {"TESSARY_BRIDGE_PORT", "TESSARY_BRIDGE_REGISTRY_MODE", "ASPNETCORE_ENVIRONMENT"}) {
    const char* value = std::getenv(name);
    log(Severity::Info, value != nullptr ? std::string("env ") + name + "=" + value : std::string("env ") + name + " is unset");
  }
}

// ---- HTTP ----

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string origin;
  std::string body;
};

// Defaults to a 200 JSON answer, so handlers set only the status and body.
struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// Gives the reason phrases for the statuses this server sends; any other status gets the word
// Status.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

Response health(const Request&, const Settings& settings) {
  // The server is ready only in serve mode, once the delay has passed since start. With a 500 ms
  // delay, a request 200 ms after start gets 503 and one at 600 ms gets 200. The never-ready and
  // exit modes always answer 503.
  const bool ready = (settings.mode == Mode::Serve) && std::chrono::steady_clock::now() - settings.started >= settings.delay;
  if (!ready) return {503, R"({"status":"starting"})"};
  return {200, R"({"status":"ok"})"};
}

// {success, data, error{code, message}}: what every /api/ai/ path answers.
std::string envelope(bool success, const tessary::ordered_json& data, std::string_view code, std::string_view message) {
  // A success carries error as null; a failure carries an object with the code and the message.
  tessary::ordered_json out{{"success", success}, {"data", data}};
  if (success) out["error"] = nullptr;
  else out["error"] = tessary::ordered_json{{"code", code}, {"message", message}};
  return tessary::dump_json(out);
}

Response ai_not_implemented(const Request& request, const Settings&) {
  // Any method on any /api/ai/ path ends here with 501 and a message that names the method and
  // path.
  return {501, envelope(false, nullptr, "NOT_IMPLEMENTED",
                        "The stand-in bridge has no answer for " + request.method + " " + request.path)};
}

using Handler = Response (*)(const Request&, const Settings&);

struct Route {
  std::string_view method;  // empty: any
  std::string_view path;
  bool prefix;  // the path begins with `path`
  Handler handler;
};

// First match wins: put routes with real answers above the /api/ai/ catch-all.
constexpr Route kRoutes[] = {
    {"GET", "/api/health", false, health},
    {"", "/api/ai/", true, ai_not_implemented},
};

// Walks the routes in order. A route whose path matches but whose method does not is remembered,
// so a known path with no matching method gets 405 rather than 404. For example, POST /api/health
// gives 405, GET /api/ai/x reaches the catch-all and gets 501, and GET /x gives 404.
Response route(const Request& request, const Settings& settings) {
  bool path_known = false;
  for (const auto& r : kRoutes) {
    const bool path_matches = r.prefix ? request.path.starts_with(r.path) : request.path == r.path;
    if (!path_matches) continue;
    path_known = true;
    if (r.method.empty() || r.method == request.method) return r.handler(request, settings);
  }
  if (path_known) return {405, R"({"error":"method not allowed"})"};
  return {404, R"({"error":"not found"})"};
}

// The launcher's own pages and its development server: the only pages whose scripts may read the
// bridge's answers. Any other web page the user visits must not reach the bridge's settings.
bool allowed_origin(std::string_view origin) { return origin == "orvane-app://app" || origin == "http://localhost:3104"; }

std::string cors_headers(const Request& request, bool preflight) {
  // Vary: Origin is sent on every answer because the Allow-Origin header depends on the request's
  // Origin. An origin that is not on the list gets no CORS header, so browsers withhold the answer
  // from that page's scripts.
  std::string out = "Vary: Origin\r\n";
  if (!allowed_origin(request.origin)) return out;
  out += "Access-Control-Allow-Origin: " + request.origin + "\r\n";
  if (preflight)
    out += "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
           "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
           "Access-Control-Max-Age: 600\r\n";
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// A head above 64 KiB fails the read in serve, and the connection is dropped unanswered; bodies
// are limited to 1 MiB.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

// A method is an HTTP token: letters, digits and a few marks.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Bytes below 0x20 and DEL count as control characters; parse_head rejects a request line that
// contains any of them.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// For the log: one line of printable ASCII whatever the peer sent, other bytes as %XX.
std::string printable(std::string_view text) {
  // Every byte outside 0x21 to 0x7E, space included, becomes %XX. So 'a b' logs as 'a%20b', and a
  // logged field is always one word.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b > 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// Parses the head; the body length is left in `content_length`. False for a malformed head.
bool parse_head(std::string_view head, Request& request, size_t& content_length) {
  // The method and target are split at the first two spaces of the request line; the rest of the
  // line, the HTTP version, is not checked.
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  if (has_control(line) || !is_token(line.substr(0, sp1))) return false;
  request.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is cut off, so '/api/health?x=1' routes as '/api/health'.
  request.path = std::string(target.substr(0, target.find('?')));
  content_length = 0;
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = field.find(':');
    // Header lines without a colon are skipped, and a repeated Origin or Content-Length keeps its
    // last value.
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(field.substr(0, colon));
    const std::string value = trim(field.substr(colon + 1));
    if (name == "origin") request.origin = value;
    if (name == "content-length") {
      // The limit kMaxBody + 1 lets a value just over the body limit through to the 413 check in
      // serve. A value that is not a whole number, or is larger still, makes the head malformed.
      const auto n = whole_number(value.c_str(), kMaxBody + 1);
      if (!n) return false;
      content_length = *n;
    }
  }
  return true;
}

asio::awaitable<void> send(tcp::socket& socket, const Request& request, const Response& response, bool preflight) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  // Content-Type is sent only with a body. Content-Length is always sent, and is 0 for an empty
  // body such as a preflight's.
  if (!response.body.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += cors_headers(request, preflight);
  out += "Connection: close\r\n\r\n";
  out += response.body;
  std::error_code ec;
  // A write error is not reported, and the request is logged with its status either way, after the
  // write.
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  log(Severity::Info, printable(request.method) + " " + printable(request.path) + " " + std::to_string(response.status));
}

// Holds the connection without reading or answering until the peer goes away.
asio::awaitable<void> hang(tcp::socket socket) {
  char sink[512];
  std::error_code ec;
  while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// One request per connection; every answer closes it.
asio::awaitable<void> serve(tcp::socket socket, const Settings& settings) {
  std::string data;
  std::error_code ec;
  // head_size counts up to and including the blank line, and bytes read past it, the start of the
  // body, stay in data. A head over kMaxHead makes the read fail, and the connection closes
  // unanswered.
  const size_t head_size = co_await asio::async_read_until(socket, asio::dynamic_buffer(data, kMaxHead), "\r\n\r\n",
                                                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  Request request;
  size_t content_length = 0;
  // Answers are named locals: GCC 12 mishandles temporaries inside co_await.
  if (!parse_head(std::string_view(data).substr(0, head_size), request, content_length)) {
    // request may be empty or only partly filled here, so the log line shows only what was parsed.
    const Response bad{400, R"({"error":"bad request"})"};
    co_await send(socket, request, bad, false);
    co_return;
  }
  if (content_length > kMaxBody) {
    const Response too_large{413, R"({"error":"body too large"})"};
    co_await send(socket, request, too_large, false);
    co_return;
  }
  request.body = data.substr(head_size);
  if (request.body.size() < content_length) {
    const size_t have = request.body.size();
    // The missing part of the body is read straight into the string after the bytes already held.
    // With content_length 100 and 30 bytes held, 70 more are read.
    request.body.resize(content_length);
    co_await asio::async_read(socket, asio::buffer(request.body.data() + have, content_length - have),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  // Cuts off anything read beyond content_length, since only one request is served per connection.
  request.body.resize(content_length);
  // OPTIONS gets 204 with the preflight CORS headers on any path, before routing.
  const bool preflight = request.method == "OPTIONS";
  const Response answer = preflight ? Response{204, ""} : route(request, settings);
  co_await send(socket, request, answer, preflight);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Settings& settings) {
  for (;;) {
    std::error_code ec;
    // Accept errors are skipped, and the loop waits for the next connection.
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    // Each connection runs in its own detached coroutine on the io_context. settings is held by
    // reference and lives in main until io.run returns.
    if (settings.mode == Mode::Hang) asio::co_spawn(acceptor.get_executor(), hang(std::move(socket)), asio::detached);
    else asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), settings), asio::detached);
  }
}

}  // namespace

int main() {
  // The start and environment lines are logged before the settings are read, so they appear even
  // when the settings are refused.
  log(Severity::Info, "Tessary stand-in bridge starting, pid " + std::to_string(::getpid()));
  log(Severity::Warn, "this is the stand-in bridge: /api/ai/ paths answer NOT_IMPLEMENTED envelopes");
  echo_environment();
  const auto settings = read_settings();
  // The exit status is 2 for bad settings, 1 when the port cannot be bound, and 0 after a signal
  // or the exit-mode timer stops the loop.
  if (!settings) return 2;

  asio::io_context io;
  tcp::acceptor acceptor(io);
  // The acceptor is bound to loopback only, so only local clients can connect.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), settings->port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log(Severity::Error, "cannot listen on 127.0.0.1:" + std::to_string(settings->port) + ": " + ec.message());
    return 1;
  }
  log(Severity::Info, "pid " + std::to_string(::getpid()) + " listening on 127.0.0.1:" + std::to_string(settings->port));

  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const std::error_code& error, int signal) {
    if (error) return;
    log(Severity::Info, "stopping on signal " + std::to_string(signal));
    // Stopping io makes io.run return, and main then ends with 0; open connections are not
    // finished.
    io.stop();
  });
  asio::steady_timer exit_timer(io);
  // In exit mode the process ends after the delay, and health answers 503 for all of that time.
  if (settings->mode == Mode::Exit) {
    exit_timer.expires_after(settings->delay);
    exit_timer.async_wait([&io](const std::error_code& error) {
      if (error) return;
      log(Severity::Info, "exiting as STANDIN_BRIDGE_MODE=exit asks");
      io.stop();
    });
  }
  asio::co_spawn(io, accept_loop(acceptor, *settings), asio::detached);
  // Everything runs on this one thread, so handlers and coroutines never run at the same time.
  io.run();
  return 0;
}
