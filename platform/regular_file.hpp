#pragma once
// Reads a small file whole, refusing anything but a regular file: a folder, a FIFO or a device
// standing where a file is expected fails at once instead of hanging, throwing or reading for ever.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "src/result.hpp"

namespace tessary::platform {

struct ReadFileError {
  enum class Kind { Missing, NotRegular, TooLarge, Io };
  Kind kind;
  int error = 0;  // errno for Missing and Io
};

// The file's bytes; a file larger than `limit` bytes is refused without being read.
Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& file,
                                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace tessary::platform
