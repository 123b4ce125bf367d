#include "platform/regular_file.hpp"

#include <cerrno>

#include "src/base/posix/files.hpp"

namespace tessary::platform {

Result<OpenedFile, ReadFileError> open_regular_file(const std::filesystem::path& file) {
  using Kind = ReadFileError::Kind;
  // Non-blocking: opening a FIFO must not wait for a writer; regular files ignore it.
  auto fd = posix::open(file, posix::kReadOnly | posix::kNonBlocking);
  if (!fd) {
    const int error = fd.error();
    return Err(ReadFileError{error == ENOENT || error == ENOTDIR ? Kind::Missing : Kind::Io, error});
  }
  const auto st = posix::status_of(fd->get());
  if (!st) return Err(ReadFileError{Kind::Io, st.error()});
  if (st->type != posix::FileType::Regular)
    return Err(ReadFileError{Kind::NotRegular, st->type == posix::FileType::Directory ? EISDIR : 0});
  return OpenedFile{std::move(*fd), st->size};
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
    const auto n = posix::read_all(opened->fd.get(), buffer);
    if (!n) return Err(ReadFileError{Kind::Io, n.error()});
    if (*n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (*n > limit - contents.size()) return Err(ReadFileError{Kind::TooLarge});
    contents.append(buffer, *n);
  }
  return contents;
}

}  // namespace tessary::platform
