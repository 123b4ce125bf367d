#pragma once
// Opening a product through its URL scheme, and importing a sideloaded installer bundle.
#include <filesystem>
#include <string>

#include "src/channel/dispatcher.hpp"

namespace tessary {

// Command open_product_url {url}: hands the parsed URL to the default handler when its scheme is
// one of the products' own. Null.
struct ProductUrlArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("url", &ProductUrlArgs::url)}; }
};
Outcome open_product_url(App& app, const ProductUrlArgs& args);

// Command sideload_import {bundlePath, expectedSha256}: checks the bundle's SHA-256, copies the
// checked bytes into the private download folder and runs or opens that copy. Answers path (as
// received), sha256 and sizeBytes. The bundle itself is never moved, changed or deleted.
struct SideloadArgs {
  std::string bundle_path;
  std::string expected_sha256;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("bundlePath", &SideloadArgs::bundle_path),
                      arg<ArgKind::Text>("expectedSha256", &SideloadArgs::expected_sha256)};
  }
};
Task<Outcome> sideload_import(App& app, SideloadArgs args);

// "file://" and the absolute path, every byte but unreserved characters and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace tessary
