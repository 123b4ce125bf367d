#pragma once
// The application's configuration, compiled into the program. Built once at start-up.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"

namespace tessary {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tessary";
  int width = 1280, height = 800;
  int min_width = 1024, min_height = 700;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true;
  bool transparent = false;
  bool decorations = false;  // the front end draws its own title bar
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
};

// The sources the content security policy names besides 'self'.
struct PolicySources {
  std::string account_origin;   // https origin of the account site
  std::string product_domain;   // every https host under it
  std::string auth_domain;      // every https host under the authentication service's domain
  std::string feedback_origin;  // the feedback service's origin, wherever it lives
};

struct UpdateConfig {
  bool active = false;
  std::vector<std::string> endpoints;
  std::string public_key;
};

struct AppConfig {
  std::string product_name = "Tessary";
  std::string version = "0.2.0-beta.1";
  std::string identifier = TESSARY_APP_ID;
  std::string package_name = "launcher-desktop";
  std::string description = "Tessary launcher app";
  std::string authors = "Orvane";
  std::string company;

  WindowConfig window;
  // Development builds load the front end's development server instead of the embedded pages.
  bool development = false;
  std::string dev_url;

  PolicySources policy;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> icons;
  UpdateConfig updates;

  // The policy for a page, with script-src extended by the given hashes ("'sha256-…'").
  std::string content_security_policy(std::span<const std::string_view> script_hashes) const;
};

AppConfig build_app_config();

// Directives in fixed order, "name source source", joined by "; ". The development policy allows
// inline scripts and so takes no hashes (a hash would switch 'unsafe-inline' off).
std::string build_content_security_policy(const PolicySources& sources, bool development,
                                          std::span<const std::string_view> script_hashes);

}  // namespace tessary
