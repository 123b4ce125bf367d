// URL parser behaviour that callers depend on: the fixed error texts, what a
// host check sees for the usual bypass tricks, form-urlencoded handling and
// the accessors. The broad conformance run is url_conformance_test.cpp.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <string>
#include <string_view>

#include "src/net/url.hpp"

namespace {

using tessary::parse_url;
using tessary::QueryPairs;
using tessary::Url;
using tessary::UrlError;

std::string describe(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

tessary::Result<Url, UrlError> parse_with(std::string_view input, std::optional<std::string_view> base) {
  if (!base) return parse_url(input);
  auto b = parse_url(*base);
  EXPECT_TRUE(b.ok()) << "base " << *base;
  return parse_url(input, *b);
}

// ---- Failure texts --------------------------------------------------------

TEST(UrlErrors, EachFailureHasItsFixedText) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> base;
    UrlError error;
    std::string_view text;
  };
  const Case cases[] = {
      {"http://user@/x", {}, UrlError::EmptyHost, "empty host"},
      {"http:///", {}, UrlError::EmptyHost, "empty host"},
      {"http://:80/", {}, UrlError::EmptyHost, "empty host"},
      {"sc://user@/x", {}, UrlError::EmptyHost, "empty host"},
      {"https://\xC2\xAD/", {}, UrlError::InvalidDomainName, "invalid international domain name"},
      {"https://\xEF\xBF\xBD.com/", {}, UrlError::InvalidDomainName, "invalid international domain name"},
      {"https://a\xE2\x80\x8D"
       "b.com/",
       {},
       UrlError::InvalidDomainName,
       "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", {}, UrlError::InvalidDomainName, "invalid international domain name"},
      {"http://a:65536/", {}, UrlError::InvalidPort, "invalid port number"},
      {"http://a:8x/", {}, UrlError::InvalidPort, "invalid port number"},
      {"http://a:99999999999999999999/", {}, UrlError::InvalidPort, "invalid port number"},
      {"http://1.2.3.4.5/", {}, UrlError::InvalidIpv4, "invalid IPv4 address"},
      {"http://256.0.0.1/", {}, UrlError::InvalidIpv4, "invalid IPv4 address"},
      {"http://foo.09/", {}, UrlError::InvalidIpv4, "invalid IPv4 address"},
      {"http://4294967296/", {}, UrlError::InvalidIpv4, "invalid IPv4 address"},
      {"http://[::1/", {}, UrlError::InvalidIpv6, "invalid IPv6 address"},
      {"http://[1::2::3]/", {}, UrlError::InvalidIpv6, "invalid IPv6 address"},
      {"http://[::1.2.3.04]/", {}, UrlError::InvalidIpv6, "invalid IPv6 address"},
      {"sc://[x]/", {}, UrlError::InvalidIpv6, "invalid IPv6 address"},
      {"http://a b/", {}, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"http://a%25b/", {}, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"http://a%00b/", {}, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"sc://a^b/", {}, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"foo/bar", {}, UrlError::RelativeWithoutBase, "relative URL without a base"},
      {"//host/x", {}, UrlError::RelativeWithoutBase, "relative URL without a base"},
      {"", {}, UrlError::RelativeWithoutBase, "relative URL without a base"},
      {"1http://x/", {}, UrlError::RelativeWithoutBase, "relative URL without a base"},
      {"x", "mailto:a@b", UrlError::RelativeWithOpaqueBase, "relative URL with a cannot-be-a-base base"},
      {"?q", "tessary:home", UrlError::RelativeWithOpaqueBase, "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    const auto r = parse_with(c.input, c.base);
    ASSERT_FALSE(r.ok()) << describe(c.input) << " parsed as " << r->href();
    EXPECT_EQ(r.error(), c.error) << describe(c.input);
    EXPECT_EQ(tessary::url_error_text(r.error()), c.text) << describe(c.input);
  }
}

TEST(UrlErrors, HostOfOpaquePathUrlCannotBeSet) {
  auto u = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(u.ok());
  const auto s = u->set_hostname("example.org");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), UrlError::NoHostToSet);
  // U+2019 RIGHT SINGLE QUOTATION MARK, not an ASCII apostrophe.
  EXPECT_EQ(tessary::url_error_text(s.error()), "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set");
  EXPECT_EQ(u->href(), "mailto:someone@example.com");
}

TEST(UrlErrors, InputOver4GiBIsRefusedBeforeItIsRead) {
  // A sparse mapping: the parser must refuse on the size alone.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const auto r = parse_url(std::string_view(static_cast<const char*>(p), size));
  munmap(p, size);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), UrlError::TooLong);
  EXPECT_EQ(tessary::url_error_text(r.error()), "URLs more than 4 GB are not supported");
}

// ---- Host-check bypass shapes ---------------------------------------------

// What a host allow-list sees for inputs built to confuse one. nullopt in
// `host` means the URL has no host; `fails` means it must not parse at all.
TEST(UrlHosts, BypassShapesYieldTheHostABrowserWouldContact) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> base;
    bool fails;
    std::optional<std::string_view> host;
  };
  const Case cases[] = {
      // userinfo
      {"http://good.com@evil.com/", {}, false, "evil.com"},
      {"http://good.com:443@evil.com/", {}, false, "evil.com"},
      {"http://evil.com#@good.com/", {}, false, "evil.com"},
      {"http://evil.com?@good.com/", {}, false, "evil.com"},
      {"http://a@b@evil.com/", {}, false, "evil.com"},
      {"sc://good.com@evil.com/", {}, false, "evil.com"},
      // backslashes count as slashes in special URLs only
      {"http://evil.com\\@good.com/", {}, false, "evil.com"},
      {"http://evil.com\\.good.com/", {}, false, "evil.com"},
      {"http:\\\\evil.com/", {}, false, "evil.com"},
      {"http:/\\evil.com/", {}, false, "evil.com"},
      {"\\\\evil.com/", "https://good.com/", false, "evil.com"},
      {"/\\evil.com/", "https://good.com/", false, "evil.com"},
      {"sc://evil.com\\@good.com/", {}, false, "good.com"},  // here it is userinfo
      // scheme-relative and same-scheme forms
      {"//evil.com/", "https://good.com/", false, "evil.com"},
      {"https:evil.com", "https://good.com/", false, "good.com"},
      {"http:evil.com", "https://good.com/", false, "evil.com"},
      // escapes in hosts are decoded before the check
      {"http://good%2ecom/", {}, false, "good.com"},
      {"http://evil.com%2egood.com/", {}, false, "evil.com.good.com"},
      {"http://%67ood.com/", {}, false, "good.com"},
      {"http://good.com%2f.evil.com/", {}, true, {}},
      {"http://good.com%00.evil.com/", {}, true, {}},
      {"http://good.com%40evil.com/", {}, true, {}},
      // trailing dots stay on domains, go from IPv4
      {"http://good.com./", {}, false, "good.com."},
      {"http://127.0.0.1./", {}, false, "127.0.0.1"},
      // IPv4 shorthands all mean loopback
      {"http://127.1/", {}, false, "127.0.0.1"},
      {"http://0x7f.1/", {}, false, "127.0.0.1"},
      {"http://0177.0.0.1/", {}, false, "127.0.0.1"},
      {"http://0x7F000001/", {}, false, "127.0.0.1"},
      {"http://2130706433/", {}, false, "127.0.0.1"},
      {"http://127.0.1/", {}, false, "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", {}, false, "127.0.0.1"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", {}, false, "127.0.0.1"},  // fullwidth digits
      {"http://0/", {}, false, "0.0.0.0"},
      {"http://[::ffff:127.0.0.1]/", {}, false, "[::ffff:7f00:1]"},
      {"http://[0:0:0:0:0:0:0:1]/", {}, false, "[::1]"},
      {"http://[::1]:80/", {}, false, "[::1]"},
      {"sc://127.1/", {}, false, "127.1"},  // opaque hosts are not IPv4
      // case and Unicode look-alikes
      {"HTTP://GOOD.COM/", {}, false, "good.com"},
      {"http://\xEF\xBD\x87ood.com/", {}, false, "good.com"},  // fullwidth g
      {"http://good\xE3\x80\x82"
       "com/",
       {},
       false,
       "good.com"},  // ideographic full stop
      {"http://goo\xC2\xAD"
       "d.com/",
       {},
       false,
       "good.com"},  // soft hyphen is ignored
      {"http://g\xD0\xBE"
       "od.com/",
       {},
       false,
       "xn--god-sed.com"},  // Cyrillic o stays distinct
      // whitespace and control characters
      {"  http://good.com/  ", {}, false, "good.com"},
      {"\x01\x1Fhttp://good.com/", {}, false, "good.com"},
      {"http://go\tod.com/", {}, false, "good.com"},
      {"http://go\nod.\rcom/", {}, false, "good.com"},
      {"http://good.com /", {}, true, {}},
      {"http://good.com\x01.evil.com/", {}, true, {}},
      {"http://good.com\x7F/", {}, true, {}},
      // schemes without a host
      {"javascript://good.com/%0Aalert(1)", {}, false, "good.com"},
      {"javascript:alert(1)//good.com", {}, false, {}},
      {"data:text/html,<script>", {}, false, {}},
      {"file://localhost/etc/passwd", {}, false, ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_with(c.input, c.base);
    if (c.fails) {
      EXPECT_FALSE(r.ok()) << describe(c.input) << " parsed as " << r->href();
      continue;
    }
    ASSERT_TRUE(r.ok()) << describe(c.input) << ": " << tessary::url_error_text(r.error());
    EXPECT_EQ(r->host(), c.host) << describe(c.input) << " -> " << r->href();
    // The serialization leads to the same host.
    const auto again = parse_url(r->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->host(), c.host) << r->href();
  }
}

TEST(UrlHosts, HostTypeTellsAddressesFromNames) {
  struct Case {
    std::string_view input;
    Url::HostType type;
  };
  const Case cases[] = {
      {"http://example.com/", Url::HostType::Domain},
      {"http://0x7f.1/", Url::HostType::Ipv4},
      {"http://[::1]/", Url::HostType::Ipv6},
      {"sc://example.com/", Url::HostType::Opaque},
      {"file:///x", Url::HostType::Empty},
      {"sc:///x", Url::HostType::Empty},
      {"sc:/x", Url::HostType::None},
      {"mailto:a@b", Url::HostType::None},
  };
  for (const auto& c : cases) {
    const auto r = parse_url(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r->host_type(), c.type) << c.input;
  }
}

// ---- Parts ----------------------------------------------------------------

TEST(UrlParts, AccessorsMatchTheSerialization) {
  struct Case {
    std::string_view input;
    std::string_view href, scheme, username, password;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port, port_or_default;
    std::string_view path;
    std::optional<std::string_view> query, fragment;
    bool opaque;
  };
  const Case cases[] = {
      {"HTTPS://u:p@Example.COM:8443/a/./b/../c?x=1#top", "https://u:p@example.com:8443/a/c?x=1#top", "https", "u", "p",
       "example.com", 8443, 8443, "/a/c", "x=1", "top", false},
      {"http://example.com:80", "http://example.com/", "http", "", "", "example.com", {}, 80, "/", {}, {}, false},
      {"wss://h:0443/", "wss://h/", "wss", "", "", "h", {}, 443, "/", {}, {}, false},
      {"ftp://h:2121", "ftp://h:2121/", "ftp", "", "", "h", 2121, 2121, "/", {}, {}, false},
      {"tessary://app/view?", "tessary://app/view?", "tessary", "", "", "app", {}, {}, "/view", "", {}, false},
      {"tessary-velmo:open?id=3#",
       "tessary-velmo:open?id=3#",
       "tessary-velmo",
       "",
       "",
       {},
       {},
       {},
       "open",
       "id=3",
       "",
       true},
      {"mailto:a@b.c", "mailto:a@b.c", "mailto", "", "", {}, {}, {}, "a@b.c", {}, {}, true},
      {"file:///C|/x/../y", "file:///C:/y", "file", "", "", "", {}, {}, "/C:/y", {}, {}, false},
      {"sc:/.//p", "sc:/.//p", "sc", "", "", {}, {}, {}, "//p", {}, {}, false},
      {"http://h/a b?c d#e f",
       "http://h/a%20b?c%20d#e%20f",
       "http",
       "",
       "",
       "h",
       {},
       80,
       "/a%20b",
       "c%20d",
       "e%20f",
       false},
  };
  for (const auto& c : cases) {
    const auto r = parse_url(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r->href(), c.href) << c.input;
    EXPECT_EQ(r->scheme(), c.scheme) << c.input;
    EXPECT_EQ(r->username(), c.username) << c.input;
    EXPECT_EQ(r->password(), c.password) << c.input;
    EXPECT_EQ(r->host(), c.host) << c.input;
    EXPECT_EQ(r->port(), c.port) << c.input;
    EXPECT_EQ(r->port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(r->path(), c.path) << c.input;
    EXPECT_EQ(r->query(), c.query) << c.input;
    EXPECT_EQ(r->fragment(), c.fragment) << c.input;
    EXPECT_EQ(r->has_opaque_path(), c.opaque) << c.input;
  }
}

// Invalid UTF-8 is read as U+FFFD (EF BF BD), one per maximal bad subpart.
TEST(UrlParts, InvalidUtf8IsReadAsReplacementCharacters) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/a\xC3", "http://h/a%EF%BF%BD"},
      {"http://h/\xF0\x9F\x98", "http://h/%EF%BF%BD"},
      {"http://h/\xE0\x80", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"sc://\xFF/", "sc://%EF%BF%BD/"},
      {"sc:\xC3(", "sc:%EF%BF%BD("},
  };
  for (const auto& c : cases) {
    const auto r = parse_url(c.input);
    ASSERT_TRUE(r.ok()) << describe(c.input);
    EXPECT_EQ(r->href(), c.href) << describe(c.input);
  }
  const auto bad_host = parse_url("http://\xFF/");
  ASSERT_FALSE(bad_host.ok());
  EXPECT_EQ(bad_host.error(), UrlError::InvalidDomainName);
}

TEST(UrlParts, SetHostname) {
  struct Case {
    std::string_view url, value;
    std::optional<UrlError> error;
    std::string_view href;  // after the call
  };
  const Case cases[] = {
      {"https://x/p?q#f", "Example.COM", {}, "https://example.com/p?q#f"},
      {"https://x:8080/p", "0x7f.1", {}, "https://127.0.0.1:8080/p"},
      {"https://x/p", "a.com/ignored", {}, "https://a.com/p"},
      {"https://x/p", "a.com:99", UrlError::InvalidDomainCharacter, "https://x/p"},
      {"https://x/p", "", UrlError::EmptyHost, "https://x/p"},
      {"https://x/p", "a b", UrlError::InvalidDomainCharacter, "https://x/p"},
      {"sc://u@x/p", "", UrlError::EmptyHost, "sc://u@x/p"},
      {"sc://x/p", "", {}, "sc:///p"},
      {"sc:/p", "h", {}, "sc://h/p"},
      {"file://x/p", "localhost", {}, "file:///p"},
      {"tessary:home", "h", UrlError::NoHostToSet, "tessary:home"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    const auto s = u->set_hostname(c.value);
    if (c.error) {
      ASSERT_FALSE(s.ok()) << c.url << " <- " << c.value;
      EXPECT_EQ(s.error(), *c.error) << c.url << " <- " << c.value;
    } else {
      EXPECT_TRUE(s.ok()) << c.url << " <- " << c.value;
    }
    EXPECT_EQ(u->href(), c.href) << c.url << " <- " << c.value;
  }
}

// ---- application/x-www-form-urlencoded ------------------------------------

TEST(FormUrlencoded, Parse) {
  struct Case {
    std::string_view input;
    QueryPairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a&", {{"a", ""}}},
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"%41%zz%=%4", {{"A%zz%", "%4"}}},
      {"%2B=%26%3D", {{"+", "&="}}},
      {"a=%2B+%20", {{"a", "+  "}}},
      {"%C3%A9=%E2%80%A0", {{"\xC3\xA9", "\xE2\x80\xA0"}}},
      {"%FF=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
      {"\xFF=1", {{"\xEF\xBF\xBD", "1"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessary::parse_form_urlencoded(c.input), c.pairs) << describe(c.input);
  }
}

TEST(FormUrlencoded, Serialize) {
  struct Case {
    QueryPairs pairs;
    std::string_view output;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"a b", "c&d"}, {"e", "f=g"}}, "a+b=c%26d&e=f%3Dg"},
      {{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
      {{{"AZaz09", "+%/?#"}}, "AZaz09=%2B%25%2F%3F%23"},
      {{{"\xC3\xA9", "\xE2\x80\xA0"}}, "%C3%A9=%E2%80%A0"},
      {{{"bad", "\xFF"}}, "bad=%EF%BF%BD"},
      {{{"nl", "\r\n\t"}}, "nl=%0D%0A%09"},
  };
  for (const auto& c : cases) {
    const std::string out = tessary::serialize_form_urlencoded(c.pairs);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(tessary::serialize_form_urlencoded(tessary::parse_form_urlencoded(out)), out);
  }
}

TEST(FormUrlencoded, AppendGoesBeforeTheFragment) {
  struct Case {
    std::string_view url;
    QueryPairs pairs;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://h/p#frag", {{"k", "v"}}, "https://h/p?k=v#frag"},
      {"https://h/p?x=1#f", {{"k", "a b"}}, "https://h/p?x=1&k=a+b#f"},
      {"https://h/p?", {{"k", "#"}}, "https://h/p?k=%23"},
      {"https://h/p?keep%20me", {{"k", "v"}, {"k", "w"}}, "https://h/p?keep%20me&k=v&k=w"},
      {"https://h/p?x", {}, "https://h/p?x"},
      {"tessary:run#x", {{"id", "1"}}, "tessary:run?id=1#x"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    ASSERT_TRUE(u->append_query_pairs(c.pairs).ok());
    EXPECT_EQ(u->href(), c.href) << c.url;
    const auto again = parse_url(u->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), u->href());
    EXPECT_EQ(again->query(), u->query());
    EXPECT_EQ(again->fragment(), u->fragment());
  }
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  struct Case {
    std::string_view input, output;
  };
  const Case cases[] = {
      {"", ""},
      {"%41%62", "Ab"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"%00", std::string_view("\0", 1)},
      {"a+b", "a+b"},
      {"%FF", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(tessary::percent_decode(c.input), c.output) << c.input;
}

}  // namespace
