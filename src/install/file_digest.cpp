#include "src/install/file_digest.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary {

namespace {

constexpr size_t kPiece = 128 * 1024;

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
    const ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};  // a folder gives EISDIR here
    }
    if (n == 0) break;
    const std::string_view bytes(piece.data(), static_cast<size_t>(n));
    if (!hash.update(bytes)) return Err{EIO};
    if (copy_to)
      if (const int e = write_all(*copy_to, bytes); e != 0) return Err{e};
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
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failure(file, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return failure(file, errno);
  if (S_ISDIR(st.st_mode)) return failure(file, EISDIR);
  if (!S_ISREG(st.st_mode)) return failure(file, EINVAL);
  auto digest = sha256_of_fd(fd.get(), kPiece);
  if (!digest.ok()) return failure(file, digest.error());
  return HashedFile{std::move(fd), std::move(digest).value()};
}

Result<FileDigest> sha256_of_file(const std::filesystem::path& file) {
  auto hashed = hash_regular_file(file);
  if (!hashed.ok()) return err(std::move(hashed).error());
  return std::move(hashed->digest);
}

FileIdentity file_identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

std::optional<FileIdentity> settled_identity(int fd) {
  // Local file systems whose timestamps come from this machine's clock in nanoseconds. Elsewhere
  // (network file systems stamp with the server's clock; FAT keeps two seconds) a change could
  // leave every field as it was.
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return std::nullopt;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: break;
    default: return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  // Whole seconds on both: an ext file system with small inodes keeps no more.
  if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) return std::nullopt;
  const auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  const timespec changed = later(st.st_mtim, st.st_ctim) ? st.st_mtim : st.st_ctim;
  // File times are read from the coarse clock: once it is past them, any later write stamps a
  // later time. It moves every few milliseconds.
  for (int tick = 0; tick < 50; ++tick) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
    if (later(now, changed)) return file_identity(st);
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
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
