#pragma once
#include <filesystem>
#include <string_view>

#include "src/base/result.hpp"

namespace tessary::platform {

// Replaces `file` with `contents` so that a reader, or a crash, sees the old file or the new one
// and never a part: a temporary file in the same folder (".tessary-" and six characters, so that a
// name of any length the folder takes can be written), flushed to disk, renamed over the old one.
// Creates the folder when it is missing. The new file is readable by its owner only.
Status<> write_file_atomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace tessary::platform
