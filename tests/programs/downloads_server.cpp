// downloads_server: the downloads site for the tests (release manifests and installers), over
// HTTPS on loopback with the test PKI.
//
//   downloads_server --pki DIR --site DIR [--port N] [--cors ORIGIN]
//
// Serves the files below the site folder by path (GET and HEAD), JSON as application/json, the
// rest as application/octet-stream; a path with a ".." segment or naming no file answers 404.
// With --cors, a request whose Origin is ORIGIN gets it back in Access-Control-Allow-Origin (an
// OPTIONS preflight answers 204). Listens on 127.0.0.1, on N or a port the system picks, and
// prints "PORT <port>" first. One request per connection.
//
// Standard input, one command a line, each acknowledged with "ACK <command word>":
//   DOWN <channel>              every path under /<channel>/ answers 503
//   HTML <channel>              the channel's two JSON files answer an HTML page (status 200)
//   HANG <channel>              every path under /<channel>/ is read and never answered
//   SLOW <path> <bytes> <ms>    that file is sent in pieces of <bytes>, <ms> apart
//   RESET -                     no scenario
//   SYNC -                      nothing; its acknowledgement follows every request line before it
// The server ends at the end of its input, so it never outlives the test that started it.
//
// Standard output, one line per request read, before it is answered:
//   "REQ <method>\t<target>\t<origin>", each field escaped (\\, \t, \n, \r, other control bytes
//   as \xHH).
#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/line_protocol.hpp"
#include "support/server_request.hpp"
#include "support/tls_server.hpp"

namespace {

namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace tessary::testing::server;

struct Slow {
  std::size_t piece;
  std::chrono::milliseconds pause;
};

// Everything lives on the one thread of the io_context: no locks.
struct State {
  fs::path site;
  std::string cors_origin;
  std::set<std::string> down, html, hang;
  std::map<std::string, Slow> slow;
};

State* state = nullptr;

struct Answer {
  int status = 200;
  std::string body;
  std::string type = "text/plain";
  std::optional<Slow> slow;
  // A file sent as it is read, in place of `body`: a large installer read whole first would hold
  // back its first byte for as long as the reading takes, for every client alike.
  std::shared_ptr<std::ifstream> file{};
  std::uint64_t file_size = 0;
};

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Answer";
  }
}

std::string first_segment(std::string_view path) {
  path.remove_prefix(1);
  return std::string(path.substr(0, path.find('/')));
}

Answer route(const Request& r) {
  if (r.method == "OPTIONS") return {204, "", "text/plain", std::nullopt};
  if (r.method != "GET" && r.method != "HEAD") return {405, "GET only\n", "text/plain", std::nullopt};
  const std::string path = percent_decode(r.path);
  if (!path.starts_with("/") || path.find('\0') != std::string::npos)
    return {404, "no such file\n", "text/plain", std::nullopt};
  const std::string channel = first_segment(path);
  if (state->down.contains(channel)) return {503, "down for maintenance\n", "text/plain", std::nullopt};
  if (state->html.contains(channel) && path.ends_with(".json")) {
    return {200, "<!doctype html><title>Maintenance</title><p>Back soon.</p>\n", "text/html", std::nullopt};
  }
  const fs::path relative = fs::path(path.substr(1)).lexically_normal();
  for (const auto& part : relative)
    if (part == "..") return {404, "no such file\n", "text/plain", std::nullopt};
  const fs::path file = state->site / relative;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {404, "no such file\n", "text/plain", std::nullopt};
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  Answer answer{200, "", path.ends_with(".json") ? "application/json" : "application/octet-stream", std::nullopt};
  if (auto slow = state->slow.find(path); slow != state->slow.end()) {
    std::ostringstream body;
    body << in->rdbuf();
    answer.body = body.str();
    answer.slow = slow->second;
    return answer;
  }
  // Opened here: a file published meanwhile replaces the name, not what this answer sends.
  in->seekg(0, std::ios::end);
  answer.file_size = static_cast<std::uint64_t>(in->tellg());
  in->seekg(0);
  answer.file = std::move(in);
  return answer;
}

awaitable<void> exchange(TlsStream& s) {
  asio::error_code ec;
  auto request = co_await read_request(s, 1 << 20);
  if (!request) co_return;
  set_target(*request, request->target);
  const std::string origin = header(*request, "origin");
  print_request({request->method, request->target, origin});

  if (state->hang.contains(first_segment(percent_decode(request->path)))) {
    // Held open, unanswered, until the client gives up or the server ends.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await never.async_wait(asio::redirect_error(use_awaitable, ec));
    co_return;
  }
  const Answer answer = route(*request);
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  head += "Content-Type: " + answer.type + "\r\nCache-Control: no-store\r\n";
  if (!state->cors_origin.empty() && origin == state->cors_origin) {
    head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    if (request->method == "OPTIONS")
      head += "Access-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Max-Age: 60\r\n";
  }
  const std::uint64_t length = answer.file ? answer.file_size : answer.body.size();
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(s, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
  if (!ec && request->method != "HEAD") {
    if (answer.file) {
      std::vector<char> block(1 << 20);
      for (std::uint64_t left = length; left > 0 && !ec;) {
        answer.file->read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), left)));
        const auto n = static_cast<std::size_t>(answer.file->gcount());
        if (n == 0) break;
        left -= n;
        co_await asio::async_write(s, asio::buffer(block.data(), n), asio::redirect_error(use_awaitable, ec));
      }
    } else if (!answer.slow) {
      co_await asio::async_write(s, asio::buffer(answer.body), asio::redirect_error(use_awaitable, ec));
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      const std::size_t piece = std::max<std::size_t>(1, answer.slow->piece);
      for (std::size_t at = 0; at < answer.body.size() && !ec; at += piece) {
        co_await asio::async_write(s, asio::buffer(answer.body.data() + at, std::min(piece, answer.body.size() - at)),
                                   asio::redirect_error(use_awaitable, ec));
        timer.expires_after(answer.slow->pause);
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      }
    }
  }
  co_await end_connection(s);
}

std::optional<std::string> command(std::string_view word, std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string arg;
  words >> arg;
  if (word == "DOWN") {
    state->down.insert(arg);
  } else if (word == "HTML") {
    state->html.insert(arg);
  } else if (word == "HANG") {
    state->hang.insert(arg);
  } else if (word == "SLOW") {
    std::size_t piece = 0;
    long pause = 0;
    if (!(words >> piece >> pause)) return "SLOW needs a path, a piece size and a pause";
    state->slow[arg] = {piece, std::chrono::milliseconds(pause)};
  } else if (word == "RESET") {
    state->down.clear();
    state->html.clear();
    state->hang.clear();
    state->slow.clear();
  } else if (word != "SYNC") {
    return "unknown command";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pki, site, cors;
  unsigned short port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--pki")
      pki = argv[i + 1];
    else if (flag == "--site")
      site = argv[i + 1];
    else if (flag == "--cors")
      cors = argv[i + 1];
    else if (flag == "--port")
      port = static_cast<unsigned short>(std::stoul(argv[i + 1]));
  }
  if (pki.empty() || site.empty()) {
    std::cerr << "usage: downloads_server --pki DIR --site DIR [--port N] [--cors ORIGIN]\n";
    return 2;
  }

  asio::ssl::context tls = tls_context(pki);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  State s{site, cors, {}, {}, {}, {}};
  state = &s;
  serve(acceptor, tls, exchange);
  serve_input(io, [](std::string_view line) { answer_command(line, command); });

  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
  io.run();
  return 0;
}
