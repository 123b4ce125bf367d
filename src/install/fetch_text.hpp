#pragma once
// fetch_text: reads a text document from a host under the product domain through the core's
// HTTP client, so that the page's reads can go through the user's proxy.
#include "src/channel/dispatcher.hpp"
#include "src/net/http_client.hpp"
#include "src/net/url.hpp"

namespace tessary {

// Command fetch_text {url, proxy?}: a GET of `url` (http or https) on a product host, every
// redirect kept to product hosts too, answered as a JSON string, the body decoded as UTF-8 with
// U+FFFD for every ill-formed sequence. A body past 16 MiB is refused.
struct FetchTextArgs {
  std::string url;
  std::optional<ProxyConfig> proxy;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("url", &FetchTextArgs::url),
                      optional_arg<ArgKind::Proxy>("proxy", &FetchTextArgs::proxy)};
  }
};
Task<Outcome> fetch_text(App& app, FetchTextArgs args);

}  // namespace tessary
