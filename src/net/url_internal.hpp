#pragma once
// Pieces shared by the URL parser and the host parser. Not a public header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/net/url.hpp"

namespace tessary::url_detail {

// Byte membership table for a percent-encode set. Every byte >= 0x80 is in
// every set, so encoding valid UTF-8 byte by byte equals encoding it by code
// point.
struct EncodeSet {
  std::uint64_t bits[4] = {0, 0, 0, 0};
  constexpr void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr EncodeSet make_encode_set(std::string_view extra) {
  EncodeSet s;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) s.add(static_cast<unsigned char>(c));
  }
  for (char c : extra) s.add(static_cast<unsigned char>(c));
  return s;
}

inline constexpr EncodeSet kC0ControlSet = make_encode_set("");
inline constexpr EncodeSet kFragmentSet = make_encode_set(" \"<>`");
inline constexpr EncodeSet kQuerySet = make_encode_set(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = make_encode_set(" \"#<>'");
inline constexpr EncodeSet kPathSet = make_encode_set(" \"#<>?^`{}");
inline constexpr EncodeSet kUserinfoSet = make_encode_set(" \"#<>?^`{}/:;=@[\\]|");
inline constexpr EncodeSet kFormSet = make_encode_set(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void percent_encode_byte(std::string& out, unsigned char c) {
  const char enc[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
  out.append(enc, 3);
}

// Appends `in` to `out`, escaping bytes in `set`. Unescaped runs are copied
// in one go; URLs are mostly plain text.
inline void percent_encode_append(std::string& out, std::string_view in, const EncodeSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (set.has(c)) {
      out.append(in.data() + run, i - run);
      percent_encode_byte(out, c);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool is_ascii_alpha(int c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

void percent_decode_append(std::string& out, std::string_view in);

// Length of the valid UTF-8 prefix of `in`.
std::size_t valid_utf8_prefix(std::string_view in);
// Appends `in` with every invalid UTF-8 sequence replaced by U+FFFD, the way
// a browser's UTF-8 decoder does it (one U+FFFD per maximal bad subpart).
void append_utf8_repaired(std::string& out, std::string_view in);

// Host parser. On success `out` holds the serialized host.
std::optional<UrlError> parse_host(std::string_view input, bool not_special, std::string& out, Url::HostType& type);

}  // namespace tessary::url_detail
