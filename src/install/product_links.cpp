#include "src/install/product_links.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"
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

// A program the kernel can start itself: an ELF image or a script with a "#!" line.
bool is_program(int fd) {
  char head[4] = {};
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0)
    return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// Desktops' default handlers never run programs (an ELF has no handler, a script opens in an
// editor), so a program is started the way a downloaded installer is: directly, no shell, and
// only while its path still names the file that was hashed.
Status<> start_program(const std::filesystem::path& real, int fd) {
  struct stat hashed {};
  if (fstat(fd, &hashed) != 0) return err(std::string(std::strerror(errno)));
  if ((hashed.st_mode & S_IXUSR) == 0 && fchmod(fd, (hashed.st_mode & 07777) | S_IXUSR) != 0)
    return err(std::string(std::strerror(errno)));
  struct stat now {};
  if (stat(real.c_str(), &now) != 0) return err(std::string(std::strerror(errno)));
  if (now.st_dev != hashed.st_dev || now.st_ino != hashed.st_ino)
    return err(std::string("the file was replaced after its integrity check"));
  auto child = platform::spawn_process(real);
  if (!child.ok()) return err(child.error().text);
  return ok_unit;
}

Outcome import_bundle(platform::Opener& opener, const std::string& bundle_path, const std::string& expected) {
  // An unreadable bundle is reported before the digest's form is looked at.
  auto hashed = hash_regular_file(bundle_path);
  if (!hashed.ok()) return err(kIntegrityFailed);
  const auto& digest = hashed->digest;
  if (!is_sha256_hex(expected)) return err("expected checksum must be 64 lowercase hex characters");
  if (digest.sha256 != expected) return err(kIntegrityFailed);

  // The real path of the checked file: a URI reader folds "." and ".." segments by text, which
  // through a symbolic link can name another file than the one just checked.
  std::error_code ec;
  const auto real = std::filesystem::canonical(bundle_path, ec);
  if (ec) return err("failed to launch verified installer: " + ec.message());
  if (is_program(hashed->fd.get())) {
    if (auto started = start_program(real, hashed->fd.get()); !started.ok())
      return err("failed to launch verified installer: " + started.error());
  } else if (auto opened = opener.open(file_uri(real)); !opened.ok()) {
    return err("failed to launch verified installer: " + opened.error());
  }

  return ordered_json{{"path", bundle_path}, {"sha256", digest.sha256}, {"sizeBytes", digest.size}};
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
