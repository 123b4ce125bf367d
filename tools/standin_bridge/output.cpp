#include "tools/standin_bridge/output.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace standin {

namespace {

std::string format_utc(const char* format, bool millis, long offset_seconds = 0) {
  // The offset is added before the conversion, so an offset of 30 gives the time half a minute
  // from now, carried across minute and day boundaries by gmtime_r.
  const auto now = std::chrono::system_clock::now() + std::chrono::seconds(offset_seconds);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  size_t n = std::strftime(text, sizeof text, format, &utc);
  if (millis) {
    // Milliseconds within the current second, taken from the same instant: at 10:00:00.123 this
    // gives 123, printed as ".123", and n then points past them so that "Z" follows directly.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms)));
  }
  std::snprintf(text + n, sizeof text - n, "Z");
  return text;
}

}  // namespace

std::string utc_time_stamp() { return format_utc("%Y-%m-%dT%H:%M:%S", true); }
std::string utc_now_seconds(long offset_seconds) { return format_utc("%Y-%m-%dT%H:%M:%S", false, offset_seconds); }

// One write per line: with O_APPEND the lines of several writers never interleave within a line.
void log(Severity severity, std::string_view text) {
  // Each word is five characters wide, so the text starts in the same column for every severity.
  const char* word = severity == Severity::Info ? "INFO " : severity == Severity::Warn ? "WARN " : "ERROR";
  const std::string line = utc_time_stamp() + " " + word + " " + std::string(text) + "\n";
  const int fd = severity == Severity::Info ? STDOUT_FILENO : STDERR_FILENO;
  std::string_view rest = line;
  while (!rest.empty()) {
    // A short write sends the rest in a further call. An error or a zero count drops the rest of
    // the line.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes 0x21 to 0x7E stay as they are. Space, control bytes, DEL and every byte above 0x7F
    // become %XX in upper-case hex, so a newline becomes %0A and a space becomes %20.
    if (c > 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace standin
