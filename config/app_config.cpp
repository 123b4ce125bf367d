/*
 * Turns the compiled-in build settings into an AppConfig and renders its content security policy.
 * build_app_config fills the policy sources, and content_security_policy hands them and the
 * development flag to build_content_security_policy, which joins the directives.
 */
#include "config/app_config.hpp"

#include "build_settings.hpp"

namespace tessary {

std::string build_content_security_policy(const PolicySources& sources, bool development,
                                          std::span<const std::string_view> script_hashes) {
  // An empty source adds nothing, so with all four sources empty this stays "connect-src 'self'".
  std::string connect = "connect-src 'self'";
  if (!sources.account_origin.empty()) connect += " " + sources.account_origin;
  if (!sources.product_domain.empty()) connect += " https://*." + sources.product_domain;
  if (!sources.auth_domain.empty()) connect += " https://*." + sources.auth_domain;
  if (!sources.feedback_origin.empty()) connect += " " + sources.feedback_origin;

  std::string script = "script-src 'self'";
  // In development the script hashes are ignored. Otherwise each hash is appended after a space,
  // in the order given.
  if (development) {
    script += " 'unsafe-inline'";
  } else {
    for (auto hash : script_hashes) script.append(" ").append(hash);
  }

  // With no sources and no hashes the result begins "default-src 'self'; connect-src 'self';
  // script-src 'self'; style-src …".
  std::string policy = "default-src 'self'";
  for (const std::string& directive :
       {connect, script, std::string("style-src 'self' 'unsafe-inline'"), std::string("img-src 'self' data: blob:"),
        std::string("font-src 'self' data:")}) {
    policy.append("; ").append(directive);
  }
  return policy;
}

std::string AppConfig::content_security_policy(std::span<const std::string_view> script_hashes) const {
  return build_content_security_policy(policy, development, script_hashes);
}

AppConfig build_app_config() {
  AppConfig c;
  c.company = TESSARY_COMPANY;
  c.development = TESSARY_DEV_BUILD;
  // dev_url stays empty in non-development builds.
  if (c.development) c.dev_url = "http://localhost:3104/";

  c.policy.account_origin = TESSARY_ACCOUNT_URL_DEFAULT;
  c.policy.product_domain = TESSARY_PRODUCT_DOMAIN;
  c.policy.auth_domain = TESSARY_AUTH_DOMAIN;
  c.policy.feedback_origin = TESSARY_FEEDBACK_ORIGIN;

  c.deep_link_schemes = {"tessary"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/512x512.png"};
  // The {{target}} and {{current_version}} placeholders are kept literally in the endpoint string.
  c.updates.endpoints = {std::string(TESSARY_UPDATES_URL) + "/launcher/{{target}}/{{current_version}}"};
  return c;
}

}  // namespace tessary
