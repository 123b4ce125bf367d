/*
 * Serves HTTP/1.1 on loopback ports with asio coroutines, one request per connection. Each open
 * port runs accept_loop, which spawns serve for every connection. serve reads the head up to the
 * blank line, parse_head checks it and fills in the request, and the body is then read to its
 * Content-Length. answer then chooses between the control path, a CORS preflight, the health check
 * and route_ai, applying the port's current fault before or after routing. Each port's Fault is
 * set through the control path and set_fault, which also closes and reopens the acceptor; a
 * generation count in each Port ends an old accept loop once the port is reopened.
 */
#include "tools/standin_bridge/server.hpp"

#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>

#include "tools/standin_bridge/output.hpp"
#include "tools/standin_bridge/routes.hpp"

namespace standin {

namespace {

using asio::ip::tcp;

// The head, including the request line and the blank line, may fill at most 64 KiB. A longer head
// makes async_read_until fail, and the connection is dropped without an answer.
constexpr size_t kMaxHead = 64 * 1024;
// A declared body over 1 MiB is answered with 413 before any body byte is read.
constexpr size_t kMaxBody = 1024 * 1024;
// Paths under this prefix go to control. They are kept out of the request log, and no fault
// applies to them.
constexpr std::string_view kControlPrefix = "/__standin/";

// Used only for the status line. An unlisted status gets the word "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// RFC 9110 token characters: what a method and a header name are made of.
bool token(std::string_view text) {
  if (text.empty()) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Used for the request target: an empty text, spaces, control bytes and DEL are refused, while
// bytes above 0x7F are accepted.
bool visible(std::string_view text) {
  if (text.empty()) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Only spaces and tabs around a header value are removed.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Parses the head into `request`; the body length goes to `content_length`. A failing answer for
// a head the stand-in will not serve.
std::optional<Response> parse_head(std::string_view head, Request& request, size_t& content_length) {
  const Response bad{400, R"({"error":"bad request"})"};
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // The request line is split at its first two spaces, so "GET /a HTTP/1.1" gives method GET,
  // target /a and version HTTP/1.1. A line with fewer than two spaces is refused.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return bad;
  // A line that is refused leaves method and path empty: nothing of it reaches the log.
  const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  // Any further space ends up in the version and fails the exact comparison.
  if (!token(method) || !visible(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return bad;
  request.method = std::string(method);
  request.target = std::string(target);
  const size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  // "/api/ai/runs?x=1" gives the path "/api/ai/runs" and the query "x=1". A lone trailing '?'
  // gives an empty query, just as no '?' does.
  request.query = q == std::string::npos ? "" : request.target.substr(q + 1);

  content_length = 0;
  // Header fields start after the CRLF of the request line. The head ends with the blank line, so
  // the loop stops at the first empty field.
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(pos, end - pos);
    pos = end + 2;
    if (field.empty()) break;
    const size_t colon = field.find(':');
    // A folded continuation line or a name with spaces fails the token check, and the whole
    // request is refused. A repeated header is kept twice, but header() reads only its first
    // value.
    if (colon == std::string_view::npos || !token(field.substr(0, colon))) return bad;
    request.headers.emplace_back(std::string(field.substr(0, colon)), trim(field.substr(colon + 1)));
  }
  // Any Transfer-Encoding header gives 411, whatever else the head holds, so only bodies with a
  // Content-Length are read.
  if (request.header("Transfer-Encoding")) return Response{411, R"({"error":"send the body with a Content-Length"})"};
  if (const auto length = request.header("Content-Length")) {
    unsigned long n = 0;
    // from_chars accepts digits only and must consume the whole value: "10" passes, while "+10",
    // "-1", "10abc" and a number too large for unsigned long give 400.
    auto [at, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (length->empty() || ec != std::errc{} || at != length->data() + length->size()) return bad;
    if (n > kMaxBody) return Response{413, R"({"error":"body too large"})"};
    content_length = n;
  }
  // A page that reached 127.0.0.1 under another host name (DNS rebinding) is not answered.
  const auto host = request.header("Host");
  if (!host) return bad;
  std::string name = lower(*host);
  // "[::1]:5000" keeps "[::1]" and "localhost:5000" keeps "localhost". This check runs after the
  // length checks, so a body that is too large still gets 413 whatever the Host is.
  if (name.starts_with("["))
    name = name.substr(0, name.find(']') + 1);
  else
    name = name.substr(0, name.find(':'));
  if (name != "localhost" && name != "127.0.0.1" && name != "[::1]")
    return Response{421, R"({"error":"this bridge answers to localhost, 127.0.0.1 and [::1] only"})"};
  return std::nullopt;
}

// The launcher's own pages and its development server: the only pages whose scripts may read the
// bridge's answers. Any other web page the user visits must not reach the bridge's settings.
bool allowed_origin(std::string_view origin) {
  // The comparison is exact, so another port or a trailing slash does not match.
  return origin == "orvane-app://app" || origin == "http://localhost:3104";
}

std::string cors_headers(const Request& request, bool preflight) {
  // Vary: Origin goes on every answer that has CORS headers, because the allow header depends on
  // the request's Origin. A missing or unlisted Origin gets no allow header, so the browser keeps
  // the answer from the page.
  std::string out = "Vary: Origin\r\n";
  const auto origin = request.header("Origin");
  if (!origin || !allowed_origin(*origin)) return out;
  out += "Access-Control-Allow-Origin: " + *origin + "\r\n";
  // Preflight answers also list the permitted methods and the two request headers, and let the
  // browser reuse the preflight for 600 seconds.
  if (preflight)
    out +=
        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
        "Access-Control-Max-Age: 600\r\n";
  return out;
}

// The answer with the fault's change: the body a misbehaving bridge would send.
Response faulted(FaultKind kind, const RouteAnswer& routed) {
  const Answer& a = routed.answer;
  switch (kind) {
    case FaultKind::Html:
      // An HTML error page with status 502, sent whatever the route would have answered.
      return {
          502,
          "<!doctype html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>",
          "text/html; charset=utf-8"};
    case FaultKind::NonEnvelope: {
      // The same data under other keys, always with status 200, even when the route answered with
      // a failure.
      const ordered_json body{{"ok", a.success}, {"result", a.data}};
      return {200, tessary::dump_json(body)};
    }
    case FaultKind::DataNull: return {200, R"({"success":true,"data":null,"error":null})"};
    case FaultKind::WrongShape: {
      // A failed answer becomes a success with null data, which then gets the text "unexpected". A
      // successful answer gets its route's near-miss, or the same text when the route has none.
      Answer bent = Answer::ok(a.success ? a.data : nullptr);
      if (routed.near_miss && !bent.data.is_null())
        routed.near_miss(bent.data);
      else
        bent.data = "unexpected";
      return {200, envelope(bent)};
    }
    // No applying fault, and kinds that act elsewhere such as Delay, send the route's real status
    // and envelope.
    default: return {a.status, envelope(a)};
  }
}

}  // namespace

// Keeps references to io, bridge and request_log, so all three must outlive the server.
Server::Server(asio::io_context& io, BridgeState& bridge, RequestLog& request_log, HealthMode health,
               std::chrono::milliseconds ready_delay)
    : io_(io), bridge_(bridge), request_log_(request_log), health_(health), ready_delay_(ready_delay) {}

bool Server::open(Port& port) {
  // Listens on IPv4 loopback only. Port number 0 picks a free port, and the number is then
  // replaced by the port actually bound.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port.number);
  std::error_code ec;
  port.acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded. reuse_address lets a port be bound again
  // soon after it was closed, as leaving the closed fault does.
  if (!ec) port.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) port.acceptor.bind(endpoint, ec);
  if (!ec) port.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log(Severity::Error, "cannot listen on 127.0.0.1:" + std::to_string(port.number) + ": " + ec.message());
    std::error_code ignored;
    port.acceptor.close(ignored);
    return false;
  }
  port.number = port.acceptor.local_endpoint().port();
  // Incrementing opened starts a new generation. The loop spawned here runs only while the count
  // still equals its own, so a loop from before a close stops accepting once the port is reopened.
  asio::co_spawn(io_, accept_loop(port, ++port.opened), asio::detached);
  return true;
}

bool Server::listen(const std::vector<PortSpec>& specs) {
  // Stops at the first port that cannot be opened. Ports opened before it stay listening and stay
  // in ports_.
  for (const auto& spec : specs) {
    auto port = std::make_unique<Port>(io_);
    port->number = spec.port;
    port->product = spec.product;
    if (!open(*port)) return false;
    // Registered with the bridge under the bound number, which differs from spec.port when that
    // was 0.
    bridge_.add_port(port->number, spec.product);
    log(Severity::Info, "pid " + std::to_string(::getpid()) + " listening on 127.0.0.1:" +
                            std::to_string(port->number) + (spec.product ? " for " + *spec.product : std::string()));
    // Ports are held by unique_ptr so that their addresses stay fixed while coroutines refer to
    // them.
    ports_.push_back(std::move(port));
  }
  return true;
}

// Linear search by bound number. Returns nullptr when the port is not served here.
Server::Port* Server::find(std::uint16_t number) {
  for (auto& p : ports_)
    if (p->number == number) return p.get();
  return nullptr;
}

std::string Server::set_fault(const FaultSetting& setting) {
  std::vector<Port*> targets;
  // With a port, the fault applies to that port only. Without one, it applies to every port.
  if (setting.port) {
    Port* port = find(*setting.port);
    if (!port) return "port " + std::to_string(*setting.port) + " is not served here";
    targets.push_back(port);
  } else {
    for (auto& p : ports_) targets.push_back(p.get());
  }
  for (Port* port : targets) {
    // Only a change into or out of Closed touches the acceptor. Closing stops new connections,
    // while connections already accepted carry on; leaving Closed opens the same number again.
    const bool was_closed = port->fault.kind == FaultKind::Closed;
    port->fault = setting.fault;
    const bool closed = setting.fault.kind == FaultKind::Closed;
    if (closed && !was_closed) {
      std::error_code ignored;
      port->acceptor.close(ignored);
    } else if (!closed && was_closed && !open(*port)) {
      // Returns at this port. Its fault is already set, and later targets keep their previous
      // fault.
      return "cannot listen on port " + std::to_string(port->number) + " again";
    }
    log(Severity::Info, "fault on :" + std::to_string(port->number) + " is now " +
                            std::string(fault_name(setting.fault.kind)) +
                            (setting.fault.path_prefix.empty() ? "" : " for " + setting.fault.path_prefix));
  }
  return {};
}

asio::awaitable<void> Server::accept_loop(Port& port, unsigned opening) {
  // Ends when the acceptor is closed, or when a newer open has raised opened.
  while (port.acceptor.is_open() && port.opened == opening) {
    std::error_code ec;
    tcp::socket socket = co_await port.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // A failed accept, including the one that closing the acceptor causes, is skipped, and the
    // loop condition is checked again.
    if (ec) continue;
    // Each connection gets its own coroutine, so a held or slow connection does not block
    // accepting.
    asio::co_spawn(io_, serve(std::move(socket), port), asio::detached);
  }
}

namespace {

// Holds the connection without answering until the peer goes away.
asio::awaitable<void> hold(tcp::socket& socket) {
  // Reads and discards whatever arrives until an error, such as the peer closing, ends the loop.
  char sink[512];
  std::error_code ec;
  while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// A success envelope that never ends: its padding goes on until the peer goes away.
asio::awaitable<void> send_endless(tcp::socket& socket, const Request& request, bool cors) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  if (cors) head += cors_headers(request, false);
  // No Content-Length is sent, and the JSON string opened here is never closed. A client that
  // reads to the end gets neither a complete body nor an end of stream until it disconnects.
  head += "Connection: close\r\n\r\n{\"success\":true,\"data\":{\"padding\":\"";
  std::error_code ec;
  co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  // Written in 64 KiB chunks of 'x' until a write fails.
  const std::string padding(64 * 1024, 'x');
  while (!ec) co_await asio::async_write(socket, asio::buffer(padding), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> send(tcp::socket& socket, const Request& request, const Response& response, bool preflight,
                           bool cors) {
  // Content-Type goes out only when there is a body, and Content-Length always, with 0 for a 204
  // preflight. Connection: close follows because each connection carries one request.
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  if (!response.body.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (cors) out += cors_headers(request, preflight);
  out += "Connection: close\r\n\r\n";
  out += response.body;
  std::error_code ec;
  co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  // A refused request line leaves method and path empty, and they are logged as "-".
  const std::string method = request.method.empty() ? "-" : printable(request.method);
  const std::string path = request.path.empty() ? "-" : printable(request.path);
  // Logged after the write, whether the write succeeded or not. local_endpoint reuses ec, and a
  // failure there gives port 0.
  log(Severity::Info, ":" + std::to_string(socket.local_endpoint(ec).port()) + " " + method + " " + path + " " +
                          std::to_string(response.status));
}

}  // namespace

asio::awaitable<void> Server::serve(tcp::socket socket, Port& port) {
  // In Hang health mode, no request is read or answered on any port, the control path included.
  if (health_ == HealthMode::Hang) {
    co_await hold(socket);
    co_return;
  }
  std::string data;
  std::error_code ec;
  // data may hold bytes past the blank line. head_size counts up to and including the blank line.
  const size_t head_size = co_await asio::async_read_until(socket, asio::dynamic_buffer(data, kMaxHead), "\r\n\r\n",
                                                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  Request request;
  request.port = port.number;
  size_t content_length = 0;
  // Answers are named locals: GCC 12 mishandles temporaries inside co_await.
  if (const auto refused = parse_head(std::string_view(data).substr(0, head_size), request, content_length)) {
    const Response refusal = *refused;
    // Refusals go out with CORS headers whatever the port's fault, and are not written to the
    // request log.
    co_await send(socket, request, refusal, false, true);
    co_return;
  }
  // Bytes read past the head are the start of the body.
  request.body = data.substr(head_size);
  if (request.body.size() < content_length) {
    const size_t have = request.body.size();
    // For example, a Content-Length of 10 with 4 bytes already read reads exactly 6 more into the
    // same buffer. A failed read drops the connection without an answer.
    request.body.resize(content_length);
    co_await asio::async_read(socket, asio::buffer(request.body.data() + have, content_length - have),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  // Bytes beyond the Content-Length that arrived with the head are discarded. Without a
  // Content-Length, the body is empty.
  request.body.resize(content_length);
  co_await answer(socket, port, request);
}

asio::awaitable<void> Server::answer(tcp::socket& socket, Port& port, const Request& request) {
  // CorsOff removes CORS headers from every answer on this port, preflights included, whatever the
  // fault's path.
  const bool cors = port.fault.kind != FaultKind::CorsOff;
  if (request.path.starts_with(kControlPrefix)) {
    // Never a CORS answer: no page script may read or drive the control paths.
    const Response response = control(request);
    co_await send(socket, request, response, false, false);
    co_return;
  }
  // Logged before the OPTIONS check and before any fault, so held, reset and delayed requests also
  // appear in the log.
  request_log_.record(request);
  // Any path gets a 204 preflight, and no fault applies to it.
  if (request.method == "OPTIONS") {
    const Response preflight{204, ""};
    co_await send(socket, request, preflight, true, cors);
    co_return;
  }

  // A copy, so a control request that changes the fault while this one waits does not affect it.
  const Fault fault = port.fault;
  const bool faulty = fault_applies(fault, request.path);
  if (faulty && fault.kind == FaultKind::Hang) {
    log(Severity::Info, printable(request.method) + " " + printable(request.path) + " held open (hang fault)");
    co_await hold(socket);
    co_return;
  }
  if (faulty && fault.kind == FaultKind::Endless) {
    log(Severity::Info,
        printable(request.method) + " " + printable(request.path) + " answered without end (endless fault)");
    co_await send_endless(socket, request, cors);
    co_return;
  }
  if (faulty && fault.kind == FaultKind::Reset) {
    log(Severity::Info, printable(request.method) + " " + printable(request.path) + " reset (reset fault)");
    std::error_code ignored;
    // Turning linger on with a timeout of 0 makes close send a reset instead of closing normally.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    co_return;
  }
  if (faulty && fault.kind == FaultKind::Delay) {
    // After the delay, the request is answered normally.
    asio::steady_timer timer(io_, fault.delay);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  Response response;
  // /api/health is subject to the Hang, Endless, Reset and Delay faults above, but never gets an
  // HTML or altered body.
  if (request.path == "/api/health") {
    response = request.method == "GET" ? health() : Response{405, R"({"error":"method not allowed"})"};
  } else if (request.path.starts_with("/api/ai/")) {
    if (faulty && fault.kind == FaultKind::Html) {
      // The route is not run, so a request that would change bridge state changes nothing.
      response = faulted(FaultKind::Html, {});
    } else {
      const RouteAnswer routed = route_ai(bridge_, request);
      // Every route_ai answer goes through faulted. With no applying fault, the result is the
      // plain envelope at the route's status.
      response = faulted(faulty ? fault.kind : FaultKind::None, routed);
    }
  } else {
    response = {404, R"({"error":"not found"})"};
  }
  co_await send(socket, request, response, false, cors);
}

Response Server::health() const {
  // Ready only in Serve mode, and only once ready_delay has passed since started_. Any other mode
  // keeps answering 503.
  const bool ready = health_ == HealthMode::Serve && std::chrono::steady_clock::now() - started_ >= ready_delay_;
  if (!ready) return {503, R"({"status":"starting"})"};
  return {200, R"({"status":"ok"})"};
}

// POST /__standin/fault {"fault": KIND, "port"?: N, "delayMs"?: MS, "path"?: PREFIX}. Only for
// programs on this machine: a request a browser sends (it always names its Origin or its fetch
// site) is refused, and the body must be JSON, which no page can send here without a preflight.
Response Server::control(const Request& request) {
  if (request.header("Origin") || request.header("Sec-Fetch-Site") || request.header("Sec-Fetch-Mode"))
    return {403, R"({"error":"the control paths take no requests from web pages"})"};
  // The browser check runs before the path check, so a page cannot learn which control paths
  // exist.
  if (request.path != "/__standin/fault") return {404, R"({"error":"not found"})"};
  if (request.method != "POST") return {405, R"({"error":"method not allowed"})"};
  const auto type = request.header("Content-Type");
  if (!type || !lower(*type).starts_with("application/json"))
    return {415, R"({"error":"send the fault as application/json"})"};
  auto bad = [](const std::string& message) {
    return Response{400, tessary::dump_json(ordered_json{{"error", message}})};
  };
  ordered_json body;
  try {
    body = ordered_json::parse(request.body);
  } catch (const std::exception&) {
    return bad("the body is not JSON");
  }
  if (!body.is_object() || !body.contains("fault") || !body["fault"].is_string())
    return bad("the body must be an object with a text \"fault\"");
  FaultSetting setting;
  const auto kind = fault_kind(body["fault"].get<std::string>());
  if (!kind) return bad("unknown fault " + body["fault"].get<std::string>());
  setting.fault.kind = *kind;
  if (body.contains("port")) {
    // is_number_unsigned refuses negative and fractional numbers, and the bound keeps the cast to
    // 16 bits exact.
    if (!body["port"].is_number_unsigned() || body["port"].get<std::uint64_t>() > 65535)
      return bad("\"port\" must be a port number");
    setting.port = static_cast<std::uint16_t>(body["port"].get<std::uint64_t>());
  }
  if (body.contains("delayMs")) {
    if (!body["delayMs"].is_number_unsigned()) return bad("\"delayMs\" must be a whole number");
    // Accepted here for any kind; the check below refuses it unless the kind is Delay.
    setting.fault.delay = std::chrono::milliseconds(body["delayMs"].get<std::uint64_t>());
  }
  if (body.contains("path")) {
    // The prefix must begin with '/'. How it is matched against a request is up to fault_applies.
    if (!body["path"].is_string() || !body["path"].get<std::string>().starts_with("/"))
      return bad("\"path\" must be a path prefix");
    setting.fault.path_prefix = body["path"].get<std::string>();
  }
  // Every check runs before set_fault, so a body refused here leaves every port's fault as it was.
  if (*kind == FaultKind::Closed && !setting.port) return bad("the closed fault needs a \"port\"");
  // Delay without delayMs is refused, and so is any other kind with delayMs.
  if ((*kind == FaultKind::Delay) != body.contains("delayMs")) return bad("delay, and only delay, takes \"delayMs\"");
  // An unknown port or a failed reopen comes back as 400 with set_fault's text.
  if (const std::string error = set_fault(setting); !error.empty()) return bad(error);
  return {200, R"({"ok":true})"};
}

}  // namespace standin
