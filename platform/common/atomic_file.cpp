#include "platform/atomic_file.hpp"

#include <cstring>
#include <string>
#include <system_error>

#include "src/base/posix/files.hpp"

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

  // Named apart from the file: a name made longer from the longest one a folder takes is refused.
  auto temp = posix::make_temp_file(folder, ".tessary-");
  if (!temp) return failure(file, temp.error());

  auto abandon = [&](int error) {
    temp->fd.reset();
    (void)posix::remove(temp->path);
    return failure(file, error);
  };
  if (auto written = posix::write_all(temp->fd.get(), contents); !written) return abandon(written.error());
  if (auto synced = posix::sync(temp->fd.get()); !synced) return abandon(synced.error());
  if (auto closed = posix::close(std::move(temp->fd)); !closed) return abandon(closed.error());
  if (auto renamed = posix::rename(temp->path, file); !renamed) return abandon(renamed.error());
  // The rename itself lives in the folder: flush it too, or a crash may bring back the old file.
  auto dir = posix::open(folder, posix::kReadOnly | posix::kDirectory);
  if (!dir) return failure(file, dir.error());
  if (auto synced = posix::sync(dir->get()); !synced) return failure(file, synced.error());
  return ok_unit;
}

}  // namespace tessary::platform
