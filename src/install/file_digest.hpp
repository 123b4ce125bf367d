#pragma once
// SHA-256 of files on disk, streamed: memory use does not depend on the file's size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/result.hpp"
#include "src/base/unique_fd.hpp"

namespace tessary {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size;  // bytes read
};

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

// Exactly 64 characters, each 0-9 or a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace tessary
