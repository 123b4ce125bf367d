// fault_server: an HTTPS and plain HTTP server for the tests, with misbehaviour chosen by path.
//
//   fault_server --pki DIR [--leaf valid|wrong-name|expired|untrusted]
//
// Listens on 127.0.0.1, two ports picked by the system, and prints "PORTS <https> <http>" first.
// Then one line per request it has read: "REQ <https|http> <method> <target> <Host header>".
// It ends when its standard input reaches end of file, so it never outlives the test that
// started it.
//
// Certificates: the leaf given by --leaf, unless the TLS server name's first label names another
// one (wrong-name.*, expired.*, untrusted.*).
//
// Paths (every answer carries "Connection: close"):
//   /bytes/N?chunk=K&pause=MS  N bytes of the known pattern (byte i is i % 251), written K at a
//                            time, MS milliseconds apart (none by default)
//   /status/N                status N with a reason phrase of the server's own, short text body
//   /cut/close?n=N           announces N bytes, sends half, ends the connection cleanly
//   /cut/reset?n=N           announces N bytes, sends half, resets the connection
//   /chunked?n=N&chunk=K&pause=MS&trailer=1  N pattern bytes in chunked encoding, MS milliseconds
//                            between chunks, and a trailer section when asked
//   /chunked-cut?n=N         chunked encoding, ends cleanly after half without the last chunk
//   /no-length?n=N           N pattern bytes without a length; the end of the connection ends them
//   /endless                 pattern bytes without a length, for as long as the client reads them
//   /lying-length?announce=A&send=S   announces A bytes, sends S, ends cleanly
//   /redirect?to=URL&status=S         status S (default 302) with Location URL, taken verbatim
//   /chain/N                 N redirects in a row (relative Locations), then 200 "end of chain"
//   /stall?after=K           announces K+1000 bytes, sends K, then sends nothing more
//   /file?path=P             the file P, streamed
//   /echo                    the request's head and body as received
//   /body?hex=H&type=T       the bytes H (hexadecimal) with Content-Type T
#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/server_request.hpp"
#include "support/tls_server.hpp"

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace tessary::testing::server;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::uint64_t number(const Request& r, const std::string& key, std::uint64_t fallback) {
  auto it = r.query.find(key);
  if (it == r.query.end()) return fallback;
  std::uint64_t n = fallback;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
  return n;
}

std::uint64_t path_number(std::string_view path, std::string_view prefix) {
  std::uint64_t n = 0;
  path.remove_prefix(prefix.size());
  std::from_chars(path.data(), path.data() + path.size(), n);
  return n;
}

// The pattern of /bytes and friends: byte i is i % 251 (a prime, so blocks never line up).
std::string pattern(std::uint64_t from, std::uint64_t count) {
  std::string s(count, '\0');
  for (std::uint64_t i = 0; i < count; ++i) s[i] = static_cast<char>((from + i) % 251);
  return s;
}

std::string length(std::uint64_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

std::string hex_size(std::uint64_t n) {
  char digits[17];
  const auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
  return std::string(digits, end);
}

const char* server_phrase(int status) {
  // Deliberately not the standard phrases: clients must use their own table.
  return status == 200 ? "Fine" : "Server Phrase";
}

// Routes by the origin form of the target: a proxy's absolute form loses its scheme and authority.
void set_origin_target(Request& r) {
  std::string_view target = r.target;
  if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos && target.front() != '/') {
    const auto path_begin = target.find('/', scheme_end + 3);
    target = path_begin == std::string_view::npos ? "/" : target.substr(path_begin);
  }
  set_target(r, target);
}

void log_request(bool tls, const Request& r) {
  auto host = r.headers.find("host");
  std::cout << "REQ " << (tls ? "https" : "http") << ' ' << r.method << ' ' << r.target << ' '
            << (host == r.headers.end() ? "-" : host->second) << std::endl;
}

template <class Stream>
tcp::socket& lowest(Stream& s) {
  if constexpr (std::is_same_v<Stream, tcp::socket>)
    return s;
  else
    return s.next_layer();
}

// One connection: read one request, answer it by its path, end the connection.
template <class Stream>
class Exchange {
 public:
  explicit Exchange(Stream& s) : s_(s) {}

  awaitable<void> run() {
    auto request = co_await read_request(s_);
    if (!request) co_return;
    set_origin_target(*request);
    log_request(!std::is_same_v<Stream, tcp::socket>, *request);
    co_await answer(*request);
  }

 private:
  awaitable<bool> write(std::string_view data) {
    asio::error_code ec;
    co_await asio::async_write(s_, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  // `headers`: whole lines, each ending in CRLF. (No initializer lists here: GCC 12 cannot keep
  // their arrays in a coroutine frame.)
  awaitable<bool> write_head(int status, std::string headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + server_phrase(status) + "\r\n";
    head += headers;
    head += "Connection: close\r\n\r\n";
    co_return co_await write(head);
  }

  // Pattern bytes [from, from + count), `chunk` bytes per write.
  awaitable<bool> write_pattern(std::uint64_t from, std::uint64_t count, std::uint64_t chunk,
                                std::uint64_t pause_ms = 0) {
    if (chunk == 0) chunk = 16384;
    for (std::uint64_t done = 0; done < count;) {
      if (done > 0 && pause_ms > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(pause_ms));
        co_await timer.async_wait(use_awaitable);
      }
      const auto n = std::min(chunk, count - done);
      if (!co_await write(pattern(from + done, n))) co_return false;
      done += n;
    }
    co_return true;
  }

  // The end of the connection: close_notify under TLS, then FIN.
  awaitable<void> finish() {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      co_await end_connection(s_);
    } else {
      close_socket(s_);
    }
  }

  void reset() {
    asio::error_code ec;
    lowest(s_).set_option(asio::socket_base::linger(true, 0), ec);
    lowest(s_).close(ec);
  }

  // Holds the connection open without sending, until the client gives up.
  awaitable<void> hold() {
    asio::error_code ec;
    char c;
    while (!ec) co_await s_.async_read_some(asio::buffer(&c, 1), asio::redirect_error(use_awaitable, ec));
    lowest(s_).close(ec);
  }

  awaitable<void> simple(int status, std::string body, std::string headers = "") {
    const bool no_body = (status >= 100 && status < 200) || status == 204 || status == 304;
    if (!no_body) headers += length(body.size());
    if (co_await write_head(status, std::move(headers)) && !no_body) co_await write(body);
    co_await finish();
  }

  // Arguments of co_await calls are named locals: GCC 12 destroys some temporaries of a co_await
  // expression twice (those of a conditional expression among them).
  awaitable<void> answer(const Request& r) {
    const std::string_view path = r.path;
    if (path.starts_with("/bytes/")) {
      const auto n = path_number(path, "/bytes/");
      const auto chunk = number(r, "chunk", 16384);
      const auto pause = number(r, "pause", 0);
      const std::string head = length(n);
      if (co_await write_head(200, head)) co_await write_pattern(0, n, chunk, pause);
      co_await finish();
    } else if (path.starts_with("/status/")) {
      const int status = static_cast<int>(path_number(path, "/status/"));
      std::string body = "status " + std::to_string(status) + "\n";
      co_await simple(status, std::move(body));
    } else if (path == "/cut/close" || path == "/cut/reset") {
      const auto n = number(r, "n", 1000);
      const std::string head = length(n);
      if (co_await write_head(200, head)) co_await write_pattern(0, n / 2, 0);
      if (path == "/cut/close")
        co_await finish();
      else
        reset();
    } else if (path == "/chunked" || path == "/chunked-cut") {
      const auto n = number(r, "n", 1000);
      const auto chunk = std::max<std::uint64_t>(number(r, "chunk", 100), 1);
      const auto pause = number(r, "pause", 0);
      const auto until = path == "/chunked-cut" ? n / 2 : n;
      if (co_await write_head(200, "Transfer-Encoding: chunked\r\n")) {
        bool ok = true;
        for (std::uint64_t done = 0; ok && done < until;) {
          if (done > 0 && pause > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(pause));
            co_await timer.async_wait(use_awaitable);
          }
          const auto k = std::min(chunk, until - done);
          const std::string piece = hex_size(k) + "\r\n" + pattern(done, k) + "\r\n";
          ok = co_await write(piece);
          done += k;
        }
        // A trailer section may follow the last chunk, here with a line of a single blank.
        const std::string end = number(r, "trailer", 0) != 0 ? "0\r\nX-Trailer: 1\r\n \r\n\r\n" : "0\r\n\r\n";
        if (ok && until == n) co_await write(end);
      }
      co_await finish();
    } else if (path == "/no-length") {
      const auto n = number(r, "n", 1000);
      if (co_await write_head(200, "")) co_await write_pattern(0, n, 0);
      co_await finish();
    } else if (path == "/endless") {
      // A whole number of periods, so piece after piece goes on with the pattern.
      const std::string piece = pattern(0, 251 * 256);
      if (co_await write_head(200, "")) {
        while (co_await write(piece)) {
        }
      }
      co_await finish();
    } else if (path == "/lying-length") {
      const std::string head = length(number(r, "announce", 1000));
      const auto send = number(r, "send", 500);
      if (co_await write_head(200, head)) co_await write_pattern(0, send, 0);
      co_await finish();
    } else if (path == "/redirect") {
      const int status = static_cast<int>(number(r, "status", 302));
      std::string location = "/";
      if (auto to = r.query.find("to"); to != r.query.end()) location = to->second;
      std::string head = "Location: " + location + "\r\n";
      co_await simple(status, "redirecting\n", std::move(head));
    } else if (path.starts_with("/chain/")) {
      const auto n = path_number(path, "/chain/");
      std::string head = n == 0 ? std::string() : "Location: /chain/" + std::to_string(n - 1) + "\r\n";
      std::string body = n == 0 ? "end of chain" : "redirecting\n";
      co_await simple(n == 0 ? 200 : 302, std::move(body), std::move(head));
    } else if (path == "/stall") {
      const auto after = number(r, "after", 0);
      const std::string head = length(after + 1000);
      if (co_await write_head(200, head)) {
        co_await write_pattern(0, after, 0);
        co_await hold();
      }
    } else if (path == "/file") {
      co_await serve_file(r);
    } else if (path == "/echo") {
      std::string body = r.head + r.body;
      co_await simple(200, std::move(body), "Content-Type: text/plain\r\n");
    } else if (path == "/body") {
      std::string body, type = "text/plain";
      if (auto hex = r.query.find("hex"); hex != r.query.end()) body = from_hex(hex->second);
      if (auto t = r.query.find("type"); t != r.query.end()) type = t->second;
      std::string head = "Content-Type: " + type + "\r\n";
      co_await simple(200, std::move(body), std::move(head));
    } else {
      co_await simple(404, "no such behaviour\n");
    }
  }

  awaitable<void> serve_file(const Request& r) {
    std::string file;
    if (auto p = r.query.find("path"); p != r.query.end()) file = p->second;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      co_await simple(404, "no such file\n");
      co_return;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    const std::string head = length(size);
    if (co_await write_head(200, head)) {
      std::vector<char> block(1 << 16);
      while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0 || !co_await write(std::string_view(block.data(), n))) break;
      }
    }
    co_await finish();
  }

  Stream& s_;
};

struct Leaves {
  std::map<std::string, std::unique_ptr<asio::ssl::context>> by_name;
  asio::ssl::context* fallback = nullptr;
};

// Picks the leaf by the first label of the requested server name.
int choose_leaf(SSL* ssl, int*, void* arg) {
  auto* leaves = static_cast<Leaves*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name == nullptr) return SSL_TLSEXT_ERR_OK;
  std::string_view n(name);
  auto it = leaves->by_name.find(std::string(n.substr(0, n.find('.'))));
  if (it != leaves->by_name.end()) SSL_set_SSL_CTX(ssl, it->second->native_handle());
  return SSL_TLSEXT_ERR_OK;
}

awaitable<void> exchange_tls(TlsStream& s) { co_await Exchange<TlsStream>(s).run(); }

awaitable<void> exchange_plain(tcp::socket& s) { co_await Exchange<tcp::socket>(s).run(); }

}  // namespace

int main(int argc, char** argv) {
  std::string pki, leaf = "valid";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--pki")
      pki = argv[i + 1];
    else if (flag == "--leaf")
      leaf = argv[i + 1];
  }
  if (pki.empty()) {
    std::cerr << "usage: fault_server --pki DIR [--leaf valid|wrong-name|expired|untrusted]\n";
    return 2;
  }

  Leaves leaves;
  for (const char* name : {"valid", "wrong-name", "expired", "untrusted"}) {
    auto ctx = std::make_unique<asio::ssl::context>(tls_context(pki, name));
    SSL_CTX_set_tlsext_servername_callback(ctx->native_handle(), choose_leaf);
    SSL_CTX_set_tlsext_servername_arg(ctx->native_handle(), &leaves);
    leaves.by_name[name] = std::move(ctx);
  }
  auto fallback = leaves.by_name.find(leaf);
  if (fallback == leaves.by_name.end()) {
    std::cerr << "unknown leaf " << leaf << "\n";
    return 2;
  }
  leaves.fallback = fallback->second.get();

  asio::io_context io;
  const tcp::endpoint any_port(asio::ip::make_address("127.0.0.1"), 0);
  tcp::acceptor tls_acceptor(io, any_port), plain_acceptor(io, any_port);
  serve(tls_acceptor, *leaves.fallback, exchange_tls);
  serve(plain_acceptor, exchange_plain);
  serve_input(io);

  std::cout << "PORTS " << tls_acceptor.local_endpoint().port() << ' ' << plain_acceptor.local_endpoint().port()
            << std::endl;
  io.run();
  return 0;
}
