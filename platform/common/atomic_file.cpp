#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tessary::platform {

namespace {

Err<std::string> failure(const std::filesystem::path& file, int error) {
  return err("cannot write " + file.string() + ": " + std::strerror(error));
}

}  // namespace

Status<> write_file_atomically(const std::filesystem::path& file, std::string_view contents) {
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failure(file, ec.value());

  // mkostemp opens with O_EXCL, so a file or link planted under the temporary name is never followed.
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure(file, errno);

  auto abandon = [&](int error) {
    close(fd);
    unlink(temp.c_str());
    return failure(file, error);
  };
  for (size_t done = 0; done < contents.size();) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return abandon(errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return failure(file, error);
  }
  if (rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return failure(file, error);
  }
  // The rename itself lives in the folder: flush it too, or a crash may bring back the old file.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure(file, errno);
  const int synced = fsync(dir);
  const int error = errno;
  close(dir);
  if (synced != 0) return failure(file, error);
  return ok_unit;
}

}  // namespace tessary::platform
