#pragma once
// The core's one door to the operating system: thin, typed forms of the POSIX calls it makes, so
// no other core file names an OS header. Calls that can fail leave errno telling why, as the
// calls they wrap do; every descriptor they open is close-on-exec.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "src/base/unique_fd.hpp"

namespace tessary::posix {

// How open and open_at open: one access mode, then any of the rest.
enum OpenFlag : unsigned {
  kReadOnly = 1u << 0,
  kWriteOnly = 1u << 1,
  kReadWrite = 1u << 2,
  kCreate = 1u << 3,
  kTruncate = 1u << 4,
  kExclusive = 1u << 5,
  kAppend = 1u << 6,
  kNoFollow = 1u << 7,     // a link in the last place fails (ELOOP)
  kDirectory = 1u << 8,    // anything but a folder fails (ENOTDIR)
  kNonBlocking = 1u << 9,  // opening a FIFO does not wait for the other end
  kPathOnly = 1u << 10,    // names the file without opening it for reading or writing
};

// Not open: errno tells why. `mode` is for files made by kCreate.
UniqueFd open(const std::filesystem::path& path, unsigned flags, unsigned mode = 0);
UniqueFd open_at(int dir, const std::string& name, unsigned flags, unsigned mode = 0);
// A second descriptor of the same open file; not open on failure.
UniqueFd duplicate(int fd);
// Closes the descriptor and answers 0 or the errno of a failed close: some file systems report a
// failed write only here.
int close(UniqueFd fd);

enum class FileType { Regular, Directory, Other };

// What stat tells of a file. Times are split into seconds and nanoseconds.
struct FileStatus {
  FileType type;
  std::uint32_t permissions;  // the mode's low 12 bits
  std::uint32_t owner;        // user id
  std::uint64_t device, inode, size;
  std::int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
};
// Nothing when the call fails; errno tells why.
std::optional<FileStatus> status_of(int fd);
std::optional<FileStatus> status_of(const std::filesystem::path& path);  // follows links

// Whether the file open on `fd` lies on a local file system that stamps its times from this
// machine's clock in nanoseconds (ext4, XFS, Btrfs, tmpfs, overlayfs). False also when it cannot
// be told.
bool keeps_fine_times(int fd);
// The coarse real-time clock file times are taken from, as {seconds, nanoseconds}.
std::optional<std::pair<std::int64_t, std::int64_t>> coarse_clock_now();

// False on failure; errno tells why.
bool make_dir(const std::filesystem::path& path, unsigned mode);
bool make_dir_at(int dir, const std::string& name, unsigned mode);
bool remove_at(int dir, const std::string& name);  // the name itself, never what a link names
bool rename_at(int dir, const std::string& from, const std::string& to);
bool change_permissions(int fd, std::uint32_t permissions);
bool rewind(int fd);

// Bytes read, 0 at the end, -1 on failure (errno tells why, EINTR included).
std::int64_t read_some(int fd, std::span<char> into);
std::int64_t read_at(int fd, std::span<char> into, std::uint64_t offset);

std::uint32_t effective_user();
int process_id();
// The effective user's home folder in the password database.
std::optional<std::filesystem::path> home_in_user_database();

// An errno value in words, as a person reads it ("No such file or directory").
std::string error_text(int code);

// Runs `job` on a thread of its own with a stack of `stack_bytes` and waits for it; 0, or the
// error that kept the thread from starting.
int run_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace tessary::posix
