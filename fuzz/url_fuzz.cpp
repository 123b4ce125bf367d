// Parses arbitrary bytes as a URL and checks the properties callers rely on:
// the serialization parses back to itself, the parts agree with it, and the
// form-urlencoded writer and reader agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/net/url.hpp"

namespace {

using tessary::parse_url;
using tessary::Url;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_url(const Url& u) {
  const auto again = parse_url(u.href());
  check(again.ok());
  check(again->href() == u.href());
  check(again->scheme() == u.scheme());
  check(again->host() == u.host());
  check(again->host_type() == u.host_type());
  check(again->port() == u.port());
  check(again->path() == u.path());
  check(again->query() == u.query());
  check(again->fragment() == u.fragment());
  check(again->has_opaque_path() == u.has_opaque_path());
  // The parts sit inside href in order.
  check(u.href().compare(0, u.scheme().size(), u.scheme()) == 0);
  check(u.href().find(u.path()) != std::string::npos);
}

void check_form(std::string_view input) {
  const auto pairs = tessary::parse_form_urlencoded(input);
  const std::string text = tessary::serialize_form_urlencoded(pairs);
  const auto back = tessary::parse_form_urlencoded(text);
  check(back == pairs);
  check(tessary::serialize_form_urlencoded(back) == text);
}

const Url& base(std::size_t i) {
  static const Url bases[] = {
      *parse_url("http://user:pw@example.com:8080/a/b/c?q=1#f"),
      *parse_url("file:///C:/dir/file"),
      *parse_url("file://host/share/x"),
      *parse_url("tessary://app/view/1"),
      *parse_url("tessary:opaque path?q#f"),
      *parse_url("sc:/.//p"),
  };
  return bases[i % (sizeof bases / sizeof bases[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto u = parse_url(input); u.ok()) {
    check_url(*u);
    auto v = *u;
    check(v.append_query_pairs({{std::string(input.substr(0, 8)), "v a"}}).ok());
    check_url(v);
    check(v.fragment() == u->fragment());
    if (v.set_hostname(input.substr(0, 24)).ok()) check_url(v);
  }
  if (auto u = parse_url(input, base(size)); u.ok()) check_url(*u);

  check_form(input);
  return 0;
}
