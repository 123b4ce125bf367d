// account_server: the account site and its authentication service for the tests, over HTTPS on
// loopback with the test PKI.
//
//   account_server --pki DIR --domain D [--lifetime S] [--email E] [--apikey K] [--address A]
//                  [--port P]
//
// Listens on A (default 127.0.0.1) on port P (default: one picked by the system) and prints
// "PORT <port>" first. Its own base URL is https://account.D:<port>.
//
// Account site:
//   GET  /auth/relay/start?scheme&redirect&next  302 to <redirect>?token=<fresh one-time token>
//   POST /api/auth/relay/redeem {"token":t}       a fresh token: the session envelope, and its
//                                                 refresh token becomes live; a used one: 400
//                                                 TOKEN_USED; an unknown one: 401 TOKEN_INVALID
// Authentication service:
//   POST /auth-service/auth/v1/token?grant_type=refresh_token  header apikey, {"refresh_token":r}:
//        a live r answers new tokens and is used up (rotation); a used or unknown one 400
//        invalid_grant; a wrong apikey 401
//   POST /auth-service/functions/v1/issue-forward  the feedback function: with the right apikey,
//        the next queued ISSUE answer, else 200 {"issueUrl":"<base>/issues/<n>"}; a wrong apikey
//        401. OPTIONS there answers the page's preflight; every answer there allows any origin,
//        as the page calls it from its own.
// Path prefixes:
//   /canned/<status>/<base64url body>/...  that status and body, for any request under it
//   /gate/<name>/<rest>                   waits until the gate is opened, then serves /<rest>
//   /drop/...                             reads the request and closes without answering
//
// Standard input, one command a line, each acknowledged with "ACK <command word>":
//   RELAY <token>    a redeemable relay token
//   SESSION <token>  a live refresh token
//   OPEN <gate>      opens a gate (for good)
//   ISSUE <status> <base64url body>  queues the answer of one later feedback request
//   HOLD <gate>      the next feedback POST waits at that gate (as under /gate/) before its answer
//   SYNC -           nothing; its acknowledgement follows the lines of every request read before it
// The server ends at the end of its input, so it never outlives the test that started it.
//
// Standard output, one line per request read, before it is answered:
//   "REQ <method>\t<target>\t<apikey>\t<content-type>\t<body>\t<authorization>", each field
//   escaped (\\, \t, \n, \r, other control bytes as \xHH), a missing header as an empty field.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/base64url.hpp"
#include "support/line_protocol.hpp"
#include "support/server_request.hpp"
#include "support/tls_server.hpp"

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using nlohmann::json;
using tessary::testing::base64url;
using namespace tessary::testing::server;

struct Config {
  std::string base_url;
  std::int64_t lifetime = 3600;
  std::string email = "ada@example.com";
  std::string apikey = "pk-test";
};

// Everything lives on the one thread of the io_context: no locks.
struct State {
  Config config;
  std::map<std::string, bool> relay_tokens;    // token -> used
  std::map<std::string, bool> refresh_tokens;  // token -> used
  std::set<std::string> open_gates;
  std::map<std::string, std::set<asio::steady_timer*>> waiting;  // gate -> requests held there
  std::deque<std::pair<int, std::string>> issue_answers;         // queued by ISSUE
  std::deque<std::string> issue_holds;                           // queued by HOLD
  unsigned issues_filed = 0;
};

State* state = nullptr;

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '-')
      d = 62;
    else if (c == '_')
      d = 63;
    else
      return std::nullopt;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

std::string fresh_token() {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* kUserId = "user-1";

json user() {
  return {{"id", kUserId},
          {"email", state->config.email},
          {"email_verified", true},
          {"created_at", "2026-01-01T00:00:00Z"}};
}

// A signed JWT (HS256 with a key of this server's own; nobody checks it but its shape).
std::string access_token(std::int64_t expires_at) {
  const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
  const json claims = {
      {"sub", kUserId}, {"email", state->config.email}, {"exp", expires_at}, {"iat", now()}, {"jti", fresh_token()}};
  const std::string signed_part = header + "." + base64url(claims.dump());
  static const std::string key = fresh_token();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac, &mac_size);
  return signed_part + "." + base64url(std::string_view(reinterpret_cast<const char*>(mac), mac_size));
}

void log_request(const Request& r) {
  print_request(
      {r.method, r.target, header(r, "apikey"), header(r, "content-type"), r.body, header(r, "authorization")});
}

struct Answer {
  int status = 200;
  std::string body;
  std::string headers;  // whole lines, each ending in CRLF
};

Answer json_answer(int status, const json& body) { return {status, body.dump(), "Content-Type: application/json\r\n"}; }

Answer relay_error(int status, const char* code, const char* message) {
  return json_answer(status, {{"ok", false}, {"error", {{"code", code}, {"message", message}}}});
}

// The fresh session a redemption or a refresh hands out; its refresh token becomes live.
json new_tokens(std::int64_t& expires_at) {
  expires_at = now() + state->config.lifetime;
  const std::string refresh = fresh_token();
  state->refresh_tokens[refresh] = false;
  return {{"access_token", access_token(expires_at)}, {"refresh_token", refresh}};
}

Answer relay_start(const Request& r) {
  auto redirect = r.query.find("redirect");
  if (redirect == r.query.end() || redirect->second.empty()) return {400, "missing redirect\n", ""};
  const std::string token = fresh_token();
  state->relay_tokens[token] = false;
  const char joint = redirect->second.find('?') == std::string::npos ? '?' : '&';
  return {302, "redirecting\n", "Location: " + redirect->second + joint + "token=" + token + "\r\n"};
}

Answer relay_redeem(const Request& r) {
  const json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string()) {
    return relay_error(400, "BAD_REQUEST", "Expected a JSON object with a token");
  }
  auto it = state->relay_tokens.find(body["token"].get<std::string>());
  if (it == state->relay_tokens.end()) return relay_error(401, "TOKEN_INVALID", "Relay token invalid");
  if (it->second) return relay_error(400, "TOKEN_USED", "Relay token already used");
  it->second = true;
  std::int64_t expires_at = 0;
  json value = new_tokens(expires_at);
  value["expires_at"] = expires_at;
  value["user"] = user();
  value["supabase_url"] = state->config.base_url + "/auth-service";
  value["supabase_publishable_key"] = state->config.apikey;
  return json_answer(200, {{"ok", true}, {"value", value}});
}

Answer refresh(const Request& r) {
  if (header(r, "apikey") != state->config.apikey) return json_answer(401, {{"message", "Invalid API key"}});
  auto grant = r.query.find("grant_type");
  if (grant == r.query.end() || grant->second != "refresh_token") {
    return json_answer(400, {{"error", "unsupported_grant_type"}, {"error_description", "Unsupported grant type"}});
  }
  const json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
    return json_answer(400, {{"error", "invalid_request"}, {"error_description", "Missing refresh token"}});
  }
  auto it = state->refresh_tokens.find(body["refresh_token"].get<std::string>());
  if (it == state->refresh_tokens.end() || it->second) {
    return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Already Used"}});
  }
  it->second = true;
  std::int64_t expires_at = 0;
  json tokens = new_tokens(expires_at);
  return json_answer(200, {{"access_token", tokens["access_token"]},
                           {"token_type", "bearer"},
                           {"expires_in", state->config.lifetime},
                           {"refresh_token", tokens["refresh_token"]},
                           {"user", user()}});
}

constexpr std::string_view kIssuePath = "/auth-service/functions/v1/issue-forward";

Answer issue_forward(const Request& r) {
  const std::string cors = "Access-Control-Allow-Origin: *\r\n";
  if (r.method == "OPTIONS") {
    return {204, "",
            cors +
                "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                "Access-Control-Allow-Headers: authorization, apikey, content-type\r\n"};
  }
  Answer answer;
  if (header(r, "apikey") != state->config.apikey) {
    answer = json_answer(401, {{"message", "Invalid API key"}});
  } else if (!state->issue_answers.empty()) {
    auto [status, body] = std::move(state->issue_answers.front());
    state->issue_answers.pop_front();
    answer = {status, std::move(body), "Content-Type: application/json\r\n"};
  } else {
    answer =
        json_answer(200, {{"issueUrl", state->config.base_url + "/issues/" + std::to_string(++state->issues_filed)}});
  }
  answer.headers += cors;
  return answer;
}

// The answer of a path under no prefix.
Answer route(const Request& r) {
  if (r.path == kIssuePath) return issue_forward(r);
  if (r.path == "/auth/relay/start" && r.method == "GET") return relay_start(r);
  if (r.path == "/api/auth/relay/redeem" && r.method == "POST") return relay_redeem(r);
  if (r.path == "/auth-service/auth/v1/token" && r.method == "POST") return refresh(r);
  return {404, "no such path\n", ""};
}

// `rest` after "<prefix>": the segment up to the next '/' and what follows it (from that '/').
std::pair<std::string_view, std::string_view> first_segment(std::string_view rest) {
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, "/"};
  return {rest.substr(0, slash), rest.substr(slash)};
}

// Returns once the gate is open (at once when it already is).
awaitable<void> pass_gate(const std::string& name) {
  if (state->open_gates.contains(name)) co_return;
  asio::error_code ec;
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  state->waiting[name].insert(&timer);
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  state->waiting[name].erase(&timer);
}

// One connection: one request, one answer (or none), then the end of the connection.
awaitable<void> exchange(TlsStream& s) {
  asio::error_code ec;
  auto request = co_await read_request(s, 1 << 20);
  if (!request) co_return;
  log_request(*request);

  // Prefixes first; they may nest (a gate in front of a canned answer).
  std::string target = request->target;
  std::optional<Answer> answer;
  for (bool again = true; again && !answer;) {
    again = false;
    const std::string_view t = target;
    if (t.starts_with("/drop/")) {
      close_socket(s.next_layer());
      co_return;
    }
    if (t.starts_with("/canned/")) {
      const auto [status_text, after_status] = first_segment(t.substr(8));
      const auto [body_text, ignored] = first_segment(after_status.substr(1));
      int status = 0;
      std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
      auto body = base64url_decode(body_text);
      if (status < 100 || status > 999 || !body)
        answer = Answer{400, "bad canned answer\n", ""};
      else
        answer = Answer{status, std::move(*body), "Content-Type: application/json\r\n"};
    } else if (t.starts_with("/gate/")) {
      const auto [name_view, rest] = first_segment(t.substr(6));
      co_await pass_gate(std::string(name_view));
      target = std::string(rest);
      again = true;
    }
  }
  if (!answer) {
    set_target(*request, target);
    if (request->method == "POST" && request->path == kIssuePath && !state->issue_holds.empty()) {
      const std::string gate = std::move(state->issue_holds.front());
      state->issue_holds.pop_front();
      co_await pass_gate(gate);
    }
    answer = route(*request);
  }

  std::string head = "HTTP/1.1 " + std::to_string(answer->status) + " Answer\r\n" + answer->headers;
  head += "Content-Length: " + std::to_string(answer->body.size()) + "\r\nConnection: close\r\n\r\n";
  head += answer->body;
  co_await asio::async_write(s, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
  co_await end_connection(s);
}

std::optional<std::string> command(std::string_view word, std::string_view text) {
  const std::string arg(text);
  if (word == "RELAY") {
    state->relay_tokens[arg] = false;
  } else if (word == "SESSION") {
    state->refresh_tokens[arg] = false;
  } else if (word == "OPEN") {
    state->open_gates.insert(arg);
    for (auto* timer : state->waiting[arg]) timer->cancel();
  } else if (word == "ISSUE") {
    const auto blank = arg.find(' ');
    int status = 0;
    std::from_chars(arg.data(), arg.data() + std::min(blank, arg.size()), status);
    auto body = blank == std::string::npos ? std::nullopt : base64url_decode(std::string_view(arg).substr(blank + 1));
    if (status < 100 || status > 999 || !body) return "bad issue answer";
    state->issue_answers.emplace_back(status, std::move(*body));
  } else if (word == "HOLD") {
    state->issue_holds.push_back(arg);
  } else if (word != "SYNC") {  // SYNC: answered after every request line already written
    return "unknown command";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pki, domain, address = "127.0.0.1";
  std::uint16_t listen_port = 0;
  Config config;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--pki")
      pki = argv[i + 1];
    else if (flag == "--domain")
      domain = argv[i + 1];
    else if (flag == "--lifetime")
      config.lifetime = std::stoll(argv[i + 1]);
    else if (flag == "--email")
      config.email = argv[i + 1];
    else if (flag == "--apikey")
      config.apikey = argv[i + 1];
    else if (flag == "--address")
      address = argv[i + 1];
    else if (flag == "--port")
      listen_port = static_cast<std::uint16_t>(std::stoul(argv[i + 1]));
  }
  if (pki.empty() || domain.empty()) {
    std::cerr << "usage: account_server --pki DIR --domain D [--lifetime S] [--email E] [--apikey K] "
                 "[--address A] [--port P]\n";
    return 2;
  }

  asio::ssl::context tls = tls_context(pki);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(address), listen_port));
  const auto port = acceptor.local_endpoint().port();
  config.base_url = "https://account." + domain + ":" + std::to_string(port);
  State s{config, {}, {}, {}, {}, {}, {}, 0};
  state = &s;
  serve(acceptor, tls, exchange);
  serve_input(io, [](std::string_view line) { answer_command(line, command); });

  std::cout << "PORT " << port << std::endl;
  io.run();
  return 0;
}
