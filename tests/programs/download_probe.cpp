// Runs one download_artifact call through the command table, for tests that give it a folder of
// their own making (a small, read-only or no-exec file system in a private mount namespace).
//   download_probe URL EXPECTED_SIZE FILENAME
// Prints one JSON line: {"ok", "payload", "events", "files"}, the files being what the download
// folder holds afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/download_harness.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  tessary::testing::DownloadHarness harness;
  const auto answer =
      harness.call("download_artifact",
                   {{"url", argv[1]}, {"expectedSize", std::strtoull(argv[2], nullptr, 10)}, {"filename", argv[3]}});

  tessary::json files = tessary::json::array();
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache == nullptr) _exit(2);
  const auto folder = std::filesystem::path(cache) / "orvane.launcher" / "downloads";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    files.push_back(entry.path().filename().string());

  const tessary::json report = {
      {"ok", answer.ok}, {"payload", answer.payload}, {"events", harness.events.size()}, {"files", files}};
  std::printf("%s\n", report.dump().c_str());
  // The answer can arrive before the download's task has ended on a worker thread: end as the
  // launcher does, without exit-time cleanup (OpenSSL's among it) running under it. _exit, not
  // _Exit: the thread sanitizer still sets the exit status of a run that found a race.
  std::fflush(nullptr);
  _exit(0);
}
