#pragma once
// Opening web addresses from the page in the default browser, only to hosts we trust.
#include <string>
#include <vector>

#include "src/app/dispatcher.hpp"

namespace tessary {

// The hosts https (and http) links may go to, in order and without duplicates: the account site,
// the documentation site, the product domain, the four product web sites, then the hosts of
// TESSARY_CONTROL_PLANE_URL, TESSARY_AUTH_URL, TESSARY_DOCS_URL and TESSARY_ACCOUNT_URL.
// Built afresh on every call.
std::vector<std::string> external_host_allowlist();

// Command open_external_url {url}: http to localhost or 127.0.0.1, or http/https to an allowed
// host, opened in its parsed form; anything else is refused.
Outcome open_external_url(App& app, const CommandArgs& args);

}  // namespace tessary
