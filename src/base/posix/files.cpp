/*
 * Turns the file and folder calls into typed forms through two helpers. opened handles calls that
 * give a descriptor, and done handles calls that give 0 on success; both carry errno into Err.
 * Every open adds O_CLOEXEC. Status results keep only the permission bits and a three-way file
 * type. make_temp_file, folder_entries and read_link each wrap a call whose failure has its own
 * form: a filled name template, a listing end told apart from an error only by errno, and a buffer
 * that may be filled to its end.
 */
#include "src/base/posix/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessary::posix {

namespace {

// Each OpenFlag bit adds one O_ flag, and O_CLOEXEC is always set. O_RDONLY is 0 on Linux, so a
// set with no access bit also opens read-only.
int open_flags(unsigned flags) {
  int out = O_CLOEXEC;
  if (flags & kReadOnly) out |= O_RDONLY;
  if (flags & kWriteOnly) out |= O_WRONLY;
  if (flags & kReadWrite) out |= O_RDWR;
  if (flags & kCreate) out |= O_CREAT;
  if (flags & kTruncate) out |= O_TRUNC;
  if (flags & kExclusive) out |= O_EXCL;
  if (flags & kAppend) out |= O_APPEND;
  if (flags & kNoFollow) out |= O_NOFOLLOW;
  if (flags & kDirectory) out |= O_DIRECTORY;
  if (flags & kNonBlocking) out |= O_NONBLOCK;
  if (flags & kPathOnly) out |= O_PATH;
  return out;
}

// st_mode is split into a FileType and its low 12 bits. Example: 040755 gives Directory and 0755.
FileStatus file_status(const struct stat& st) {
  const FileType type = S_ISREG(st.st_mode)   ? FileType::Regular
                        : S_ISDIR(st.st_mode) ? FileType::Directory
                                              : FileType::Other;
  return {type,
          static_cast<std::uint32_t>(st.st_mode & 07777),
          static_cast<std::uint32_t>(st.st_uid),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

// A negative number is the only failure form of open, openat and mkostemp. errno is read at once,
// before another call can change it.
Result<UniqueFd> opened(int fd) {
  if (fd < 0) return Err{errno};
  return UniqueFd(fd);
}

// For calls that answer 0 on success and -1 with errno on failure.
Status done(int rc) {
  if (rc != 0) return Err{errno};
  return ok_unit;
}

}  // namespace

Result<UniqueFd> open(const std::filesystem::path& path, unsigned flags, unsigned mode) {
  return opened(::open(path.c_str(), open_flags(flags), static_cast<mode_t>(mode)));
}

Result<UniqueFd> open_at(int dir, const std::string& name, unsigned flags, unsigned mode) {
  return opened(::openat(dir, name.c_str(), open_flags(flags), static_cast<mode_t>(mode)));
}

// mkostemp replaces the six X characters in name in place and creates the file exclusively with
// mode 0600, adding O_CLOEXEC. The filled-in name becomes the answered path.
Result<TempFile> make_temp_file(const std::filesystem::path& folder, const std::string& prefix) {
  std::string name = (folder / (prefix + "XXXXXX")).string();
  auto fd = opened(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return Err{fd.error()};
  return TempFile{std::move(*fd), std::move(name)};
}

Result<FileStatus> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{errno};
  return file_status(st);
}

Result<FileStatus> status_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{errno};
  return file_status(st);
}

Result<FileStatus> link_status_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err{errno};
  return file_status(st);
}

bool keeps_fine_times(int fd) {
  // Network file systems stamp with the server's clock; FAT keeps two seconds.
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

Result<std::pair<std::int64_t, std::int64_t>> coarse_clock_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return Err{errno};
  return std::pair<std::int64_t, std::int64_t>{now.tv_sec, now.tv_nsec};
}

Status make_dir(const std::filesystem::path& path, unsigned mode) {
  return done(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
}

Status make_dir_at(int dir, const std::string& name, unsigned mode) {
  return done(::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)));
}

Status remove(const std::filesystem::path& path) { return done(::unlink(path.c_str())); }

Status remove_at(int dir, const std::string& name) { return done(::unlinkat(dir, name.c_str(), 0)); }

Status rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return done(::rename(from.c_str(), to.c_str()));
}

Status rename_at(int dir, const std::string& from, const std::string& to) {
  return done(::renameat(dir, from.c_str(), dir, to.c_str()));
}

Status change_permissions(int fd, std::uint32_t permissions) {
  return done(::fchmod(fd, static_cast<mode_t>(permissions)));
}

// readdir answers null both at the end and on error. errno is cleared before each call and read
// after the loop: a value still at 0 means the listing simply ended. It is saved before closedir,
// which could change it.
Result<std::vector<std::string>> folder_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Err{errno};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return Err{error};
  return names;
}

// readlink adds no terminating zero, so the string is built from the count n. Example: a link to
// "a/b" gives n of 3.
Result<std::string> read_link(const std::filesystem::path& link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n < 0) return Err{errno};
  // Filled to the end: the target may have been cut short.
  if (static_cast<std::size_t>(n) == sizeof target) return Err{ENAMETOOLONG};
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace tessary::posix
