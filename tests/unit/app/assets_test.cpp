/*
 * Checks the embedded-asset functions against small hand-built tables: how a request path maps to
 * a table key, how a key picks its content type, how a Brotli-packed body is unpacked and checked
 * against its stored size, and which status, body and policy serve_asset answers with. The real
 * Brotli encoder packs the bodies, so decompression runs on genuine streams.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "src/app/assets.hpp"

namespace tessary {
namespace {

// Builds entries with only the key and its derived content type filled. Body, size and hashes stay
// empty, so such a table suits lookups but not serving.
std::vector<EmbeddedAsset> table_of(std::initializer_list<std::string_view> keys) {
  std::vector<EmbeddedAsset> t;
  for (auto k : keys) t.push_back({k, content_type_for(k), {}, 0, {}});
  return t;
}

TEST(Assets, Lookup) {
  const auto table = table_of({"404.html", "_not-found.html", "activity.html", "assets/app-1.js", "docs/index.html",
                               "icon.png", "index.html", "settings.html", "whats-new.html"});
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // Query and fragment are cut and one trailing slash is dropped. A bare name gains .html or
  // /index.html, and percent escapes are decoded. An unknown path, a doubled slash, a climb with
  // .. (plain or escaped) or a bad escape each fall back to index.html.
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/settings", "settings.html"},
      {"/settings?tab=general", "settings.html"},
      {"/settings?tab=general#account", "settings.html"},
      {"/settings#a?b", "settings.html"},
      {"/activity/", "activity.html"},
      {"/activity.html", "activity.html"},
      {"/whats-new/", "whats-new.html"},
      {"/whats-new", "whats-new.html"},
      {"/404", "404.html"},
      {"/_not-found", "_not-found.html"},
      {"/docs", "docs/index.html"},
      {"/docs/", "docs/index.html"},
      {"/assets/app-1.js", "assets/app-1.js"},
      {"/%61ssets/app-1.js", "assets/app-1.js"},
      {"/icon.png", "icon.png"},
      {"/no-such-page", "index.html"},
      {"/settings//", "index.html"},  // only one trailing "/" is dropped
      {"/../index.html", "index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "index.html"},
      {"/bad%zzescape", "index.html"},
  };
  for (const auto& c : cases) {
    const auto* a = lookup_asset(table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->key, c.served) << c.request;
  }
  // The fallback needs index.html in the table. Without it, an unknown path yields null.
  EXPECT_EQ(lookup_asset(table_of({"settings.html"}), "/other"), nullptr);
}

TEST(Assets, KeyForm) {
  // The leading slash is dropped and escapes are decoded. A lone or incomplete % escape is kept as
  // it stands: /x%4 stays x%4.
  EXPECT_EQ(asset_key("/a%20b/"), "a b");
  EXPECT_EQ(asset_key("/%"), "%");
  EXPECT_EQ(asset_key("/x%4"), "x%4");
}

TEST(Assets, ContentTypes) {
  // The type is chosen by extension. A name with no known extension, such as LICENSE, gets the
  // generic binary type.
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/inter.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("icon.png"), "image/png");
  EXPECT_EQ(content_type_for("LICENSE"), "application/octet-stream");
}

TEST(Assets, DecompressRoundTripAndDamage) {
  const std::string text = "<!doctype html><title>Tessary</title>" + std::string(1000, 'x');
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = packed.size();
  // Quality 11, a 2^22-byte window and text mode. The buffer starts at the worst-case size and is
  // then shrunk to the bytes actually written.
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, packed.data()));
  packed.resize(size);
  EmbeddedAsset asset{"index.html", "text/html", packed, text.size(), {}};
  auto out = decompress_asset(asset);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, text);

  // The declared size must match the decoded length exactly. Being one byte off is refused, and so
  // is a stream cut in half.
  EmbeddedAsset wrong_size = asset;
  wrong_size.size = text.size() - 1;
  EXPECT_FALSE(decompress_asset(wrong_size).ok());
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  EmbeddedAsset truncated{"index.html", "text/html", cut, text.size(), {}};
  EXPECT_FALSE(decompress_asset(truncated).ok());
}

TEST(Assets, ServeAnswers) {
  const std::string page = "<!doctype html>";
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(page.size()));
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, page.size(),
                                    reinterpret_cast<const uint8_t*>(page.data()), &size, packed.data()));
  packed.resize(size);
  // Only HTML entries carry hashes here, so only they should get a policy.
  const std::string_view hashes[] = {"'sha256-A='"};
  const std::vector<EmbeddedAsset> table = {
      {"app.js", "text/javascript; charset=utf-8", packed, page.size(), {}},
      {"broken.html", "text/html; charset=utf-8", {packed.data(), 2}, page.size(), hashes},
      {"index.html", "text/html; charset=utf-8", packed, page.size(), hashes},
  };
  // The builder receives the entry's hash list and uses just its first hash.
  const auto policy = [](std::span<const std::string_view> h) { return "script-src " + std::string(h.front()); };

  // An unknown page path is served from index.html with status 200 and that entry's hash-based
  // policy.
  const auto home = serve_asset(table, "/settings?tab=x", policy);
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, page);
  EXPECT_EQ(home.policy, "script-src 'sha256-A='");
  const auto script = serve_asset(table, "/app.js", policy);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.mime, "text/javascript; charset=utf-8");
  EXPECT_TRUE(script.policy.empty());
  // broken.html holds only the first two packed bytes, so decompression fails and the answer is
  // 500.
  EXPECT_EQ(serve_asset(table, "/broken.html", policy).status, 500);
  // A table holding only app.js has no index.html to fall back to, so a missing path answers 404.
  EXPECT_EQ(serve_asset({table.data(), 1}, "/missing", policy).status, 404);
}

}  // namespace
}  // namespace tessary
