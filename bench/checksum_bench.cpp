// Installer checksum throughput and memory. Prints figures; not a test.
//   checksum_bench [FOLDER]   (default: TMPDIR, else /tmp; needs about 1.1 GiB free there)
//
// Throughput: verify_file_checksum beside coreutils' sha256sum on the same 1 GiB file of
// pseudo-random bytes, both reading it from the page cache, alternating, best of five each.
// Memory: the peak resident size while verifying files of growing size, reset between them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "peak_memory.hpp"
#include "platform/process.hpp"
#include "src/install/file_digest.hpp"
#include "src/install/installers.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "checksum_bench: %s\n", why.c_str());
  std::exit(1);
}

void write_random_file(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(kMiB / 8);
  for (std::uint64_t done = 0; done < bytes; done += kMiB) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), kMiB);
  }
  if (!out.flush()) fail("cannot write " + file.string());
}

// sha256sum's digest of `file`, and the seconds it took from start to end.
std::pair<std::string, double> run_sha256sum(const fs::path& file) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  const auto start = Clock::now();
  auto child = tessary::platform::spawn_process("/usr/bin/sha256sum", {.args = {file.string()}, .stdout_fd = out[1]});
  close(out[1]);
  if (!child.ok()) fail("cannot start sha256sum: " + child.error().text);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  child->wait_for_end(std::nullopt);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(out[0]);
  if (text.size() < 64) fail("sha256sum printed no digest");
  return {text.substr(0, 64), seconds};
}

double time_verify(const fs::path& file, const std::string& digest) {
  const auto start = Clock::now();
  if (auto checked = tessary::verify_file_checksum(file.string(), digest); !checked.ok()) fail(checked.error());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
  const fs::path work = base / ("tessary-checksum-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path big = work / "installer-1GiB.bin";

  std::printf("writing 1 GiB of pseudo-random bytes to %s\n", big.c_str());
  write_random_file(big, 1024 * kMiB);
  auto [digest, warmup] = run_sha256sum(big);  // also brings the file into the page cache
  (void)warmup;

  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 5; ++round) {
    theirs = std::min(theirs, run_sha256sum(big).second);
    ours = std::min(ours, time_verify(big, digest));
  }
  const double gib = 1024.0 * kMiB / 1e6;  // in MB
  std::printf("\nSHA-256 of the same 1 GiB file, best of 5 (page cache warm)\n");
  std::printf("%-34s %10s %10s\n", "", "seconds", "MB/s");
  std::printf("%-34s %10.3f %10.0f\n", "verify_file_checksum (8 KiB reads)", ours, gib / ours);
  std::printf("%-34s %10.3f %10.0f\n", "sha256sum (coreutils)", theirs, gib / theirs);
  std::printf("ratio verify_file_checksum / sha256sum throughput: %.2f (goal >= 0.95)\n", theirs / ours);

  std::printf("\nPeak resident size while verifying (reset before each)\n");
  std::printf("%10s %14s\n", "file", "peak RSS KiB");
  for (std::uint64_t mib : {16, 128, 1024}) {
    const fs::path file = work / ("installer-" + std::to_string(mib) + "MiB.bin");
    if (mib == 1024) {
      fs::rename(big, file);
    } else {
      write_random_file(file, mib * kMiB);
    }
    auto expected = tessary::sha256_of_file(file);
    if (!expected.ok()) fail(expected.error());
    reset_peak_rss();
    time_verify(file, expected->sha256);
    std::printf("%7llu MiB %14ld\n", static_cast<unsigned long long>(mib), peak_rss_kib());
  }
  fs::remove_all(work);
  return 0;
}
