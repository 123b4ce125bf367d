#include "src/install/fetch_text.hpp"

#include "build_settings.hpp"
#include "src/install/products.hpp"
#include "src/net/body_text.hpp"

namespace tessary {

namespace {

constexpr std::string_view kProductDomain = TESSARY_PRODUCT_DOMAIN;

// A manifest is a few kilobytes: a body past this is refused, and reading stops there.
constexpr std::uint64_t kMaxBody = 16 * 1024 * 1024;
constexpr const char* kTooLarge = "refused: the response is larger than 16 MiB";

std::string refused_host(std::string_view url_text) {
  return "refused: `" + std::string(url_text) + "` is not a " + std::string(kProductDomain) + " host";
}

// A redirect must lead to a product host too, and is refused with the text its address would get.
Status<> check_text_redirect(const Url& next) {
  if (!is_product_host(next)) return err(refused_host(next.href()));
  return ok_unit;
}

Outcome fetch_text_now(const std::string& url_text, const std::optional<ProxyConfig>& proxy) {
  auto url = parse_url(url_text);
  if (!url || !is_product_host(*url)) return err(refused_host(url_text));
  auto client = build_http_client(proxy, {.schemes = HttpSchemes::HttpAndHttps, .redirect_rule = check_text_redirect});
  if (!client) return err(std::move(client).error());
  // A status other than 2xx is answered from the head alone; its body is not read. Neither is
  // one whose announced length is past the limit.
  std::string body;
  bool too_large = false;
  HttpSink sink{[&](const HttpResponseHead& head) {
                  if (head.status < 200 || head.status > 299) return false;
                  if (head.content_length && *head.content_length > kMaxBody) {
                    too_large = true;
                    return false;
                  }
                  if (head.content_length) body.reserve(*head.content_length);
                  return true;
                },
                [&](std::string_view chunk) -> Status<> {
                  if (chunk.size() > kMaxBody - body.size()) return err(std::string(kTooLarge));
                  body.append(chunk);
                  return ok_unit;
                }};
  // What was checked is what is fetched: the parser's serialization.
  auto head = client->send(HttpRequest{"GET", url->href(), {}, {}}, sink);
  if (!head) return err(std::move(head).error().text);
  if (head->status < 200 || head->status > 299)
    return err("status " + std::to_string(head->status) + " " + std::string(reason_phrase(head->status)));
  if (too_large) return err(kTooLarge);
  // Built as the answer's own kind of value: a conversion would copy the text once more.
  return ordered_json(utf8_lossy(std::move(body)));
}

}  // namespace

Task<Outcome> fetch_text(App&, FetchTextArgs args) {
  // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto fetch = [url = std::move(args.url), proxy = std::move(args.proxy)] { return fetch_text_now(url, proxy); };
  co_return co_await run_blocking(std::move(fetch));
}

}  // namespace tessary
