/*
 * Answers requests from the key-sorted embedded asset table. serve_asset runs the chain:
 * lookup_asset normalizes the path with asset_key and tries its fall-backs by binary search,
 * decompress_asset inflates to the recorded size, and pages take their policy from the caller's
 * callback.
 */
#include "src/app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tessary {

namespace {

// Returns -1 for a non-hex character, so asset_key copies a malformed escape as typed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Binary search, correct only while the table stays sorted in string_view order.
const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  return (it != table.end() && it->key == key) ? &*it : nullptr;
}

}  // namespace

// Example: "/docs/a%20b/?x=1" loses its query, then its trailing slash, decodes to "/docs/a b" and
// becomes "docs/a b". An escape like "%zz", or one cut off by the end, is copied literally.
std::string asset_key(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded.empty() ? std::string("index.html") : decoded;
}

const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  const std::string key = asset_key(request_path);
  // Because "index.html" is the last candidate, null comes back only from a table without it.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("index.html")}) {
    if (const auto* asset = find(table, candidate)) return asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer has the recorded length. The decoder fails on larger output and the size check
  // rejects shorter output, so only an exact-length result is served.
  std::string out(asset.size, '\0');
  size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return err("embedded file is damaged: " + std::string(asset.key));
  return out;
}

AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path,
                          const std::function<std::string(std::span<const std::string_view>)>& page_policy) {
  AssetResponse response;
  const EmbeddedAsset* asset = lookup_asset(table, request_path);
  if (asset == nullptr) return response;
  auto body = decompress_asset(*asset);
  // A damaged file answers 500 with an empty body and the default plain-text type.
  if (!body.ok()) {
    response.status = 500;
    return response;
  }
  response.status = 200;
  response.body = std::move(body).value();
  response.mime = asset->mime;
  if (asset->is_page()) response.policy = page_policy(asset->script_hashes);
  return response;
}

std::string_view content_type_for(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".map", "application/json"},
  };
  // The first suffix in table order wins, matched case-sensitively, so "A.PNG" falls to the
  // generic binary type.
  for (const auto& t : types)
    if (name.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

}  // namespace tessary
