#include "src/install/product_links.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"
#include "src/base/posix/files.hpp"
#include "src/base/posix/system.hpp"
#include "src/install/downloads.hpp"
#include "src/install/file_digest.hpp"
#include "src/install/products.hpp"
#include "src/net/url.hpp"

namespace tessary {

namespace {

constexpr const char* kBundleRejected = "integrity check failed \u2014 bundle rejected, not installed";

std::string launch_failed(std::string_view cause) {
  std::string text = "failed to launch verified installer: ";
  text.append(cause);
  return text;
}

platform::Opener& opener_of(App& app) {
  auto* opener = app.services().opener;
  if (opener == nullptr) std::abort();  // the platform fills it in before any command runs
  return *opener;
}

// A program the kernel can start itself: an ELF image or a script with a "#!" line.
bool is_program(int fd) {
  char head[4] = {};
  const auto read = posix::read_all(fd, head, 0);
  if (!read) return false;
  const std::size_t n = *read;
  if (n >= 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0)
    return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// The checked bundle's bytes, in a file of the launcher's private download folder. Only this copy
// is run or handed over: the bundle's own folder may be writable by others (a shared or network
// folder), and a program or a script interpreter reads its file again, by name, after it starts.
class BundleCopy {
 public:
  // Why no copy was made: the bundle changed after its check, or the copy could not be written.
  struct Failure {
    bool changed;
    std::string cause;
  };

  // Reads the bundle again through the descriptor it was checked on, from its start, writing
  // the copy and hashing what it writes; a copy whose bytes are not the checked ones is removed.
  static Result<BundleCopy, Failure> make(int bundle_fd, const FileDigest& checked, const std::string& bundle_path) {
    const auto failed = [](std::string cause) { return Err(Failure{false, std::move(cause)}); };
    auto dir = download_dir();
    if (!dir.ok()) return failed(std::move(dir.error()));
    // One folder per bundle: its own name stays, for the desktop's handler to go by.
    const std::string folder_name = "sideload-" + checked.sha256;
    if (auto made = posix::make_dir_at(dir->fd.get(), folder_name, 0700); !made && made.error() != EEXIST)
      return failed(copy_error(made.error()));
    auto opened = posix::open_at(dir->fd.get(), folder_name, posix::kReadOnly | posix::kDirectory | posix::kNoFollow);
    if (!opened) return failed(copy_error(opened.error()));
    UniqueFd folder = std::move(*opened);

    // Written under a passing name and then put in place whole: an earlier copy there may still
    // be read by what it started.
    static std::atomic<unsigned> counter{0};
    const std::string part = ".part-" + std::to_string(posix::process_id()) + "-" + std::to_string(counter++);
    auto created = posix::open_at(folder.get(), part,
                                  posix::kReadWrite | posix::kCreate | posix::kExclusive | posix::kNoFollow, 0700);
    if (!created) return failed(copy_error(created.error()));
    UniqueFd out = std::move(*created);
    const auto abandon = [&](Failure failure) {
      out.reset();
      (void)posix::remove_at(folder.get(), part);
      return Err(std::move(failure));
    };
    if (auto rewound = posix::rewind(bundle_fd); !rewound) return abandon({false, copy_error(rewound.error())});
    const auto copied = sha256_of_fd(bundle_fd, kDigestPiece, out.get());
    if (!copied.ok()) return abandon({false, copy_error(copied.error())});
    if (copied->sha256 != checked.sha256 || copied->size != checked.size) return abandon({true, {}});
    const bool program = is_program(out.get());
    if (auto closed = posix::close(std::move(out)); !closed) return abandon({false, copy_error(closed.error())});
    const std::string name = download_file_name(bundle_path);
    if (auto renamed = posix::rename_at(folder.get(), part, name); !renamed)
      return abandon({false, copy_error(renamed.error())});
    return BundleCopy(dir->path / folder_name / name, program, std::move(folder), name);
  }

  const std::filesystem::path& path() const { return path_; }
  // Desktops' default handlers never run programs (an ELF has no handler, a script opens in an
  // editor), so a program is started the way a downloaded installer is: directly, no shell.
  bool program() const { return program_; }

  void remove() { (void)posix::remove_at(folder_.get(), name_); }  // a failure to delete is ignored

 private:
  BundleCopy(std::filesystem::path path, bool program, UniqueFd folder, std::string name)
      : path_(std::move(path)), program_(program), folder_(std::move(folder)), name_(std::move(name)) {}

  static std::string copy_error(int error) {
    return std::string("could not copy the bundle into the download folder: ") + std::strerror(error);
  }

  std::filesystem::path path_;
  bool program_;
  UniqueFd folder_;
  std::string name_;
};

Status<> launch(platform::Opener& opener, const BundleCopy& copy) {
  if (!copy.program()) return opener.open(file_uri(copy.path()));
  auto child = platform::spawn_process(copy.path());
  if (!child.ok()) return err(std::move(child.error().text));
  return ok_unit;
}

Outcome import_bundle(platform::Opener& opener, const std::string& bundle_path, const std::string& expected) {
  // An unreadable bundle is reported before the digest's form is looked at.
  auto hashed = hash_regular_file(bundle_path);
  if (!hashed.ok()) return err(kBundleRejected);
  const auto& digest = hashed->digest;
  if (!is_sha256_hex(expected)) return err("expected checksum must be 64 lowercase hex characters");
  if (digest.sha256 != expected) return err(kBundleRejected);

  auto copy = BundleCopy::make(hashed->fd.get(), digest, bundle_path);
  if (!copy.ok()) return err(copy.error().changed ? std::string(kBundleRejected) : launch_failed(copy.error().cause));
  if (auto launched = launch(opener, *copy); !launched.ok()) {
    copy->remove();  // nothing started from it
    return err(launch_failed(launched.error()));
  }
  return ordered_json{{"path", bundle_path}, {"sha256", digest.sha256}, {"sizeBytes", digest.size}};
}

}  // namespace

Outcome open_product_url(App& app, const ProductUrlArgs& args) {
  auto url = parse_url(args.url);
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

Task<Outcome> sideload_import(App& app, SideloadArgs args) {
  platform::Opener* opener = &opener_of(app);
  // Hashing a large bundle takes a while: it runs on the blocking pool, not on a worker. The
  // lambda is a named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto import = [opener, bundle_path = std::move(args.bundle_path), expected = std::move(args.expected_sha256)] {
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
