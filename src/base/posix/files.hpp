#pragma once
// The operating system's door for files and folders: typed forms of the calls, each answering the
// errno value with its failure. Every descriptor they open is close-on-exec.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "src/base/posix/fd.hpp"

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

// `mode` is for files made by kCreate.
Result<UniqueFd> open(const std::filesystem::path& path, unsigned flags, unsigned mode = 0);
Result<UniqueFd> open_at(int dir, const std::string& name, unsigned flags, unsigned mode = 0);

// A new file of its own, readable and writable by its owner only, named `prefix` and six random
// characters: made exclusively, so nothing planted under the name is ever followed.
struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};
Result<TempFile> make_temp_file(const std::filesystem::path& folder, const std::string& prefix);

enum class FileType { Regular, Directory, Other };

// What stat tells of a file. Times are split into seconds and nanoseconds.
struct FileStatus {
  FileType type;
  std::uint32_t permissions;  // the mode's low 12 bits
  std::uint32_t owner;        // user id
  std::uint64_t device, inode, size;
  std::int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
};
Result<FileStatus> status_of(int fd);
Result<FileStatus> status_of(const std::filesystem::path& path);       // follows links
Result<FileStatus> link_status_of(const std::filesystem::path& path);  // a link itself

// Whether the file open on `fd` lies on a local file system that stamps its times from this
// machine's clock in nanoseconds (ext4, XFS, Btrfs, tmpfs, overlayfs). False also when it cannot
// be told.
bool keeps_fine_times(int fd);
// The coarse real-time clock file times are taken from, as {seconds, nanoseconds}.
Result<std::pair<std::int64_t, std::int64_t>> coarse_clock_now();

Status make_dir(const std::filesystem::path& path, unsigned mode);
Status make_dir_at(int dir, const std::string& name, unsigned mode);
// The name itself, never what a link names.
Status remove(const std::filesystem::path& path);
Status remove_at(int dir, const std::string& name);
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
Status rename_at(int dir, const std::string& from, const std::string& to);
Status change_permissions(int fd, std::uint32_t permissions);

// The names in a folder, but for "." and "..", in the order the folder lists them.
Result<std::vector<std::string>> folder_entries(const std::filesystem::path& folder);
// What a symbolic link holds.
Result<std::string> read_link(const std::filesystem::path& link);

}  // namespace tessary::posix
