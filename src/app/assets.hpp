#pragma once
// The front end embedded in the executable: brotli-compressed files, identical contents stored
// once, looked up by path without the leading "/".
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "src/base/result.hpp"

namespace tessary {

struct EmbeddedAsset {
  std::string_view key;   // "index.html", "assets/app-1a2b.js"
  std::string_view mime;  // content type to serve it with
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed size
  // For pages: every script hash the page's policy lists ("'sha256-…'"), computed at build
  // time over the exact bytes served.
  std::span<const std::string_view> script_hashes;

  bool is_page() const { return key.ends_with(".html"); }
};

// The table linked into the launcher, sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

// The table key a request address maps to before the fall-backs: query and fragment dropped,
// one trailing "/" dropped, percent-escapes decoded, the leading "/" removed; empty means
// "index.html".
std::string asset_key(std::string_view request_path);

// The key, then key + ".html", then key + "/index.html", then "index.html". Null when all miss.
const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// What to answer for one request of the embedded front end: 404 when nothing matches, 500 when
// the stored file is damaged; a page carries the policy `page_policy` gives for its hashes.
struct AssetResponse {
  int status = 404;
  std::string body;
  std::string_view mime = "text/plain; charset=utf-8";
  std::string policy;  // empty when the answer is not a page
};
AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path,
                          const std::function<std::string(std::span<const std::string_view>)>& page_policy);

// Content type by file name, as the build records it.
std::string_view content_type_for(std::string_view file_name);

}  // namespace tessary
