#pragma once
// SHA-256 of files on disk, streamed: memory use does not depend on the file's size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/posix/files.hpp"
#include "src/base/result.hpp"

namespace tessary {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size;  // bytes read
};

// SHA-256 fed piece by piece, for bytes that pass by on their way elsewhere.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the hash could not be set up or fed; finish() then fails too.
  bool update(std::string_view bytes);
  // The digest of everything fed, as 64 lower-case hexadecimal characters; once.
  std::optional<FileDigest> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// The piece size the core reads files in for their digests.
inline constexpr size_t kDigestPiece = 128 * 1024;

// Reads what is left on `fd` to its end in pieces of `piece` bytes; the error is the errno of a
// failed read. With `copy_to`, each piece is also written whole to that descriptor before the next
// is read, so what was copied is exactly what was hashed; a failed write's errno is the error.
Result<FileDigest, int> sha256_of_fd(int fd, size_t piece, std::optional<int> copy_to = std::nullopt);

// Reads the file once, in fixed-size pieces. Fails on anything that cannot be read to its end:
// a missing file, a folder, a read error midway.
Result<FileDigest> sha256_of_file(const std::filesystem::path& file);

// The same, keeping the file open: what is done with it next is done to the file that was hashed.
struct HashedFile {
  UniqueFd fd;
  FileDigest digest;
};
Result<HashedFile> hash_regular_file(const std::filesystem::path& file);

// Which file, and its state as far as the file system tells of changes: a change of its bytes
// changes its size or its times of change (to the nanosecond); a replacement changes its inode.
struct FileIdentity {
  std::uint64_t device, inode, size;
  std::int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity file_identity(const posix::FileStatus& st);

// The identity of the file open on `fd`, taken only when a later write to it is bound to change it:
// the file lies on a local file system that keeps nanoseconds, and the clock has moved past its
// times of change (a write within the same clock tick would leave them as they are). Waits for at
// most a few clock ticks; nothing when the file system may keep coarser times or the clock does not
// move on.
std::optional<FileIdentity> settled_identity(int fd);

// Exactly 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace tessary
