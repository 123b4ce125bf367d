#include "src/bridge/bridge_logs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/regular_file.hpp"
#include "src/base/env.hpp"
#include "src/base/posix/files.hpp"

namespace tessary {

namespace {

// mkdir -p with every folder made private. Tries the folder itself first, so the usual case (it
// exists) costs one call.
void make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (auto made = posix::make_dir(dir, 0700); made || made.error() != ENOENT) return;
  const auto parent = dir.parent_path();
  if (parent == dir) return;
  make_private_dirs(parent);
  (void)posix::make_dir(dir, 0700);
}

constexpr std::size_t kDefaultLines = 200;
constexpr std::size_t kMaxLines = 2000;

// UTF-8 checked piece by piece: a sequence may be cut across two pieces.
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

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One shown line, at most kMaxLineBytes of the log's bytes, cut at a character's edge. A line
// whose start lies before the bytes read keeps its end, the newest text of a line a child
// rewrites with CRs; any other keeps its start, where the time stamp and severity stand.
std::string shown_line(std::string_view line, bool start_unread) {
  if (!start_unread) {
    if (line.size() <= kMaxLineBytes) return std::string(line);
    std::size_t cut = kMaxLineBytes;
    while (cut > 0 && continuation(line[cut])) --cut;
    return std::string(line.substr(0, cut)) + std::string(kLineCutAfter);
  }
  std::size_t from = line.size() > kMaxLineBytes ? line.size() - kMaxLineBytes : 0;
  while (from < line.size() && continuation(line[from])) ++from;
  return std::string(kLineCutBefore) + std::string(line.substr(from));
}

// The last `count` lines of `text`, oldest first. A line ends at LF, and one CR directly before
// it goes too; text after the last LF is a line only when not empty, and keeps its CR.
std::vector<std::string> last_lines(std::string_view text, std::size_t count, bool first_start_unread) {
  std::vector<std::string> newest_first;
  if (count == 0 || text.empty()) return {};
  auto take = [&](std::size_t begin, std::size_t end, bool ended_by_lf) {
    std::string_view line = text.substr(begin, end - begin);
    if (ended_by_lf && line.ends_with('\r')) line.remove_suffix(1);
    newest_first.push_back(shown_line(line, begin == 0 && first_start_unread));
  };
  std::size_t end = text.size();
  const std::size_t last_lf = text.rfind('\n');
  if (last_lf == std::string_view::npos) {
    take(0, end, false);
  } else {
    if (last_lf + 1 < end) take(last_lf + 1, end, false);
    end = last_lf;
    while (newest_first.size() < count) {
      const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
      const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
      take(begin, end, true);
      if (lf == std::string_view::npos) break;
      end = lf;
    }
  }
  return {std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend())};
}

}  // namespace

std::filesystem::path logs_dir() {
  // The home folder as the system holds it, valid text or not.
  std::filesystem::path dir = std::filesystem::path(read_env_bytes("HOME").value_or(".")) / ".tessary" / "logs";
  make_private_dirs(dir);
  return dir;
}

std::filesystem::path bridge_log_path(std::uint16_t port) {
  return logs_dir() / ("bridge-" + std::to_string(port) + ".log");
}

Result<std::vector<std::string>> tail_log_file(const std::filesystem::path& file, std::size_t count) {
  // Read only, and never waiting: the bridge child keeps appending while we read, and a line it is
  // writing may come back cut short.
  auto opened = platform::open_regular_file(file);
  if (!opened) {
    const platform::ReadFileError failure = opened.error();
    if (failure.kind == platform::ReadFileError::Kind::NotRegular && failure.error == 0)
      return err("not a regular file");
    return err(std::strerror(failure.error));
  }
  // The byte before the tail too: a LF there means the tail starts with a whole line.
  const std::uint64_t size = opened->size;
  const std::uint64_t from = size > kTailBytes ? size - kTailBytes - 1 : 0;
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  const auto have = posix::read_all(opened->fd.get(), bytes, from);
  if (!have) return err(std::strerror(have.error()));
  bytes.resize(*have);  // shorter when the file was cut short meanwhile
  std::string_view text(bytes);
  bool start_unread = false;
  if (from > 0 && !text.empty()) {
    start_unread = text.front() != '\n';
    text.remove_prefix(1);
    // The rest of a character that began before the tail.
    for (int i = 0; start_unread && i < 3 && !text.empty() && continuation(text.front()); ++i) text.remove_prefix(1);
  }
  Utf8Stream utf8;
  if (!utf8.feed(text) || !utf8.complete()) return err("stream did not contain valid UTF-8");
  return last_lines(text, count, start_unread);
}

Outcome tail_bridge_log(App&, const TailBridgeLogArgs& args) {
  const std::uint16_t port = args.port;
  const auto& lines = args.lines;
  const std::size_t count =
      lines ? static_cast<std::size_t>(std::min<std::uint64_t>(*lines, kMaxLines)) : kDefaultLines;

  std::filesystem::path file = bridge_log_path(port);
  if (!posix::status_of(file)) {
    file = logs_dir() / "bridge.log";
    if (!posix::status_of(file)) return json::array();
  }
  auto tail = tail_log_file(file, count);
  if (!tail) return err("Cannot read Bridge log: " + tail.error());
  return json(std::move(*tail));
}

}  // namespace tessary
