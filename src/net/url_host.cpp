// Hosts: domains (through UTS #46), IPv4 in every form browsers accept,
// IPv6, and opaque hosts of non-special URLs.
#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstring>

#include "src/net/url_internal.hpp"

namespace tessary::url_detail {
namespace {

// Builds a byte table from the listed bytes, plus C0 controls and 0x7F when `controls` is set.
// Unlike make_encode_set it adds no byte >= 0x80, so non-ASCII bytes never count as forbidden
// here.
constexpr EncodeSet make_byte_set(std::string_view bytes, bool controls) {
  EncodeSet s;
  for (char c : bytes) s.add(static_cast<unsigned char>(c));
  if (controls) {
    for (int c = 0; c < 0x20; ++c) s.add(static_cast<unsigned char>(c));
    s.add(0x7F);
  }
  return s;
}
// The length is given explicitly because the literal begins with a NUL byte; building the view
// from the bare pointer would stop there and give an empty set.
constexpr EncodeSet kForbiddenHost = make_byte_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17), false);
// The domain set adds '%' and the control bytes. It is tested against the host after decoding and
// IDNA, so an escape such as "%2F" that decodes to a forbidden byte is still caught.
constexpr EncodeSet kForbiddenDomain = make_byte_set(std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 18), true);

bool is_forbidden_host_byte(unsigned char c) { return kForbiddenHost.has(c); }
bool is_forbidden_domain_byte(unsigned char c) { return kForbiddenDomain.has(c); }

// ---- IPv4 ----------------------------------------------------------------

constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 33;  // beyond any valid value

// One dot-separated part: decimal, 0-prefixed octal or 0x-prefixed hex.
// Values saturate at kNumberCap; anything that large fails later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part fails, so "1..2" is never an address.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves nothing after the prefix, the loop does not run, and the part is 0. A lone
  // "0" stays decimal because the size test needs two characters.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      d = hex_value(c);
    } else {
      d = (c >= '0' && c <= '9') ? c - '0' : -1;
      if (radix == 8 && d >= 8) d = -1;
    }
    if (d < 0) return std::nullopt;
    value = value * radix + d;
    // Saturating keeps a long run of digits from wrapping. The cap is above 2^32, so the range
    // checks in parse_ipv4 still reject it.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// True when the last label is a number, which makes the host an IPv4 address
// (and so "foo.0x1" is a bad address, not a domain).
bool ends_in_a_number(std::string_view s) {
  // One trailing dot is ignored, so "1.2.3.4." tests the label "4".
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // the host was just "."
  }
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // An all-digit label counts even when it is too large or is bad octal, such as "09". The host is
  // then treated as IPv4, and parse_ipv4 reports InvalidIpv4 instead of it passing as a domain.
  if (all_digits) return true;
  // Otherwise only a label that parses as a number (in practice a 0x form) counts: "foo.0x1" is
  // true, and "foo.bar" is false.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  // The size test keeps a lone "." from becoming empty. Only one dot is removed, so "1.2.3.4.."
  // still ends in an empty part, which fails.
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    // Reaching a fifth part rejects the input before it is parsed.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Every part but the last must fit one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes that are left. With count 4 it must be below 2^8, and with count
  // 1 below 2^32. For "1.65536" the count is 2, so the limit is 2^24; the result is (1<<24)+65536,
  // which serializes as 1.1.0.0.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // Each leading part goes into its own byte, counting down from the top byte.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t v, std::string& out) {
  char buf[16];
  char* p = buf;
  for (int i = 3; i >= 0; --i) {
    p = std::to_chars(p, buf + sizeof buf, (v >> (8 * i)) & 0xFF).ptr;
    if (i) *p++ = '.';
  }
  out.assign(buf, p);
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // `at` returns -1 past the end, so the lookahead checks below need no separate bounds tests.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  // A leading ':' is accepted only as "::". It records the compression point at piece 1 and leaves
  // piece 0 as zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" fails.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read. A fifth digit leaves the next character as neither ':' nor
    // '.', and the input fails further down.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex are read again as decimal.
      p -= length;
      // Embedded IPv4 fills two pieces, so it must start no later than piece 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing ':' fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after the "::" to the end. For "1::2" the loop leaves {1,2,0,…},
    // with piece 2 and compress 1. The one swap exchanges address[7] and address[1], giving
    // {1,0,0,0,0,0,0,2}.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  // With best starting at 1, a lone zero piece is never compressed. The strict '>' keeps the first
  // of two equally long runs.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  // Forty-eight bytes exceed the longest form: brackets, 32 hex digits and 7 colons, 41 bytes in
  // all.
  char buf[48];
  char* p = buf;
  *p++ = '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      *p++ = ':';
      // The piece before the run has already written its ':', so one more gives "::". Only at
      // index 0 are both written here. {1,0,…,0} serializes as "[1::]".
      if (i == 0) *p++ = ':';
      i += best - 1;
      continue;
    }
    // to_chars writes lower-case hex without leading zeros.
    p = std::to_chars(p, buf + sizeof buf, a[i], 16).ptr;
    if (i != 7) *p++ = ':';
  }
  *p++ = ']';
  out.assign(buf, p);
}

// ---- Domains -------------------------------------------------------------

const UIDNA* uts46() {
  // Nontransitional, CheckBidi and CheckJoiners on, no STD3 rules. ICU has
  // no switch for CheckHyphens or VerifyDnsLength; their error bits are
  // masked out below instead.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
        &status);
    // This runs once per process. If ICU fails to open, the pointer stays null, and idna_to_ascii
    // then rejects every non-ASCII domain.
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// These errors alone never reject a domain, so empty or over-long labels and misplaced hyphens
// pass.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU 72 carries the Unicode 15.0 IDNA table. Browsers follow the newer
// one, in which a few characters that 15.0 rejects are lower-cased, mapped to
// a corrected ideograph or ignored, and U+1E9E maps to U+00DF instead of
// "ss". Doing those steps first makes ICU give the browsers' answer; all of
// them happen before UTS #46 normalizes, so doing them early changes nothing
// else. Returns -1 to drop the code point, else its replacement.
char32_t newer_idna_mapping(char32_t cp) {
  if (cp >= 0x10A0 && cp <= 0x10C5) return cp - 0x10A0 + 0x2D00;  // Georgian capitals
  switch (cp) {
    case 0x1E9E: return 0x00DF;
    case 0x04C0: return 0x04CF;
    case 0x2132: return 0x214E;
    case 0x2183: return 0x2184;
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    // Default-ignorable fillers and format characters.
    case 0x115F:
    case 0x1160:
    case 0x3164:
    case 0xFFA0:
    case 0x17B4:
    case 0x17B5:
    case 0x180E:
    case 0x206A:
    case 0x206B:
    case 0x206C:
    case 0x206D:
    case 0x206E:
    case 0x206F:
    case 0x1D173:
    case 0x1D174:
    case 0x1D175:
    case 0x1D176:
    case 0x1D177:
    case 0x1D178:
    case 0x1D179:
    // -1 is outside the code point range, so it cannot be mistaken for a real replacement.
    case 0x1D17A: return static_cast<char32_t>(-1);
    default: return cp;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `in` must be valid UTF-8. Returns false when nothing needed remapping.
bool apply_newer_idna_mapping(std::string_view in, std::string& out) {
  out.clear();
  bool changed = false;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = s[i];
    // The lead byte alone sets the sequence length. This depends on the valid UTF-8 precondition.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    const char32_t mapped = newer_idna_mapping(cp);
    // Unchanged code points are copied as their original bytes, not re-encoded.
    if (mapped == cp) {
      out.append(in.data() + i, len);
    } else {
      changed = true;
      if (mapped != static_cast<char32_t>(-1)) append_utf8(out, mapped);
    }
    i += len;
  }
  return changed;
}

// `in` must be valid UTF-8.
bool idna_to_ascii(std::string_view in, std::string& out) {
  const UIDNA* idna = uts46();
  // ICU takes int32 lengths, and the buffer below is sized at twice the input plus 16. The limit
  // keeps both inside int32.
  if (!idna || in.size() > INT32_MAX / 4) return false;
  // The buffer is reused per thread. After this line `in` may point into it, which holds only
  // until the next call on the same thread.
  thread_local std::string remapped;
  if (apply_newer_idna_mapping(in, remapped)) in = remapped;
  // Input made only of dropped code points becomes empty and fails.
  if (in.empty()) return false;
  out.resize(in.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs. The buffer is grown to that once, and a second
    // overflow falls through to failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(len));
      continue;
    }
    // Any failure status, or any error bit outside the ignored set, rejects the name.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

std::optional<UrlError> parse_opaque_host(std::string_view in, std::string& out, Url::HostType& type) {
  for (char c : in) {
    // The raw input is checked before encoding. '%' is not in the set, so existing escapes pass
    // through unchanged.
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return UrlError::InvalidDomainCharacter;
  }
  out.clear();
  // Only C0 controls and non-ASCII bytes are escaped.
  percent_encode_append(out, in, kC0ControlSet);
  type = out.empty() ? Url::HostType::Empty : Url::HostType::Opaque;
  return std::nullopt;
}

}  // namespace

std::optional<UrlError> parse_host(std::string_view input, bool not_special, std::string& out, Url::HostType& type) {
  // A bracketed host is parsed as IPv6 for special and non-special schemes alike.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return UrlError::InvalidIpv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return UrlError::InvalidIpv6;
    serialize_ipv6(*address, out);
    type = Url::HostType::Ipv6;
    return std::nullopt;
  }
  // Non-special hosts skip decoding, IDNA and IPv4 detection.
  if (not_special) return parse_opaque_host(input, out, type);

  thread_local std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a '%' is present. Otherwise the input is used in place.
  if (input.find('%') != std::string_view::npos) {
    decoded.clear();
    percent_decode_append(decoded, input);
    domain = decoded;
  }

  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Plain ASCII needs only lower-casing; UTS #46 would do nothing more.
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) out[i] = ascii_lower(domain[i]);
  } else {
    thread_local std::string repaired;
    if (valid_utf8_prefix(domain) != domain.size()) {
      // Decoded escapes that are not UTF-8 turn into U+FFFD, which UTS #46 rejects.
      repaired.clear();
      append_utf8_repaired(repaired, domain);
      domain = repaired;
    }
    if (!idna_to_ascii(domain, out)) return UrlError::InvalidDomainName;
  }
  // An empty input for a special URL ends here as InvalidDomainName, not EmptyHost.
  if (out.empty()) return UrlError::InvalidDomainName;
  for (char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return UrlError::InvalidDomainCharacter;
  }
  if (ends_in_a_number(out)) {
    // A numeric host is rewritten in dotted form: "0x7f.1" gives 127 and 1, and serializes as
    // 127.0.0.1.
    const auto v = parse_ipv4(out);
    if (!v) return UrlError::InvalidIpv4;
    serialize_ipv4(*v, out);
    type = Url::HostType::Ipv4;
    return std::nullopt;
  }
  type = Url::HostType::Domain;
  return std::nullopt;
}

}  // namespace tessary::url_detail
