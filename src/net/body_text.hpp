#pragma once
// An HTTP body read as text, as browsers decode one.
#include <string>

namespace tessary {

// The bytes as UTF-8, with one U+FFFD per maximal ill-formed subsequence. Well-formed text, the
// usual case, is handed back as it came, without a copy.
std::string utf8_lossy(std::string bytes);

}  // namespace tessary
