#pragma once
// The desktop notification that a product update is ready.
#include "src/channel/dispatcher.hpp"

namespace tessary {

// Command notify_update_available {product, version}: shows "{product} update available" /
// "Version {version} is ready to install." exactly as given; never waits, always answers null.
struct UpdateAvailableArgs {
  std::string product;
  std::string version;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("product", &UpdateAvailableArgs::product),
                      arg<ArgKind::Text>("version", &UpdateAvailableArgs::version)};
  }
};
Outcome notify_update_available(App& app, const UpdateAvailableArgs& args);

}  // namespace tessary
