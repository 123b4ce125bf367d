#include "src/net/fetch_text.hpp"

#include <unicode/unistr.h>

#include "build_settings.hpp"
#include "src/install/products.hpp"

namespace tessary {

namespace {

constexpr std::string_view kProductDomain = TESSARY_PRODUCT_DOMAIN;

// One U+FFFD per maximal ill-formed subsequence, as browsers decode.
std::string utf8_lossy(const std::string& bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);
  return text;
}

Outcome fetch_text_now(const std::string& url_text, const std::optional<ProxyConfig>& proxy) {
  auto url = parse_url(url_text);
  if (!url || !is_product_host(*url))
    return err("refused: `" + url_text + "` is not a " + std::string(kProductDomain) + " host");
  auto client = build_http_client(proxy, {.schemes = HttpSchemes::HttpAndHttps});
  if (!client) return err(std::move(client).error());
  // A status other than 2xx is answered from the head alone; its body is not read.
  std::string body;
  HttpSink sink{[](const HttpResponseHead& head) { return head.status >= 200 && head.status <= 299; },
                [&body](std::string_view chunk) -> Status<> {
                  body.append(chunk);
                  return ok_unit;
                }};
  // What was checked is what is fetched: the parser's serialization.
  auto head = client->send(HttpRequest{"GET", url->href(), {}, {}}, sink);
  if (!head) return err(std::move(head).error().text);
  if (head->status < 200 || head->status > 299)
    return err("status " + std::to_string(head->status) + " " + std::string(reason_phrase(head->status)));
  return json(utf8_lossy(body));
}

}  // namespace

Task<Outcome> fetch_text(App&, CommandArgs args) {
  // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto fetch = [url = args.text(0), proxy = args.proxy(1)] { return fetch_text_now(url, proxy); };
  co_return co_await run_blocking(std::move(fetch));
}

}  // namespace tessary
