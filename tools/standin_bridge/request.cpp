/*
 * Small helpers for reading a parsed request: ASCII lower-casing, header lookup by name in any
 * case, percent-decoding, and the lookup of one value in a raw query string.
 */
#include "tools/standin_bridge/request.hpp"

namespace standin {

// Only A to Z change. Every other byte, including those above 0x7F, is copied as it is.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

// Both names are lowered on every comparison and the scan stops at the first match, so a repeated
// header yields its first value.
std::optional<std::string> Request::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == wanted) return v;
  return std::nullopt;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 maps 'A'..'F' to 'a'..'f'. Digits were handled above, and any other character
  // falls outside the range and gives -1.
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end of the text fails, while "%41" decodes to
    // one byte.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The pairs are taken one at a time. A key that does not decode is skipped, and a key without
    // '=' gives an empty value. A matching key whose value does not decode gives nothing, and no
    // later pair is tried. For "a=1&b&b=2" and the name "b", the result is the empty text.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const auto key = percent_decode(pair.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace standin
