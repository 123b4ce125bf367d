#include "src/install/product_links.hpp"

#include <algorithm>
#include <cstdlib>

#include "src/install/file_digest.hpp"
#include "src/install/products.hpp"
#include "src/net/url.hpp"

namespace tessary {

namespace {

constexpr const char* kIntegrityFailed = "integrity check failed \u2014 bundle rejected, not installed";

platform::Opener& opener_of(App& app) {
  auto* opener = app.services().opener;
  if (opener == nullptr) std::abort();  // the platform fills it in before any command runs
  return *opener;
}

Outcome import_bundle(platform::Opener& opener, const std::string& bundle_path, const std::string& expected) {
  // An unreadable bundle is reported before the digest's form is looked at.
  auto digest = sha256_of_file(bundle_path);
  if (!digest.ok()) return err(kIntegrityFailed);
  if (!is_sha256_hex(expected)) return err("expected checksum must be 64 lowercase hex characters");
  if (digest->sha256 != expected) return err(kIntegrityFailed);

  // The real path of the checked file: a URI reader folds "." and ".." segments by text, which
  // through a symbolic link can name another file than the one just checked.
  std::error_code ec;
  const auto real = std::filesystem::canonical(bundle_path, ec);
  if (ec) return err("failed to launch verified installer: " + ec.message());
  if (auto opened = opener.open(file_uri(real)); !opened.ok())
    return err("failed to launch verified installer: " + opened.error());

  return ordered_json{{"path", bundle_path}, {"sha256", digest->sha256}, {"sizeBytes", digest->size}};
}

}  // namespace

Outcome open_product_url(App& app, const CommandArgs& args) {
  auto url = parse_url(args.text(0));
  if (!url.ok()) return err("Invalid URL: " + std::string(url_error_text(url.error())));
  const auto scheme = url->scheme();
  const bool product = std::any_of(PRODUCT_TABLE.begin(), PRODUCT_TABLE.end(),
                                   [&](const ProductRow& row) { return row.scheme == scheme; });
  if (!product) return err("Refused: scheme `" + std::string(scheme) + "` is not a Tessary product scheme");
  // The parser's serialization, never the caller's text: what was checked is what is opened.
  if (auto opened = opener_of(app).open(url->href()); !opened.ok())
    return err("Failed to open product URL: " + opened.error());
  return json(nullptr);
}

Task<Outcome> sideload_import(App& app, CommandArgs args) {
  platform::Opener* opener = &opener_of(app);
  // Hashing a large bundle takes a while: it runs on the blocking pool, not on a worker. The
  // lambda is a named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto import = [opener, bundle_path = args.text(0), expected = args.text(1)] {
    return import_bundle(*opener, bundle_path, expected);
  };
  co_return co_await run_blocking(std::move(import));
}

std::string file_uri(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute.native()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

}  // namespace tessary
