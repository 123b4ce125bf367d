#pragma once
// Reads a file, refusing anything but a regular file: a folder, a FIFO or a device standing where
// a file is expected fails at once instead of hanging, throwing or reading for ever.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "src/base/posix/fd.hpp"
#include "src/base/result.hpp"

namespace tessary::platform {

struct ReadFileError {
  enum class Kind { Missing, NotRegular, TooLarge, Io };
  Kind kind;
  int error = 0;  // errno for Missing and Io; EISDIR for NotRegular when it is a folder
};

struct OpenedFile {
  UniqueFd fd;             // read only; reads do not block on a regular file
  std::uint64_t size = 0;  // when it was opened
};

// Opens the file for reading without ever waiting: a FIFO with no writer is refused like any
// other file that is not regular.
Result<OpenedFile, ReadFileError> open_regular_file(const std::filesystem::path& file);

// The file's bytes; a file larger than `limit` bytes is refused without being read.
Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& file,
                                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace tessary::platform
