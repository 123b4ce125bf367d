#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/unique_fd.hpp"

namespace tessary::platform {

Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& file, std::size_t limit) {
  using Kind = ReadFileError::Kind;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Err(ReadFileError{errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Io, errno});
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Err(ReadFileError{Kind::Io, errno});
  if (!S_ISREG(st.st_mode)) return Err(ReadFileError{Kind::NotRegular});
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return Err(ReadFileError{Kind::TooLarge});
  std::string contents;
  contents.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(ReadFileError{Kind::Io, errno});
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::size_t>(n) > limit - contents.size()) return Err(ReadFileError{Kind::TooLarge});
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

}  // namespace tessary::platform
