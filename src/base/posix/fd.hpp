#pragma once
// The operating system's one door (with files.hpp and system.hpp): the launcher names no OS header
// and reads no errno outside src/base/posix/. A call that can fail answers the errno value with
// its failure, so nothing reads errno after the call. Interrupted calls are retried here, and only
// here: read_all and write_all own that loop.
//
// This header: the errors, an owned descriptor, and reading and writing through one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "src/base/result.hpp"

namespace tessary {

// A file descriptor owned by one object and closed with it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it (and sees close's own error).
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace tessary

namespace tessary::posix {

// Why a call failed: the errno value it set (ENOENT, EACCES, ...).
using Errno = int;
template <class T>
using Result = tessary::Result<T, Errno>;
using Status = tessary::Status<Errno>;

// An errno value in words, as a person reads it ("No such file or directory").
std::string error_text(Errno code);

// Closes the descriptor; some file systems report a failed write only here.
Status close(UniqueFd fd);
// A second descriptor of the same open file, numbered `lowest` or above.
Result<UniqueFd> duplicate(int fd, int lowest = 0);

// Reads until `into` is full or the file ends, from the current position or, with `offset`, from
// there without moving it: the bytes read, fewer than asked only at the end of the file.
// Interrupted and short reads are retried.
Result<std::size_t> read_all(int fd, std::span<char> into, std::optional<std::uint64_t> offset = std::nullopt);
// Writes all of `data`, repeating short and interrupted writes.
Status write_all(int fd, std::string_view data);

Status rewind(int fd);
// Flushes the file's data (or a folder's names) to the disk.
Status sync(int fd);

// Waits until `fd` can be read (a pidfd: its process has ended), at most `timeout` (none: for as
// long as it takes). True when it can; false when the time ran out. A signal does not cut the wait
// short.
Result<bool> wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout);

}  // namespace tessary::posix
