#include "src/install/file_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tessary {

namespace {

Err<std::string> failure(const std::filesystem::path& file, int error) {
  return err("cannot read " + file.string() + ": " + std::strerror(error));
}

}  // namespace

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  failed_ = !context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

bool Sha256::update(std::string_view bytes) {
  if (!failed_ && EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
  size_ += bytes.size();
  return !failed_;
}

std::optional<FileDigest> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) return std::nullopt;
  failed_ = true;  // a context is finished once
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return FileDigest{std::move(hex), size_};
}

Result<FileDigest, int> sha256_of_fd(int fd, size_t piece_size, std::optional<int> copy_to) {
  Sha256 hash;
  std::vector<char> piece(piece_size);
  for (;;) {
    const auto n = posix::read_all(fd, piece);
    if (!n) return Err{n.error()};  // a folder gives EISDIR here
    if (*n == 0) break;
    const std::string_view bytes(piece.data(), *n);
    if (!hash.update(bytes)) return Err{EIO};
    if (copy_to)
      if (auto written = posix::write_all(*copy_to, bytes); !written) return Err{written.error()};
  }
  auto digest = hash.finish();
  if (!digest) return Err{EIO};
  return std::move(*digest);
}

Result<HashedFile> hash_regular_file(const std::filesystem::path& file) {
  // A NUL would cut the name short and read another file than the one named.
  if (file.native().find('\0') != std::string::npos) return failure(file, EINVAL);
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Only regular files are read: a FIFO or
  // a device such as /dev/zero could block or never end.
  auto fd = posix::open(file, posix::kReadOnly | posix::kNonBlocking);
  if (!fd) return failure(file, fd.error());
  const auto st = posix::status_of(fd->get());
  if (!st) return failure(file, st.error());
  if (st->type == posix::FileType::Directory) return failure(file, EISDIR);
  if (st->type != posix::FileType::Regular) return failure(file, EINVAL);
  auto digest = sha256_of_fd(fd->get(), kDigestPiece);
  if (!digest.ok()) return failure(file, digest.error());
  return HashedFile{std::move(*fd), std::move(digest).value()};
}

Result<FileDigest> sha256_of_file(const std::filesystem::path& file) {
  auto hashed = hash_regular_file(file);
  if (!hashed.ok()) return err(std::move(hashed).error());
  return std::move(hashed->digest);
}

FileIdentity file_identity(const posix::FileStatus& st) {
  return {st.device, st.inode, st.size, st.mtime_s, st.mtime_ns, st.ctime_s, st.ctime_ns};
}

std::optional<FileIdentity> settled_identity(int fd) {
  // Elsewhere a change could leave every field as it was.
  if (!posix::keeps_fine_times(fd)) return std::nullopt;
  const auto st = posix::status_of(fd);
  if (!st) return std::nullopt;
  // Whole seconds on both: an ext file system with small inodes keeps no more.
  if (st->mtime_ns == 0 && st->ctime_ns == 0) return std::nullopt;
  const std::pair<std::int64_t, std::int64_t> modified{st->mtime_s, st->mtime_ns}, status{st->ctime_s, st->ctime_ns};
  const auto changed = std::max(modified, status);
  // File times are read from the coarse clock: once it is past them, any later write stamps a
  // later time. It moves every few milliseconds.
  for (int tick = 0; tick < 50; ++tick) {
    const auto now = posix::coarse_clock_now();
    if (!now) return std::nullopt;
    if (*now > changed) return file_identity(*st);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tessary
