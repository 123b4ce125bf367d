#pragma once
// The embedded front end's own URI scheme: every page of the launcher has the origin
// orvane-app://app, which no web site and no other program can serve.
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"

namespace tessary::desktop {

inline constexpr const char* kAppScheme = "orvane-app";
inline constexpr const char* kAppOrigin = "orvane-app://app";

// Serves the embedded table under kAppOrigin, pages with their content security policy. The
// scheme is a secure context and answers CORS requests (module scripts are fetched that way).
// `config` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace tessary::desktop
