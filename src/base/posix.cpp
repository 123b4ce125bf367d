/*
 * Wraps the POSIX calls the core makes in typed forms. OpenFlag sets are turned bit by bit into
 * open(2) flags, with O_CLOEXEC always added, and stat results are copied into FileStatus. Most
 * calls answer only success or failure and leave errno as the wrapped call set it, for the caller
 * to read. Descriptors come back as UniqueFd, which closes them when it goes. run_with_stack
 * starts a pthread with a chosen stack size and joins it before returning.
 */
#include "src/base/posix.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace tessary {

// Sets fd_ to -1, so a second reset, or the destructor after a reset, closes nothing.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Answers 0 once every byte is written, else the errno of the failed write. A short write only
// shortens what is left: 10 bytes written as 6 and then 4 take two calls.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace tessary

namespace tessary::posix {

namespace {

// Each OpenFlag bit adds one O_ flag. O_CLOEXEC is always set, so no descriptor leaks into a
// started process. O_RDONLY is 0 on Linux, so a set with no access bit also opens read-only.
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

// Only the permission and special bits (07777) of st_mode are kept. Links, FIFOs, sockets and
// devices all become Other. Example: mode 0100644 gives Regular and 0644.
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

}  // namespace

// Gives an invalid UniqueFd (-1) when ::open fails, with errno left from that call.
UniqueFd open(const std::filesystem::path& path, unsigned flags, unsigned mode) {
  return UniqueFd(::open(path.c_str(), open_flags(flags), static_cast<mode_t>(mode)));
}

UniqueFd open_at(int dir, const std::string& name, unsigned flags, unsigned mode) {
  return UniqueFd(::openat(dir, name.c_str(), open_flags(flags), static_cast<mode_t>(mode)));
}

// F_DUPFD_CLOEXEC with 0 takes the lowest free number and marks the copy close-on-exec in the same
// call.
UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

std::string error_text(int code) { return std::generic_category().message(code); }

// release() passes the number to ::close, so the UniqueFd does not close it a second time.
int close(UniqueFd fd) { return ::close(fd.release()) == 0 ? 0 : errno; }

std::optional<FileStatus> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_status(st);
}

std::optional<FileStatus> status_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_status(st);
}

// Reads the file system's magic number with fstatfs. An unlisted type or a failed call counts as
// not keeping fine times.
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

// Reads the coarse clock, which advances once per kernel tick, so two reads within one tick give
// the same value.
std::optional<std::pair<std::int64_t, std::int64_t>> coarse_clock_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{now.tv_sec, now.tv_nsec};
}

bool make_dir(const std::filesystem::path& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool make_dir_at(int dir, const std::string& name, unsigned mode) {
  return ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool remove_at(int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), 0) == 0; }

bool rename_at(int dir, const std::string& from, const std::string& to) {
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool change_permissions(int fd, std::uint32_t permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions)) == 0;
}

bool rewind(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

std::int64_t read_some(int fd, std::span<char> into) { return ::read(fd, into.data(), into.size()); }

std::int64_t read_at(int fd, std::span<char> into, std::uint64_t offset) {
  return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
}

std::uint32_t effective_user() { return static_cast<std::uint32_t>(::geteuid()); }

int process_id() { return static_cast<int>(::getpid()); }

// Uses a fixed 4096-byte buffer. Any of these answers nothing: a failed lookup, no entry for the
// user (found stays null), or an entry with no home folder.
std::optional<std::filesystem::path> home_in_user_database() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// job is passed to the new thread by address. The thread is joined before returning, so the
// reference stays valid for the whole run. The const_cast only fits pthread_create's void*
// parameter.
int run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  // The thread never started, so nothing is joined and the pthread error code is answered.
  if (rc != 0) return rc;
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace tessary::posix
