/*
 * Converts bytes to UTF-8 in two passes with ICU's U8_NEXT. The first finds where the well-formed
 * prefix ends; when that is the whole input, the bytes are returned as they came. Otherwise the
 * prefix is copied, and the rest is walked again, each ill-formed sequence becoming EF BF BD.
 */
#include "src/net/body_text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tessary {

std::string utf8_lossy(std::string bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());  // callers cap bodies far below 2 GiB
  std::int32_t good = 0;
  // Each pass sets good to the end of the last well-formed character.
  for (std::int32_t at = 0; at < length; good = at) {
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0) break;
  }
  if (good == length) return bytes;
  std::string text(bytes, 0, static_cast<size_t>(good));
  for (std::int32_t at = good; at < length;) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0)
      text += "\xEF\xBF\xBD";
    else
      text.append(bytes, static_cast<size_t>(start), static_cast<size_t>(at - start));
  }
  return text;
}

}  // namespace tessary
