/*
 * Owns descriptors and runs the read, write and wait loops. Each failure comes back as Err holding
 * the errno value, so nothing reads errno after the call. read_all and write_all repeat short and
 * interrupted calls until the span is full or the data is all written. wait_readable repeats an
 * interrupted poll with the time that is left.
 */
#include "src/base/posix/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessary {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tessary

namespace tessary::posix {

std::string error_text(Errno code) { return std::generic_category().message(code); }

// The descriptor is released before closing, so the UniqueFd never closes it again.
Status close(UniqueFd fd) {
  // Not retried on EINTR: Linux has closed the descriptor by then, and its number may be reused.
  if (::close(fd.release()) != 0) return Err{errno};
  return ok_unit;
}

Result<UniqueFd> duplicate(int fd, int lowest) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
  if (!copy) return Err{errno};
  return copy;
}

// With offset, each pread starts at offset plus what was already read, and the file position stays
// put. Example: asking 100 bytes of a 60-byte file reads 60, then 0, and answers 60.
Result<std::size_t> read_all(int fd, std::span<char> into, std::optional<std::uint64_t> offset) {
  std::size_t have = 0;
  while (have < into.size()) {
    const auto rest = into.subspan(have);
    const ssize_t n = offset ? ::pread(fd, rest.data(), rest.size(), static_cast<off_t>(*offset + have))
                             : ::read(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_unit;
}

Status rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Err{errno};
  return ok_unit;
}

Status sync(int fd) {
  if (::fsync(fd) != 0) return Err{errno};
  return ok_unit;
}

// With no timeout, poll gets -1 and waits without limit. With one, each round recomputes the
// milliseconds left from a fixed deadline, rounded up and never below 0. A zero timeout polls
// once.
Result<bool> wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, wait_ms);
    // Any reported event makes n positive, so hang-up and error on fd also answer true.
    if (n > 0) return true;
    if (n == 0) return false;
    // Interrupted: wait again for what is left of the time.
    if (errno != EINTR) return Err{errno};
  }
}

}  // namespace tessary::posix
