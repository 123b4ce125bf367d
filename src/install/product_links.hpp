#pragma once
// Opening a product through its URL scheme, and importing a sideloaded installer bundle.
#include <filesystem>
#include <string>

#include "src/channel/dispatcher.hpp"

namespace tessary {

// Command open_product_url {url}: hands the parsed URL to the default handler when its scheme is
// one of the products' own. Null.
Outcome open_product_url(App& app, const CommandArgs& args);

// Command sideload_import {bundlePath, expectedSha256}: checks the bundle's SHA-256, copies the
// checked bytes into the private download folder and runs or opens that copy. Answers path (as
// received), sha256 and sizeBytes. The bundle itself is never moved, changed or deleted.
Task<Outcome> sideload_import(App& app, CommandArgs args);

// "file://" and the absolute path, every byte but unreserved characters and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace tessary
