#include "src/install/file_digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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

Result<FileDigest, int> sha256_of_fd(int fd, size_t piece_size, std::optional<int> copy_to) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Err{ENOMEM};

  std::vector<char> piece(piece_size);
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};  // a folder gives EISDIR here
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(n)) != 1) return Err{EIO};
    if (copy_to)
      if (const int e = write_all(*copy_to, {piece.data(), static_cast<size_t>(n)}); e != 0) return Err{e};
    size += static_cast<std::uint64_t>(n);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Err{EIO};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return FileDigest{std::move(hex), size};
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

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace tessary
