// The URL parser: one pass over the input bytes, state by state, in the
// order browsers run it.
//
// Input is taken as UTF-8. Invalid sequences are read as U+FFFD, as a
// browser's UTF-8 decoder would before its parser ever sees them; they then
// show up as %EF%BF%BD, or make a domain invalid.
#include "src/net/url.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "src/net/url_internal.hpp"

namespace tessary {

using namespace url_detail;

// Maps each UrlError to a fixed English text; the switch names every enumerator, so the fallback
// after it is reached only by a value outside the enum.
std::string_view url_error_text(UrlError e) {
  switch (e) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::InvalidDomainName: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4: return "invalid IPv4 address";
    case UrlError::InvalidIpv6: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeWithoutBase: return "relative URL without a base";
    case UrlError::RelativeWithOpaqueBase: return "relative URL with a cannot-be-a-base base";
    case UrlError::NoHostToSet: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::TooLong: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace url_detail {

// Appends `in` to `out`, turning each '%' that has two hex digits after it into the byte they give
// (hi * 16 + lo, so "%2F" gives 47, '/'). A '%' without two hex digits is copied as it stands, so
// "%zz" and a trailing "%4" survive. `run` marks where the pending run of unchanged bytes begins,
// so each run goes out in one append.
void percent_decode_append(std::string& out, std::string_view in) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // `i + 2 >= in.size()` means no room for two digits after this '%'; reading in[i + 2] there
    // would run past the end.
    if (in[i] != '%' || i + 2 >= in.size()) continue;
    const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
    const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
    if (hi < 0 || lo < 0) continue;
    out.append(in.data() + run, i - run);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// Returns the length of the longest prefix that is well-formed UTF-8, which is the index of the
// first bad sequence. The whole input gives n. Lead bytes C2–DF take one continuation byte, E0–EF
// two, F0–F4 three. C0, C1, F5–FF and a stray continuation byte fail at once.
std::size_t valid_utf8_prefix(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // The range for the second byte only. E0 needs A0–BF and F0 needs 90–BF, which rules out
    // overlong forms. ED needs 80–9F, which rules out surrogates. F4 needs 80–8F, which stays at
    // or below U+10FFFF. The other continuation bytes are checked against 80–BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of input counts as invalid. For example, a lone "\xC3" gives n
    // = 1, need = 1, and 0 + 1 >= 1, so the prefix is 0.
    if (i + need >= n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k <= need; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += need + 1;
  }
  return n;
}

// Copies `in` to `out` with each bad sequence replaced by one U+FFFD. It alternates between
// copying the valid prefix that valid_utf8_prefix reports and replacing what stops it. For
// example, "\xE2\x82A" becomes FFFD then "A": the E2 lead and the acceptable 82 are skipped
// together. "\xED\xA0\x80" becomes three FFFDs, because A0 is out of ED's second-byte range and
// then A0 and 80 each stand alone.
void append_utf8_repaired(std::string& out, std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t good = valid_utf8_prefix(in.substr(i));
    out.append(in.data() + i, good);
    i += good;
    if (i >= n) break;
    // Skip the maximal subpart of the bad sequence: the lead byte plus any
    // continuation bytes that were still acceptable in their position.
    const unsigned char c = s[i];
    // need stays 0 for a byte that cannot lead a sequence, so only that byte is consumed.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    ++i;
    // The narrowed lo/hi apply to the first continuation byte only and then widen to 80–BF. The
    // loop stops at the first byte that does not fit, and that byte is left for the next round.
    for (std::size_t k = 0; k < need && i < n; ++k) {
      if (s[i] < lo || s[i] > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++i;
    }
    out.append(kReplacement, 3);
  }
}

}  // namespace url_detail

// ---------------------------------------------------------------------------

namespace {

// Other covers every scheme but these six; Builder::special() treats every kind but Other as
// special.
enum class SchemeKind : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// Switches on length so each input is compared with at most two literals. The comparisons are
// exact, so only lower-case text matches: "HTTP" is Other. parse lower-cases the scheme before
// calling this.
SchemeKind scheme_kind(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? SchemeKind::Ws : SchemeKind::Other;
    case 3:
      if (s == "wss") return SchemeKind::Wss;
      if (s == "ftp") return SchemeKind::Ftp;
      return SchemeKind::Other;
    case 4:
      if (s == "http") return SchemeKind::Http;
      if (s == "file") return SchemeKind::File;
      return SchemeKind::Other;
    case 5: return s == "https" ? SchemeKind::Https : SchemeKind::Other;
    default: return SchemeKind::Other;
  }
}

// file and non-special schemes have no default port, so a port given for them is always kept.
std::optional<std::uint16_t> default_port_of(SchemeKind k) {
  switch (k) {
    case SchemeKind::Http:
    case SchemeKind::Ws: return 80;
    case SchemeKind::Https:
    case SchemeKind::Wss: return 443;
    case SchemeKind::Ftp: return 21;
    default: return std::nullopt;
  }
}

// Accepts "C:" and "C|"; the normalized form that follows allows only ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// True only when the drive letter stands alone or is followed by '/', '\\', '?' or '#': "C:/x" is
// true, "C:x" is false.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Matches "%2e" or "%2E". OR-ing 0x20 folds 'E' (0x45) onto 'e' (0x65), and no other byte maps to
// 0x65.
bool is_dot_escape(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }
bool is_single_dot(std::string_view s) { return s == "." || is_dot_escape(s); }
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    // The two four-byte forms are ".%2e" and "%2e."; the six-byte form is "%2e%2e".
    case 4: return (s[0] == '.' && is_dot_escape(s.substr(1))) || (s[3] == '.' && is_dot_escape(s.substr(0, 3)));
    case 6: return is_dot_escape(s.substr(0, 3)) && is_dot_escape(s.substr(3));
    default: return false;
  }
}

// The parts of a URL being built. Kept per thread and reused so that a parse
// allocates only the final href.
struct Builder {
  // The parts already in serialized form: percent-encoded userinfo, path, query and fragment, and
  // the host as parse_host writes it. has_host tells an absent host from an empty one.
  std::string scheme, username, password, host, path, query, fragment;
  std::optional<std::uint16_t> port;
  Url::HostType host_type = Url::HostType::None;
  SchemeKind kind = SchemeKind::Other;
  bool has_host = false, has_query = false, has_fragment = false, opaque = false;

  // Needed at the start of every parse because the Builder is thread_local and still holds the
  // previous parse. clear() keeps the strings' capacity.
  void reset() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    port.reset();
    host_type = Url::HostType::None;
    kind = SchemeKind::Other;
    has_host = has_query = has_fragment = opaque = false;
  }
  bool special() const { return kind != SchemeKind::Other; }
  void set_scheme(std::string_view s) {
    scheme.assign(s);
    kind = scheme_kind(s);
  }
  // Takes username, password, host, host type and port from the base. has_host follows whether the
  // base has a host at all.
  void copy_authority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    const auto h = base.host();
    has_host = h.has_value();
    host.assign(h.value_or(std::string_view{}));
    host_type = base.host_type();
    port = base.port();
  }
  void copy_query(const Url& base) {
    const auto q = base.query();
    has_query = q.has_value();
    query.assign(q.value_or(std::string_view{}));
  }
  // Drops the last segment by cutting at the last '/': "/a/b" becomes "/a", "/a" becomes "", and
  // an empty path is left alone. For file URLs a path that is exactly one normalized drive
  // segment, such as "/C:", is kept.
  void shorten_path() {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return;
    if (kind == SchemeKind::File && slash == 0 && is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
      return;
    path.resize(slash);
  }
};

}  // namespace

// Turns parts into a Url: one allocation for href, offsets for the parts.
struct UrlAssembler {
  // Views into strings the caller owns; they must stay alive until assemble returns.
  struct Parts {
    std::string_view scheme, username, password, host, path, query, fragment;
    std::optional<std::uint16_t> port;
    Url::HostType host_type = Url::HostType::None;
    bool has_host = false, has_query = false, has_fragment = false, opaque = false, special = false;
  };

  // Every view points into u's href, so u must stay unchanged until the Url built from these parts
  // exists.
  static Parts parts_of(const Url& u) {
    Parts p;
    p.scheme = u.scheme();
    p.username = u.username();
    p.password = u.password();
    p.has_host = u.host_type_ != Url::HostType::None;
    p.host = u.host().value_or(std::string_view{});
    p.host_type = u.host_type_;
    p.port = u.port_;
    p.path = u.path();
    p.opaque = u.opaque_path_;
    p.has_query = u.has_query_;
    p.query = u.query().value_or(std::string_view{});
    p.has_fragment = u.has_fragment_;
    p.fragment = u.fragment().value_or(std::string_view{});
    p.special = u.special_;
    return p;
  }

  // Sums the serialized length first. This rejects anything past the uint32 offsets the Url
  // stores, and lets href be reserved once. The parts are then appended in order, with the begin
  // and end offset of each recorded. Without a host, the user, password and host offsets all fall
  // right after "scheme:" and give empty views.
  static Result<Url, UrlError> assemble(const Parts& p) {
    char port_buf[8];
    std::size_t port_len = 0;
    // A uint16 has at most five digits, so the 8-byte buffer always holds it.
    if (p.port) port_len = static_cast<std::size_t>(std::to_chars(port_buf, port_buf + 8, *p.port).ptr - port_buf);
    const bool credentials = !p.username.empty() || !p.password.empty();
    // With no host and a path starting "//", a reparse would read the path's first segment as an
    // authority. "/." is therefore put before the path: scheme "web+demo" and path "//x" serialize
    // as "web+demo:/.//x".
    const bool dot_prefix = !p.has_host && !p.opaque && p.path.size() > 1 && p.path[0] == '/' && p.path[1] == '/';

    const std::size_t total = p.scheme.size() + 1 + (p.has_host ? 2 : 0) + p.username.size() +
                              (p.password.empty() ? 0 : p.password.size() + 1) + (credentials ? 1 : 0) + p.host.size() +
                              (port_len ? port_len + 1 : 0) + (dot_prefix ? 2 : 0) + p.path.size() +
                              (p.has_query ? p.query.size() + 1 : 0) + (p.has_fragment ? p.fragment.size() + 1 : 0);
    if (total > std::numeric_limits<std::uint32_t>::max()) return Err{UrlError::TooLong};

    Url u;
    std::string& h = u.href_;
    h.reserve(total);
    auto pos = [&] { return static_cast<std::uint32_t>(h.size()); };
    h.append(p.scheme);
    u.scheme_end_ = pos();
    h.push_back(':');
    if (p.has_host) h.append("//", 2);
    u.user_begin_ = pos();
    if (p.has_host) h.append(p.username);
    u.user_end_ = pos();
    // ':' appears only before a non-empty password, while '@' follows any credentials: "u@h" or
    // "u:p@h" or ":p@h".
    if (p.has_host && !p.password.empty()) h.push_back(':');
    u.pass_begin_ = pos();
    if (p.has_host) h.append(p.password);
    u.pass_end_ = pos();
    if (p.has_host && credentials) h.push_back('@');
    u.host_begin_ = pos();
    if (p.has_host) h.append(p.host);
    u.host_end_ = pos();
    if (p.has_host && port_len) {
      h.push_back(':');
      h.append(port_buf, port_len);
    }
    if (dot_prefix) h.append("/.", 2);
    // path_begin_ is taken after the "/." prefix, so path() never includes it.
    u.path_begin_ = pos();
    h.append(p.path);
    u.path_end_ = pos();
    if (p.has_query) h.push_back('?');
    u.query_begin_ = pos();
    if (p.has_query) h.append(p.query);
    u.query_end_ = pos();
    if (p.has_fragment) h.push_back('#');
    u.fragment_begin_ = pos();
    if (p.has_fragment) h.append(p.fragment);

    // Without a host a port or host type would have nothing to belong to, so both are dropped.
    u.port_ = p.has_host ? p.port : std::nullopt;
    u.host_type_ = p.has_host ? p.host_type : Url::HostType::None;
    u.opaque_path_ = p.opaque;
    u.has_query_ = p.has_query;
    u.has_fragment_ = p.has_fragment;
    u.special_ = p.special;
    return u;
  }

  // Adapts the thread_local Builder to Parts. The host type is forced to None when the builder has
  // no host.
  static Result<Url, UrlError> assemble(const Builder& b) {
    Parts p;
    p.scheme = b.scheme;
    p.username = b.username;
    p.password = b.password;
    p.host = b.host;
    p.path = b.path;
    p.query = b.query;
    p.fragment = b.fragment;
    p.port = b.port;
    p.host_type = b.has_host ? b.host_type : Url::HostType::None;
    p.has_host = b.has_host;
    p.has_query = b.has_query;
    p.has_fragment = b.has_fragment;
    p.opaque = b.opaque;
    p.special = b.special();
    return assemble(p);
  }
};

namespace {

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// What at() returns past the end, so each state sees the end of input as one more character.
constexpr int kEof = -1;

bool is_scheme_byte(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}
// Where the authority state has something to do.
bool is_authority_delimiter(unsigned char c, bool special) {
  // A backslash counts only for special schemes, where it acts as '/'.
  return c == '@' || c == '/' || c == '?' || c == '#' || (c == '\\' && special);
}
// Where the host state has something to do.
bool is_host_delimiter(unsigned char c, bool special) {
  return c == ':' || c == '[' || c == ']' || c == '/' || c == '?' || c == '#' || (c == '\\' && special);
}

// Trims C0 controls and spaces, drops tabs and newlines, repairs UTF-8.
// Returns a view of `in` itself when nothing needed changing.
std::string_view preprocess(std::string_view in, std::string& scratch) {
  // Strips bytes up to 0x20, space included, from both ends, then removes every tab, CR and LF,
  // and repairs invalid UTF-8. When only trimming was needed, the result is a view of the caller's
  // input. Otherwise it views `scratch`, which stays valid until `scratch` is next written. For
  // example, " a\tb " gives "ab" in scratch.
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  in = in.substr(b, e - b);

  bool has_tab_or_newline = false, ascii = true;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') has_tab_or_newline = true;
    if (c >= 0x80) ascii = false;
  }
  // Pure ASCII skips the UTF-8 scan altogether.
  const bool valid = ascii || valid_utf8_prefix(in) == in.size();
  if (!has_tab_or_newline && valid) return in;

  std::string_view source = in;
  std::string repaired;
  // The repair runs first into a local string, and tab and newline removal then copies it into
  // scratch, so nothing returned points at the local.
  if (!valid) {
    append_utf8_repaired(repaired, in);
    source = repaired;
  }
  scratch.clear();
  scratch.reserve(source.size());
  for (char c : source) {
    if (c != '\t' && c != '\n' && c != '\r') scratch.push_back(c);
  }
  return scratch;
}

// The state machine. p indexes the input, and each state either consumes s[p] or does --p, so that
// the next state sees the same character after the loop's ++p. Several states scan a run in bulk
// and set p = end - 1. The end arrives as kEof at p == n, and the loop stops after the state that
// takes it. A state that hands kEof on with --p therefore lets the next state see it too.
Result<Url, UrlError> parse(std::string_view raw, const Url* base) {
  // Checked before any work because every offset in the resulting Url is a uint32.
  if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return Err{UrlError::TooLong};

  // Reused per thread so that a parse keeps the capacity of earlier ones. The returned Url copies
  // out of them in assemble.
  thread_local std::string scratch;
  thread_local Builder b;
  b.reset();
  const std::string_view in = preprocess(raw, scratch);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  const char* const s = in.data();

  State state = State::SchemeStart;
  // -1 while no such text is being gathered.
  std::ptrdiff_t buffer_start = -1;  // start of the authority / host / port / file-host text
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // segment_start is the offset in b.path just after the '/' that opened the current segment. A
  // closing state inspects and rewrites that segment in place.
  bool segment_open = false;  // a path segment has been started in b.path
  std::size_t segment_start = 0;
  // Saturated in the Port state, so it cannot wrap.
  std::uint32_t port_value = 0;
  bool port_digits = false;

  auto at = [&](std::ptrdiff_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : kEof; };
  // Whether the byte after p is c; it is false at or near the end.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return p + 1 < n && s[p + 1] == c; };
  auto host_terminator = [&](int c) {
    return c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && b.special());
  };
  // parse_host writes straight into b.host and b.host_type and is told whether the scheme is
  // non-special. has_host is set only when it succeeds.
  auto run_host_parser = [&](std::string_view text) -> std::optional<UrlError> {
    const auto e = parse_host(text, !b.special(), b.host, b.host_type);
    if (e) return e;
    b.has_host = true;
    return std::nullopt;
  };
  auto base_scheme_is_file = [&] { return base && base->scheme() == "file"; };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart: {
        // Read the whole scheme at once; without a ':' after it the input
        // is a relative reference, read again from its start.
        std::ptrdiff_t end = p;
        if (is_ascii_alpha(c)) {
          ++end;
          while (end < n && is_scheme_byte(static_cast<unsigned char>(s[end]))) ++end;
        }
        if (end > p && end < n && s[end] == ':') {
          b.scheme.resize(static_cast<std::size_t>(end - p));
          for (std::ptrdiff_t i = p; i < end; ++i) b.scheme[static_cast<std::size_t>(i - p)] = ascii_lower(s[i]);
          state = State::Scheme;
          p = end - 1;
        } else {
          state = State::NoScheme;
          p = -1;
        }
        break;
      }

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          b.scheme.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // File goes to its own states. A special scheme equal to the base's may be relative, as
          // with "http:foo" against an http base. Other special schemes always expect an
          // authority. Non-special ones with '/' may have one, and the rest, such as "mailto:x",
          // get an opaque path.
          b.kind = scheme_kind(b.scheme);
          if (b.kind == SchemeKind::File) {
            state = State::File;
          } else if (b.special() && base && base->scheme() == b.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (b.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            // Consumes the first '/' so that PathOrAuthority looks at the byte after it.
            ++p;
          } else {
            b.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          b.scheme.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // For example, parse_url("foo") gives RelativeWithoutBase.
        if (!base) return Err{UrlError::RelativeWithoutBase};
        // Against an opaque base only a fragment-only reference like "#x" resolves; it keeps the
        // base's scheme, path and query.
        if (base->has_opaque_path()) {
          if (c != '#') return Err{UrlError::RelativeWithOpaqueBase};
          b.set_scheme(base->scheme());
          b.path.assign(base->path());
          b.opaque = true;
          b.copy_query(*base);
          b.has_fragment = true;
          state = State::Fragment;
        } else {
          state = base->scheme() == "file" ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // Only "//" opens a new authority here; both slashes are consumed.
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          // "foo:/x" lands here. Path writes its own leading '/', so the path is "/x".
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        b.set_scheme(base->scheme());
        if (c == '/' || (b.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          b.copy_authority(*base);
          b.path.assign(base->path());
          b.copy_query(*base);
          if (c == '?') {
            b.query.clear();
            b.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            b.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            b.query.clear();
            b.has_query = false;
            b.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (b.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash as in "/x": the authority stays the base's and the path starts afresh
          // from the input.
          b.copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      // Scans to the next delimiter in one step. At '@' the text since buffer_start is userinfo:
      // its first ':' splits user from password, and bytes in kUserinfoSet are percent-encoded.
      // The buffer then restarts after the '@', so the last '@' decides where the host begins.
      case State::Authority: {
        if (buffer_start < 0) buffer_start = p;
        while (p < n && !is_authority_delimiter(static_cast<unsigned char>(s[p]), b.special())) ++p;
        const int c = at(p);
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? b.password : b.username).append("%40", 3);
          at_sign_seen = true;
          for (std::ptrdiff_t q = buffer_start; q < p; ++q) {
            if (s[q] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            auto& target = password_token_seen ? b.password : b.username;
            const auto byte = static_cast<unsigned char>(s[q]);
            if (kUserinfoSet.has(byte)) {
              percent_encode_byte(target, byte);
            } else {
              target.push_back(s[q]);
            }
          }
          buffer_start = p + 1;
        } else if (host_terminator(c)) {
          if (at_sign_seen && buffer_start == p) return Err{UrlError::EmptyHost};
          // Rewinds so that the Host state rereads from just after the last '@', or from the
          // authority's start if there was none.
          p = buffer_start - 1;
          buffer_start = -1;
          state = State::Host;
        }
        break;
      }

      // Scans to a host delimiter. '[' and ']' only toggle inside_brackets and scanning goes on
      // from the next byte with the same buffer_start, so the colons of "[::1]" never start a
      // port.
      case State::Host: {
        if (buffer_start < 0) buffer_start = p;
        while (p < n && !is_host_delimiter(static_cast<unsigned char>(s[p]), b.special())) ++p;
        const int c = at(p);
        if (c == ':' && !inside_brackets) {
          if (buffer_start == p) return Err{UrlError::EmptyHost};
          if (auto e = run_host_parser(std::string_view(s + buffer_start, p - buffer_start))) return Err{*e};
          buffer_start = -1;
          state = State::Port;
        } else if (host_terminator(c)) {
          if (b.special() && buffer_start == p) return Err{UrlError::EmptyHost};
          if (auto e = run_host_parser(std::string_view(s + buffer_start, p - buffer_start))) return Err{*e};
          buffer_start = -1;
          state = State::PathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;
      }

      case State::Port:
        if (is_ascii_digit(c)) {
          // Saturate: any value past 65535 is an error, however long.
          port_value = std::min<std::uint32_t>(port_value * 10 + static_cast<std::uint32_t>(c - '0'), 100000);
          port_digits = true;
        } else if (host_terminator(c)) {
          if (port_digits) {
            if (port_value > 65535) return Err{UrlError::InvalidPort};
            const auto port = static_cast<std::uint16_t>(port_value);
            if (default_port_of(b.kind) == port) {
              b.port.reset();
            } else {
              b.port = port;
            }
          }
          state = State::PathStart;
          --p;
        } else {
          return Err{UrlError::InvalidPort};
        }
        break;

      case State::File:
        b.set_scheme("file");
        // A file URL always has a host, empty unless FileHost sets one.
        b.has_host = true;
        b.host.clear();
        b.host_type = Url::HostType::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_scheme_is_file()) {
          b.copy_authority(*base);
          b.path.assign(base->path());
          b.copy_query(*base);
          if (c == '?') {
            b.query.clear();
            b.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            b.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            b.query.clear();
            b.has_query = false;
            // Against a file base, input starting with a drive letter replaces the whole path.
            // Other text drops only the base's last segment.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              b.shorten_path();
            } else {
              b.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_scheme_is_file()) {
            b.copy_authority(*base);
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              const std::string_view bp = base->path();
              // The base path's first segment. With no second '/', find gives npos and the
              // substring runs to the end, so "/C:" gives "C:".
              const std::string_view first = bp.empty() ? bp : bp.substr(1, bp.find('/', 1) - 1);
              if (is_normalized_windows_drive_letter(first)) {
                b.path.push_back('/');
                b.path.append(first);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      // Gathers the host one byte at a time. The --p makes PathStart or Path reread the delimiter.
      case State::FileHost:
        if (buffer_start < 0) buffer_start = p;
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view text(s + buffer_start, p - buffer_start);
          buffer_start = -1;
          --p;
          if (is_windows_drive_letter(text)) {
            // "file://C:/" names a drive, not a host; the letter opens the path.
            b.path.push_back('/');
            segment_start = b.path.size();
            b.path.append(text);
            segment_open = true;
            state = State::Path;
          } else if (text.empty()) {
            state = State::PathStart;
          } else {
            if (auto e = run_host_parser(text)) return Err{*e};
            // "localhost" is stored as the empty host.
            if (b.host == "localhost") {
              b.host.clear();
              b.host_type = Url::HostType::Empty;
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (b.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          b.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          b.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // At a delimiter the open segment is checked in place. A segment ".." removes itself and
        // the one before it, and "." removes itself. Each adds back a '/' when it ended the path
        // rather than a slash: "/a/b/../c" gives "/a/c", and "/a/.." gives "/".
        const bool slash = c == '/' || (c == '\\' && b.special());
        if (c == kEof || slash || c == '?' || c == '#') {
          // A delimiter with no segment open means an empty segment, so "/a/" keeps its trailing
          // slash and "a//b" keeps both slashes.
          if (!segment_open) {
            b.path.push_back('/');
            segment_start = b.path.size();
          }
          segment_open = false;
          const std::string_view segment = std::string_view(b.path).substr(segment_start);
          if (is_double_dot(segment)) {
            b.path.resize(segment_start - 1);
            b.shorten_path();
            if (!slash) b.path.push_back('/');
          } else if (is_single_dot(segment)) {
            b.path.resize(segment_start - 1);
            if (!slash) b.path.push_back('/');
          } else if (b.kind == SchemeKind::File && segment_start == 1 && is_windows_drive_letter(segment)) {
            b.path[2] = ':';
          }
          if (c == '?') {
            b.has_query = true;
            state = State::Query;
          } else if (c == '#') {
            b.has_fragment = true;
            state = State::Fragment;
          }
        } else {
          // Each '/' in b.path is written when the segment after it opens, not when the slash is
          // read.
          if (!segment_open) {
            b.path.push_back('/');
            segment_start = b.path.size();
            segment_open = true;
          }
          std::ptrdiff_t end = p;
          while (end < n && s[end] != '/' && s[end] != '?' && s[end] != '#' && !(s[end] == '\\' && b.special())) ++end;
          // Each run between delimiters is encoded with kPathSet in one call.
          percent_encode_append(b.path, std::string_view(s + p, end - p), kPathSet);
          p = end - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          b.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          b.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before '?' or '#' is escaped so that it survives a
          // reparse of the serialization, which would trim it if the query
          // and fragment were later dropped.
          if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
            b.path.append("%20", 3);
          } else {
            b.path.push_back(' ');
          }
        } else if (c != kEof) {
          // Apart from spaces, only kC0ControlSet bytes are encoded. The scan stops at a space so
          // that the branch above can decide on it.
          std::ptrdiff_t end = p;
          while (end < n && s[end] != '?' && s[end] != '#' && s[end] != ' ') ++end;
          percent_encode_append(b.path, std::string_view(s + p, end - p), kC0ControlSet);
          p = end - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          b.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          std::ptrdiff_t end = p;
          while (end < n && s[end] != '#') ++end;
          // Special and non-special schemes encode the query with different sets.
          percent_encode_append(b.query, std::string_view(s + p, end - p), b.special() ? kSpecialQuerySet : kQuerySet);
          p = end - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          // Everything left is fragment, including any further '#'. p = n - 1 makes the next round
          // deliver kEof.
          percent_encode_append(b.fragment, std::string_view(s + p, n - p), kFragmentSet);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  // Copies out of the thread_local builder into a Url that owns its text.
  return UrlAssembler::assemble(b);
}

}  // namespace

Result<Url, UrlError> parse_url(std::string_view input) { return parse(input, nullptr); }
Result<Url, UrlError> parse_url(std::string_view input, const Url& base) { return parse(input, &base); }

// ---------------------------------------------------------------------------

std::optional<std::string_view> Url::host() const {
  // HostType::None means no host at all. An empty host still gives an empty view.
  if (host_type_ == HostType::None) return std::nullopt;
  return view(host_begin_, host_end_);
}

std::optional<std::string_view> Url::query() const {
  // "?" with nothing after it gives an empty view, not nullopt.
  if (!has_query_) return std::nullopt;
  return view(query_begin_, query_end_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  // The fragment always runs to the end of href.
  return view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

// Lower-case only, as scheme_kind matches exactly.
std::optional<std::uint16_t> Url::default_port(std::string_view scheme) { return default_port_of(scheme_kind(scheme)); }

std::optional<std::uint16_t> Url::port_or_default() const {
  // A stored port is never the default, since the parser drops it, so this is where 80 or 443 come
  // back.
  if (port_) return port_;
  return default_port(scheme());
}

QueryPairs Url::query_pairs() const { return parse_form_urlencoded(query().value_or(std::string_view{})); }

// Appends the pairs form-encoded, after a '&' when the query already has text. "a=1" plus ("b", "x
// y") gives "a=1&b=x+y", and an empty list leaves the URL as it is. The parts view this->href_
// until the rebuilt Url is moved over it.
Status<UrlError> Url::append_query_pairs(const QueryPairs& pairs) {
  if (pairs.empty()) return ok_unit;
  std::string q(query().value_or(std::string_view{}));
  if (!q.empty()) q.push_back('&');
  q += serialize_form_urlencoded(pairs);
  auto parts = UrlAssembler::parts_of(*this);
  parts.query = q;
  parts.has_query = true;
  auto rebuilt = UrlAssembler::assemble(parts);
  if (!rebuilt.ok()) return Err{rebuilt.error()};
  *this = std::move(rebuilt).value();
  return ok_unit;
}

Status<UrlError> Url::set_hostname(std::string_view value) {
  // A URL with an opaque path has no host to replace.
  if (opaque_path_) return Err{UrlError::NoHostToSet};
  std::string cleaned;
  cleaned.reserve(value.size());
  // Cleans the value the way preprocess cleans a whole URL, except that nothing is trimmed.
  append_utf8_repaired(cleaned, value);
  std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

  const SchemeKind kind = scheme_kind(scheme());
  const bool special = kind != SchemeKind::Other;
  std::string_view text = cleaned;
  // Like the browser setter, the new host ends at the first delimiter.
  bool brackets = false;
  std::size_t end = 0;
  // The new host ends at the first delimiter, so "example.org/x" sets "example.org". For non-file
  // schemes a ':' outside brackets is refused rather than read as a port: it is EmptyHost at the
  // start and InvalidDomainCharacter after, as with "h:8080".
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '/' || c == '?' || c == '#' || (c == '\\' && (special || kind == SchemeKind::File))) break;
    if (kind != SchemeKind::File) {
      if (c == ':' && !brackets) return Err{end == 0 ? UrlError::EmptyHost : UrlError::InvalidDomainCharacter};
      if (c == '[') brackets = true;
      if (c == ']') brackets = false;
    }
  }
  text = text.substr(0, end);

  std::string host;
  HostType type = HostType::Empty;
  if (kind == SchemeKind::File) {
    if (!text.empty()) {
      if (auto e = parse_host(text, false, host, type)) return Err{*e};
      if (host == "localhost") {
        host.clear();
        type = HostType::Empty;
      }
    }
  } else {
    // An empty host is refused where the URL needs one: special schemes, or credentials or a port
    // that would be left with nothing to attach to.
    if (text.empty() && (special || has_credentials() || port_)) return Err{UrlError::EmptyHost};
    if (auto e = parse_host(text, !special, host, type)) return Err{*e};
  }

  auto parts = UrlAssembler::parts_of(*this);
  parts.host = host;
  // A URL that had no host gains one, so its serialization gains "//".
  parts.has_host = true;
  parts.host_type = type;
  auto rebuilt = UrlAssembler::assemble(parts);
  if (!rebuilt.ok()) return Err{rebuilt.error()};
  *this = std::move(rebuilt).value();
  return ok_unit;
}

// ---------------------------------------------------------------------------

QueryPairs parse_form_urlencoded(std::string_view input) {
  // Splits on '&' and skips empty items. Each item is cut at its first '=', and a missing '='
  // gives an empty value: "a=1&&b" gives ("a", "1") and ("b", ""). '+' becomes a space before
  // percent-decoding, so "%2B" still yields '+'.
  QueryPairs out;
  std::string bytes;
  auto decode = [&](std::string_view part) {
    bytes.clear();
    for (char c : part) bytes.push_back(c == '+' ? ' ' : c);
    std::string decoded;
    percent_decode_append(decoded, bytes);
    // Decoded bytes that are already valid UTF-8 are returned unchanged; otherwise they are
    // repaired.
    if (valid_utf8_prefix(decoded) == decoded.size()) return decoded;
    std::string repaired;
    append_utf8_repaired(repaired, decoded);
    return repaired;
  };
  while (!input.empty()) {
    const auto amp = input.find('&');
    const std::string_view item = input.substr(0, amp);
    input.remove_prefix(amp == std::string_view::npos ? input.size() : amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

namespace {
// A space becomes '+', bytes in kFormSet are percent-encoded, and the rest are copied. Invalid
// UTF-8 is repaired first, so every byte written is part of a valid sequence.
void form_encode_append(std::string& out, std::string_view in) {
  std::string repaired;
  if (valid_utf8_prefix(in) != in.size()) {
    append_utf8_repaired(repaired, in);
    in = repaired;
  }
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out.push_back('+');
    } else if (kFormSet.has(c)) {
      percent_encode_byte(out, c);
    } else {
      out.push_back(ch);
    }
  }
}
}  // namespace

// Each pair is written as name=value, even with an empty value, and pairs are joined by '&'; an
// empty list gives "".
std::string serialize_form_urlencoded(const QueryPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    form_encode_append(out, name);
    out.push_back('=');
    form_encode_append(out, value);
  }
  return out;
}

// Unlike parse_form_urlencoded, this keeps '+' and leaves the decoded bytes unrepaired, whatever
// UTF-8 they form.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  percent_decode_append(out, input);
  return out;
}

}  // namespace tessary
