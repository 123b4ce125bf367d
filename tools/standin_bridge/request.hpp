#pragma once
// One HTTP request as the stand-in read it, and the answer it sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Request {
  std::uint16_t port = 0;  // the local port it came in on
  std::string method;
  std::string target;                                        // as received
  std::string path;                                          // the target up to '?', still percent-encoded
  std::string query;                                         // after '?', raw; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names and values as received
  std::string body;

  // The first value of a header, by name in any case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

std::string lower(std::string_view text);
// `text` with %XX sequences decoded ('+' stays '+'); nothing when a sequence is broken.
std::optional<std::string> percent_decode(std::string_view text);
// The decoded value of `name` in a raw query, the first one; nothing when it is absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace standin
