#pragma once
// base64url without padding, as JSON Web Tokens and the account server's canned paths use it.
#include <string>
#include <string_view>

namespace tessary::testing {

inline std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(v >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(v << (6 - bits)) & 63];
  return out;
}

}  // namespace tessary::testing
