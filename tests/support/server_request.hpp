#pragma once
// Reading an HTTP/1.1 request, for the test server programs (fault_server, account_server,
// downloads_server).
#include <asio.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::testing::server {

struct Request {
  std::string method, target, path, head, body;  // head: the request line and fields as received
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
};

inline std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return s;
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else if (in[i] == '+') {
      out += ' ';
    } else {
      out += in[i];
    }
  }
  return out;
}

// The request line and header fields of `head` (up to and with its blank line). Path and query
// are left to set_target: each server decides which target it routes.
inline std::optional<Request> parse_head(std::string head) {
  Request r;
  r.head = std::move(head);
  const std::string_view text = r.head;
  const auto line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  while (pos < text.size()) {
    const auto end = text.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    const std::string_view h = text.substr(pos, end - pos);
    if (const auto colon = h.find(':'); colon != std::string_view::npos) {
      std::string value(h.substr(colon + 1));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.headers[lower(std::string(h.substr(0, colon)))] = value;
    }
    pos = end + 2;
  }
  return r;
}

// The value of the header field `name` (in lower case); empty when the request has none.
inline std::string header(const Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// Splits `target` into the path and the query (decoded) of `r`.
inline void set_target(Request& r, std::string_view target) {
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  r.query.clear();
  if (q == std::string_view::npos) return;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      r.query[percent_decode(pair)] = "";
    else
      r.query[percent_decode(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// Reads one request's head and its Content-Length of body. Nothing when the connection fails,
// the head does not parse, or the body would be longer than `max_body`.
template <class Stream>
asio::awaitable<std::optional<Request>> read_request(
    Stream& s, std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max()) {
  std::string buffer;
  asio::error_code ec;
  co_await asio::async_read_until(s, asio::dynamic_buffer(buffer, 1 << 16), "\r\n\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  const auto head_end = buffer.find("\r\n\r\n") + 4;
  auto request = parse_head(buffer.substr(0, head_end));
  if (!request) co_return std::nullopt;
  request->body = buffer.substr(head_end);
  if (auto cl = request->headers.find("content-length"); cl != request->headers.end()) {
    std::uint64_t want = 0;
    std::from_chars(cl->second.data(), cl->second.data() + cl->second.size(), want);
    if (want > max_body) co_return std::nullopt;
    if (request->body.size() < want) {
      const size_t have = request->body.size();
      request->body.resize(want);
      co_await asio::async_read(s, asio::buffer(request->body.data() + have, want - have),
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::nullopt;
    }
  }
  co_return request;
}

}  // namespace tessary::testing::server
