#include "src/bridge/bridge_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "src/base/unique_fd.hpp"

namespace tessary {

namespace {

// mkdir -p with every folder made private. Tries the folder itself first, so the usual case (it
// exists) costs one call.
void make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno != ENOENT) return;
  const auto parent = dir.parent_path();
  if (parent == dir) return;
  make_private_dirs(parent);
  ::mkdir(dir.c_str(), 0700);
}

constexpr std::size_t kDefaultLines = 200;
constexpr std::size_t kMaxLines = 2000;
constexpr std::size_t kReadBuffer = 64 * 1024;
// A slot that once held a very long line gives its memory back before it is reused.
constexpr std::size_t kSlotKeepCapacity = 64 * 1024;

// UTF-8 checked piece by piece: a sequence may be cut across two reads.
class Utf8Stream {
 public:
  bool feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
      if (need_ == 0) {
        // ASCII runs, eight bytes at a time.
        while (end - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if (word & 0x8080808080808080ull) break;
          p += 8;
        }
        if (p == end) break;
        const unsigned c = *p++;
        if (c < 0x80) continue;
        lo_ = 0x80;
        hi_ = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2;
          if (c == 0xE0)
            lo_ = 0xA0;  // overlong
          else if (c == 0xED)
            hi_ = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3;
          if (c == 0xF0)
            lo_ = 0x90;  // overlong
          else if (c == 0xF4)
            hi_ = 0x8F;  // past U+10FFFF
        } else {
          return false;
        }
      } else {
        const unsigned c = *p++;
        if (c < lo_ || c > hi_) return false;
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      }
    }
    return true;
  }
  // A sequence cut off by the end of the text is not UTF-8.
  bool complete() const { return need_ == 0; }

 private:
  unsigned need_ = 0;
  unsigned lo_ = 0x80;
  unsigned hi_ = 0xBF;
};

// The last `count` complete lines plus the one being read, in count + 1 reused slots.
class LineRing {
 public:
  explicit LineRing(std::size_t count) : count_(count), slots_(count == 0 ? 0 : count + 1) {}

  void append(std::string_view piece) {
    if (count_ == 0) return;
    slots_[next_].append(piece);
  }
  void end_line() {
    if (count_ == 0) return;
    std::string& line = slots_[next_];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lines_;
    next_ = (next_ + 1) % slots_.size();
    std::string& fresh = slots_[next_];
    if (fresh.capacity() > kSlotKeepCapacity)
      std::string().swap(fresh);
    else
      fresh.clear();
  }
  // Text after the last LF, when there is any, is the last line; its CR stays.
  std::vector<std::string> finish() && {
    if (count_ == 0) return {};
    if (!slots_[next_].empty()) {
      ++lines_;
      next_ = (next_ + 1) % slots_.size();
    }
    const std::size_t kept = std::min(lines_, count_);
    std::vector<std::string> out;
    out.reserve(kept);
    // The newest line sits just before next_; the oldest kept one `kept` slots before that.
    std::size_t i = (next_ + slots_.size() - kept) % slots_.size();
    for (std::size_t k = 0; k < kept; ++k, i = (i + 1) % slots_.size()) out.push_back(std::move(slots_[i]));
    return out;
  }

 private:
  std::size_t count_;
  std::vector<std::string> slots_;
  std::size_t next_ = 0;   // the slot of the line being read
  std::size_t lines_ = 0;  // complete lines seen
};

}  // namespace

std::filesystem::path logs_dir() {
  const char* home = std::getenv("HOME");
  std::filesystem::path dir = std::filesystem::path(home != nullptr ? home : ".") / ".tessary" / "logs";
  make_private_dirs(dir);
  return dir;
}

std::filesystem::path bridge_log_path(std::uint16_t port) {
  return logs_dir() / ("bridge-" + std::to_string(port) + ".log");
}

Result<std::vector<std::string>> tail_log_file(const std::filesystem::path& file, std::size_t count) {
  // Read only: the bridge child keeps appending while we read, and a line it is writing may come
  // back cut short.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err(std::strerror(errno));
  std::vector<char> buffer(kReadBuffer);
  Utf8Stream utf8;
  LineRing ring(count);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (!utf8.feed(chunk)) return err("stream did not contain valid UTF-8");
    for (;;) {
      const auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        ring.append(chunk);
        break;
      }
      ring.append(chunk.substr(0, lf));
      ring.end_line();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!utf8.complete()) return err("stream did not contain valid UTF-8");
  return std::move(ring).finish();
}

Outcome tail_bridge_log(App&, const CommandArgs& args) {
  const auto port = static_cast<std::uint16_t>(args.number(0));
  const auto lines = args.optional_number(1);
  const std::size_t count =
      lines ? static_cast<std::size_t>(std::min<std::uint64_t>(*lines, kMaxLines)) : kDefaultLines;

  struct stat st {};
  std::filesystem::path file = bridge_log_path(port);
  if (::stat(file.c_str(), &st) != 0) {
    file = logs_dir() / "bridge.log";
    if (::stat(file.c_str(), &st) != 0) return json::array();
  }
  auto tail = tail_log_file(file, count);
  if (!tail) return err("Cannot read Bridge log: " + tail.error());
  return json(std::move(*tail));
}

}  // namespace tessary
