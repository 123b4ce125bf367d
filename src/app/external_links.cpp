#include "src/app/external_links.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "build_settings.hpp"
#include "src/base/env.hpp"
#include "src/net/url.hpp"

namespace tessary {

namespace {

void add_host(std::vector<std::string>& hosts, std::string_view host) {
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.emplace_back(host);
}

// The parser's serialization of the host of `url`, without port or user information. Text that
// is no absolute URL, or a URL without a host (file:///x has an empty one), adds nothing.
void add_host_of(std::vector<std::string>& hosts, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return;
  auto host = parsed->host();
  if (!host || host->empty()) return;
  add_host(hosts, *host);
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_mail_local_part(std::string_view local) {
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  return std::all_of(local.begin(), local.end(),
                     [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
}

bool is_mail_domain(std::string_view domain) {
  // Two labels or more: a bare name would reach whatever the local network calls that.
  if (domain.size() > 253 || domain.find('.') == std::string_view::npos) return false;
  for (size_t start = 0;;) {
    const size_t dot = domain.find('.', start);
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> mail_link(std::string_view uri) {
  constexpr std::string_view scheme = "mailto:";
  if (uri.size() <= scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
  const std::string_view address = uri.substr(scheme.size());
  const size_t at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (!is_mail_local_part(local) || !is_mail_domain(domain)) return std::nullopt;
  std::string link = std::string(scheme) + std::string(local) + "@";
  for (char c : domain) link += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return link;
}

std::vector<std::string> external_host_allowlist() {
  std::vector<std::string> hosts;
  add_host_of(hosts, TESSARY_ACCOUNT_URL_DEFAULT);
  add_host_of(hosts, TESSARY_DOCS_URL_DEFAULT);
  add_host(hosts, TESSARY_PRODUCT_DOMAIN);
  for (const char* site :
       {TESSARY_VELMO_SUBDOMAIN, TESSARY_KESTA_SUBDOMAIN, TESSARY_ARDEL_SUBDOMAIN, TESSARY_SIBBE_SUBDOMAIN})
    add_host(hosts, site);
  // The feedback service's answer is a link to the issue it filed.
  if (const std::string_view issues = TESSARY_FEEDBACK_ISSUE_HOST; !issues.empty())
    add_host_of(hosts, "https://" + std::string(issues));
  for (const char* name : {"TESSARY_CONTROL_PLANE_URL", "TESSARY_AUTH_URL", "TESSARY_DOCS_URL", "TESSARY_ACCOUNT_URL"})
    if (auto value = read_env_var(name)) add_host_of(hosts, *value);
  return hosts;
}

Outcome open_external_url(App& app, const ExternalUrlArgs& args) {
  auto url = parse_url(args.url);
  if (!url) return err("Invalid URL: " + std::string(url_error_text(url.error())));

  bool allowed = false;
  if (auto host = url->host()) {
    const auto listed = [&] {
      const auto hosts = external_host_allowlist();
      return std::find(hosts.begin(), hosts.end(), *host) != hosts.end();
    };
    // Hosts compare as serialized: an IPv6 host keeps its brackets, so [::1] is no local name.
    if (url->scheme() == "http")
      allowed = *host == "localhost" || *host == "127.0.0.1" || listed();
    else if (url->scheme() == "https")
      allowed = listed();
  }
  if (!allowed) return err("URL host is not in the external allowlist");

  platform::Opener* opener = app.services().opener;
  if (opener == nullptr) std::abort();
  // The parsed form is what was checked, so it is what the browser gets; the caller's text may
  // be read differently by another parser.
  if (auto opened = opener->open(url->href()); !opened) return err("Failed to open browser: " + opened.error());
  return json(nullptr);
}

}  // namespace tessary
