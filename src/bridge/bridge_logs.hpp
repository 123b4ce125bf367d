#pragma once
// The bridge children's log files: one per port in the launcher's private log folder, and the
// command that shows a log's last lines.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

// HOME (taken as the bytes the system holds, "." when unset), then .tessary/logs. Every call
// creates the folder and any missing parents with mode 0700; a failure to create is ignored, the
// path is returned all the same and the failure shows later when a log is opened.
std::filesystem::path logs_dir();

// logs_dir() / "bridge-<port>.log".
std::filesystem::path bridge_log_path(std::uint16_t port);

// What one tail reads and shows: only the log's last kTailBytes, so a call takes moments however
// large the log has grown, and each line at most kMaxLineBytes, marked where text was left out.
inline constexpr std::size_t kTailBytes = 1024 * 1024;
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineCutAfter = " \u2026 [line cut]";
inline constexpr std::string_view kLineCutBefore = "[line cut] \u2026 ";

// The last `count` lines of a UTF-8 log, from its last kTailBytes (and the byte before them). Only
// a regular file is read: a FIFO, a device or a folder in its place fails at once. The bytes read
// must be valid UTF-8 (a character cut by the tail's start is left out). A line ends at LF, and
// one CR directly before it goes too; any other CR stays. Text after the last LF is a line only
// when not empty. A line longer than kMaxLineBytes keeps its start, then kLineCutAfter; the
// oldest line, when it began before the bytes read, starts with kLineCutBefore and keeps at most
// its last kMaxLineBytes. The error is the cause alone: the system's text, "not a regular file"
// or "stream did not contain valid UTF-8".
Result<std::vector<std::string>> tail_log_file(const std::filesystem::path& file, std::size_t count);

// Command tail_bridge_log {port, lines?}: the last lines (200 by default, at most 2000) of the
// port's log, or of bridge.log when the port has none; no log at all is an empty array.
struct TailBridgeLogArgs {
  std::uint16_t port = 0;
  std::optional<std::uint64_t> lines;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::U16>("port", &TailBridgeLogArgs::port),
                      optional_arg<ArgKind::Count>("lines", &TailBridgeLogArgs::lines)};
  }
};
Outcome tail_bridge_log(App& app, const TailBridgeLogArgs& args);

}  // namespace tessary
