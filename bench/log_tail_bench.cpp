// Bridge log tail: time and memory to take the last 200 lines of a large log, on the main thread.
// Prints figures; not a test.
//   log_tail_bench [FOLDER]   (default: TMPDIR, else /tmp; needs about 1.6 GiB free there)
//
// The logs are real text (time-stamped lines with severity words, of varying length), written
// in full so no part is a hole, and one log that is a single 512 MiB line of progress a child
// rewrote with carriage returns. A tail reads only the log's last MiB, so neither time nor peak
// resident size should grow with the file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "peak_memory.hpp"
#include "src/bridge/bridge_logs.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "log_tail_bench: %s\n", why.c_str());
  std::exit(1);
}

void write_log(const fs::path& file, std::uint64_t bytes) {
  static const char* const kLevels[] = {"info", "warn", "fail", "dbug"};
  static const char* const kWords[] = {
      "request",    "GET /api/health", "completed",      "in", "ms",    "bridge", "registry", "Ω",
      "connection", "accepted",        "from 127.0.0.1", "→",  "queue", "flushed"};
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(7);
  std::string block;
  std::uint64_t written = 0;
  unsigned long long line_no = 0;
  while (written < bytes) {
    block.clear();
    while (block.size() < kMiB) {
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "2025-03-01T12:%02llu:%02llu.%03lluZ ", (line_no / 60000) % 60,
                    (line_no / 1000) % 60, line_no % 1000);
      block += stamp;
      block += kLevels[random() % 4];
      block += ": ";
      for (int w = 0, n = 3 + static_cast<int>(random() % 14); w < n; ++w) {
        block += kWords[random() % std::size(kWords)];
        block += ' ';
      }
      block += std::to_string(line_no++);
      block += (line_no % 3 == 0) ? "\r\n" : "\n";
    }
    // Whole lines only: a cut could split a character.
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  if (!out.flush()) fail("cannot write " + file.string());
}

// One line without end: what a child printing progress with CRs leaves.
void write_progress_line(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::string block;
  std::uint64_t written = 0;
  for (unsigned long long step = 0; written < bytes;) {
    block.clear();
    while (block.size() < kMiB) block += "copying " + std::to_string(step++ % 100000) + "%\r";
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  if (!out.flush()) fail("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
  const fs::path work = base / ("tessary-log-tail-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::printf("Last 200 lines of a bridge log, best of 3 (page cache warm); peak RSS reset before each\n");
  std::printf("%16s %12s %14s %8s %14s\n", "log", "milliseconds", "peak RSS KiB", "lines", "longest line");
  struct Log {
    std::uint64_t mib;
    bool one_line;
  };
  for (const Log log : {Log{64, false}, Log{1024, false}, Log{512, true}}) {
    const std::uint64_t mib = log.mib;
    const fs::path file = work / ("bridge-" + std::to_string(mib) + "MiB.log");
    if (log.one_line)
      write_progress_line(file, mib * kMiB);
    else
      write_log(file, mib * kMiB);
    if (!tessary::tail_log_file(file, 200).ok()) fail("tail failed on " + file.string());  // warms the cache
    double best = 1e9;
    long peak = 0;
    std::size_t lines = 0;
    std::size_t longest = 0;
    for (int round = 0; round < 3; ++round) {
      reset_peak_rss();
      const auto start = Clock::now();
      auto tail = tessary::tail_log_file(file, 200);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!tail.ok()) fail(tail.error());
      best = std::min(best, seconds);
      peak = std::max(peak, peak_rss_kib());
      lines = tail->size();
      for (const auto& line : *tail) longest = std::max(longest, line.size());
    }
    std::printf("%6llu MiB %-5s %12.2f %14ld %8zu %14zu\n", static_cast<unsigned long long>(mib),
                log.one_line ? "line" : "lines", best * 1000, peak, lines, longest);
    fs::remove(file);
  }
  fs::remove_all(work);
  return 0;
}
