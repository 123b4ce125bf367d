#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::platform {

Result<OpenedFile, ReadFileError> open_regular_file(const std::filesystem::path& file) {
  using Kind = ReadFileError::Kind;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Err(ReadFileError{errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Io, errno});
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Err(ReadFileError{Kind::Io, errno});
  if (!S_ISREG(st.st_mode)) return Err(ReadFileError{Kind::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : 0});
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string, ReadFileError> read_regular_file(const std::filesystem::path& file, std::size_t limit) {
  using Kind = ReadFileError::Kind;
  auto opened = open_regular_file(file);
  if (!opened) return Err(opened.error());
  if (opened->size > limit) return Err(ReadFileError{Kind::TooLarge});
  std::string contents;
  contents.reserve(static_cast<std::size_t>(opened->size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(opened->fd.get(), buffer, sizeof buffer);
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
