#pragma once
// Opening web addresses from the page in the default browser, only to hosts we trust.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/channel/dispatcher.hpp"

namespace tessary {

// The hosts https (and http) links may go to, in order and without duplicates: the account site,
// the documentation site, the product domain, the four product web sites, the host of the
// feedback service's issues (when the build has a feedback service), then the hosts of
// TESSARY_CONTROL_PLANE_URL, TESSARY_AUTH_URL, TESSARY_DOCS_URL and TESSARY_ACCOUNT_URL.
// Built afresh on every call.
std::vector<std::string> external_host_allowlist();

// A mail link the page may hand to the desktop's mail program: "mailto:" and one plain address
// (letters, digits, ".", "_", "+" and "-" before the "@", a host name of two labels or more after
// it), nothing else: no query, no second recipient, no escapes. The answer is the link rebuilt
// from what was checked, the host in lower case; nothing for anything else.
std::optional<std::string> mail_link(std::string_view uri);

// Command open_external_url {url}: http to localhost or 127.0.0.1, or http/https to an allowed
// host, opened in its parsed form; anything else is refused.
struct ExternalUrlArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("url", &ExternalUrlArgs::url)}; }
};
Outcome open_external_url(App& app, const ExternalUrlArgs& args);

}  // namespace tessary
