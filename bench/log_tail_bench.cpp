// Bridge log tail: time and memory to take the last 200 lines of a large log. Prints figures;
// not a test.
//   log_tail_bench [FOLDER]   (default: TMPDIR, else /tmp; needs about 1.1 GiB free there)
//
// The logs are real text (time-stamped lines with severity words, of varying length), written
// in full so no part is a hole. Each tail reads the whole file (UTF-8 is checked throughout), so
// time grows with the file while the peak resident size should not.
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
  const fs::path work = base / ("tessary-log-tail-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::printf("Last 200 lines of a bridge log, best of 3 (page cache warm); peak RSS reset before each\n");
  std::printf("%10s %10s %10s %14s %8s\n", "log", "seconds", "MB/s", "peak RSS KiB", "lines");
  for (std::uint64_t mib : {64, 1024}) {
    const fs::path file = work / ("bridge-" + std::to_string(mib) + "MiB.log");
    write_log(file, mib * kMiB);
    if (!tessary::tail_log_file(file, 200).ok()) fail("tail failed on " + file.string());  // warms the cache
    double best = 1e9;
    long peak = 0;
    std::size_t lines = 0;
    for (int round = 0; round < 3; ++round) {
      reset_peak_rss();
      const auto start = Clock::now();
      auto tail = tessary::tail_log_file(file, 200);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!tail.ok()) fail(tail.error());
      best = std::min(best, seconds);
      peak = std::max(peak, peak_rss_kib());
      lines = tail->size();
    }
    std::printf("%6llu MiB %10.3f %10.0f %14ld %8zu\n", static_cast<unsigned long long>(mib), best,
                mib * kMiB / 1e6 / best, peak, lines);
    fs::remove(file);
  }
  fs::remove_all(work);
  return 0;
}
