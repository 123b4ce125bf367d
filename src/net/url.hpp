#pragma once
// URL parsing and application/x-www-form-urlencoded handling, as browsers do it.
//
// A Url only ever comes out of parse_url(), so every Url holds a normalized,
// valid URL. Security checks should look at the parsed parts (scheme(),
// host(), port(), ...) and then pass on href(), never the text they were
// given: a check on one string and a use of another is how filters get
// bypassed. The string_views returned point into the Url and live as long
// as it does, unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/result.hpp"

namespace tessary {

enum class UrlError : std::uint8_t {
  EmptyHost,
  InvalidDomainName,  // international domain name rejected by UTS #46
  InvalidPort,
  InvalidIpv4,
  InvalidIpv6,
  InvalidDomainCharacter,  // forbidden code point in a host
  RelativeWithoutBase,
  RelativeWithOpaqueBase,
  NoHostToSet,  // host change asked of a URL with an opaque path
  TooLong,      // input or result beyond 4 GiB
};

// The fixed, caller-facing text of an error ("empty host", ...), meant to
// follow the caller's own words ("Invalid URL: empty host"). It never
// contains any part of the input.
std::string_view url_error_text(UrlError e);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  enum class HostType : std::uint8_t { None, Empty, Domain, Ipv4, Ipv6, Opaque };

  // The serialization. This is what to store, compare and hand on.
  const std::string& href() const { return href_; }

  // Lower-case, without the trailing ':'.
  std::string_view scheme() const { return view(0, scheme_end_); }
  // Percent-encoded as in href().
  std::string_view username() const { return view(user_begin_, user_end_); }
  std::string_view password() const { return view(pass_begin_, pass_end_); }
  bool has_credentials() const { return user_end_ > user_begin_ || pass_end_ > pass_begin_; }
  // Serialized host without the port: lower-case ASCII domain, dotted IPv4,
  // bracketed IPv6, or a percent-encoded opaque host. Null when there is none.
  std::optional<std::string_view> host() const;
  HostType host_type() const { return host_type_; }
  // Null when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), or else the scheme's default port (null if it has none).
  std::optional<std::uint16_t> port_or_default() const;
  // The serialized path ("/a/b"), or the opaque text for URLs such as "mailto:x".
  std::string_view path() const { return view(path_begin_, path_end_); }
  bool has_opaque_path() const { return opaque_path_; }
  // Without '?'; null when absent, empty when the URL ends in a bare '?'.
  std::optional<std::string_view> query() const;
  // Without '#'.
  std::optional<std::string_view> fragment() const;
  // http, https, ws, wss, ftp or file.
  bool is_special() const { return special_; }

  // The query parsed as application/x-www-form-urlencoded.
  QueryPairs query_pairs() const;
  // Adds pairs to the end of the query (before any fragment), encoded as
  // application/x-www-form-urlencoded. The existing query text is kept as is.
  // Fails (and changes nothing) only if the result would pass 4 GiB.
  Status<UrlError> append_query_pairs(const QueryPairs& pairs);
  // Replaces the host the way a browser's `url.hostname = value` does, but
  // reports why nothing changed instead of ignoring it.
  Status<UrlError> set_hostname(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  // Default port of a special scheme (80, 443, 21), else null.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);

 private:
  friend struct UrlAssembler;
  Url() = default;
  std::string_view view(std::uint32_t b, std::uint32_t e) const { return std::string_view(href_).substr(b, e - b); }

  std::string href_;
  std::uint32_t scheme_end_ = 0;
  std::uint32_t user_begin_ = 0, user_end_ = 0;
  std::uint32_t pass_begin_ = 0, pass_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::uint32_t query_begin_ = 0, query_end_ = 0;
  std::uint32_t fragment_begin_ = 0;
  std::optional<std::uint16_t> port_;
  HostType host_type_ = HostType::None;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool special_ = false;
};

// Parses an absolute URL.
Result<Url, UrlError> parse_url(std::string_view input);
// Parses `input` against `base` (relative references such as "../x", "?q", "#f").
Result<Url, UrlError> parse_url(std::string_view input, const Url& base);

// application/x-www-form-urlencoded. Parsing never fails: malformed escapes
// stay literal and invalid UTF-8 becomes U+FFFD.
QueryPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

// Decodes %XX escapes to bytes; anything else, including a malformed '%',
// is kept as it is. The result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace tessary
