// Download throughput and memory: download_artifact's whole path (command table, HTTP client, file
// writes, progress events delivered on a GLib main loop as in the launcher) against the curl
// command line on the same file from the same loopback HTTPS server, the peak memory of downloads
// of two sizes, and that of fetch_text on bodies up to its limit and on an endless one. Prints
// figures; not a test.
//   download_bench [GIB]          throughput on a GIB-sized file (default 1), then memory
//   download_bench --one URL SIZE one download in this process; prints its peak memory (KiB)
//   download_bench --fetch URL    one fetch_text in this process; prints its peak memory (KiB)
// Needs a build whose product domain reaches loopback (-DTESSARY_PRODUCT_DOMAIN=tessary.localhost).
// Both downloads land under $TMPDIR; TMPDIR=/dev/shm keeps the disk out of the figures.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/linux/main_thread.hpp"
#include "peak_memory.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "support/fault_server.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

fs::path sparse_file(const fs::path& dir, std::uint64_t size) {
  const auto path = dir / ("source-" + std::to_string(size));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror("source file");
    std::exit(1);
  }
  close(fd);
  return path;
}

std::string file_url(const testing::FaultServer& server, const fs::path& file) {
  return server.https_url("/file?path=" + file.string());
}

// The launcher's command table with the launcher's own main thread on this thread's GLib loop.
class Launcher {
 public:
  Launcher() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
    app.listen("install-progress", [this](const json&) { ++events; });
  }

  // One command call, answered on this thread's main loop as the launcher's are.
  struct Answer {
    bool ok;
    std::string payload;
    double seconds;
  };
  Answer call(const std::string& name, json args) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    events = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Answer answer{false, {}, 0};
    InvokeCall invoke{name, std::move(args), Responder(main, [&, loop](bool ok, std::string payload) {
                        answer.ok = ok;
                        answer.payload = std::move(payload);
                        g_main_loop_quit(loop);
                      })};
    const auto start = Clock::now();
    invoke_handler(app, invoke);
    g_main_loop_run(loop);
    answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_main_loop_unref(loop);
    return answer;
  }

  // Seconds for one download through the command, or a negative number when it failed.
  double download(const std::string& url, std::uint64_t size) {
    const auto answer = call("download_artifact", {{"url", url}, {"expectedSize", size}, {"filename", "bench.bin"}});
    if (!answer.ok) {
      std::fprintf(stderr, "download_artifact: %s\n", answer.payload.c_str());
      return -1;
    }
    fs::remove(json::parse(answer.payload).get<std::string>());
    return answer.seconds;
  }

  // install-progress events delivered by the last download: one per chunk written.
  std::uint64_t events = 0;

 private:
  desktop::GlibMainThread main;
  App app;
};

double curl(const std::string& url, const fs::path& out) {
  const auto ca = (testing::test_pki_dir() / "ca.pem").string();
  const auto start = Clock::now();
  const auto run =
      testing::run_tool({"/usr/bin/curl", "-s", "-S", "-f", "--noproxy", "*", "--cacert", ca, "-o", out.string(), url});
  const std::chrono::duration<double> took = Clock::now() - start;
  fs::remove(out);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "curl: %s\n", run.err.c_str());
    return -1;
  }
  return took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int one(const std::string& url, std::uint64_t size) {
  Launcher launcher;
  if (launcher.download(url, size) < 0) return 1;
  std::printf("%ld\n", peak_rss_kib());
  return 0;
}

// Prints the peak memory and how the fetch ended: "ok <text length>" or the error text.
int fetch(const std::string& url) {
  Launcher launcher;
  const auto answer = launcher.call("fetch_text", {{"url", url}});
  const std::string outcome =
      answer.ok ? "ok " + std::to_string(json::parse(answer.payload).get_ref<const std::string&>().size())
                : answer.payload;
  std::printf("%ld %s\n", peak_rss_kib(), outcome.c_str());
  return 0;
}

// Runs this program again with `args`, for a peak of its own; its output, or none when it failed.
std::optional<std::string> fresh_process(const char* self, std::vector<std::string> args) {
  args.insert(args.begin(), self);
  const auto run = testing::run_tool(args);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "%s", run.err.c_str());
    return std::nullopt;
  }
  return run.out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing::product_domain_is_loopback()) {
    std::fprintf(stderr,
                 "the product domain %s does not reach loopback; use a build configured with "
                 "-DTESSARY_PRODUCT_DOMAIN=tessary.localhost\n",
                 TESSARY_PRODUCT_DOMAIN);
    return 2;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--one") return one(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 3 && std::string_view(argv[1]) == "--fetch") return fetch(argv[2]);
  const std::uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const std::uint64_t size = gib * 1024 * kMiB;

  testing::FaultServer server;
  testing::TempDir work;
  // The launcher's download folder lives in the cache folder: put it beside curl's file.
  setenv("XDG_CACHE_HOME", work.path().c_str(), 1);
  const auto source = sparse_file(work.path(), size);
  const auto url = file_url(server, source);

  // Alternating runs, so both see the same page cache and machine load.
  constexpr int kRuns = 5;
  Launcher launcher;
  std::vector<double> ours_s, curl_s;
  for (int i = 0; i < kRuns; ++i) {
    ours_s.push_back(launcher.download(url, size));
    curl_s.push_back(curl(url, work / "curl.bin"));
    if (ours_s.back() < 0 || curl_s.back() < 0) return 1;
  }
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("throughput, %llu MiB over loopback HTTPS, median of %d runs\n",
              static_cast<unsigned long long>(size / kMiB), kRuns);
  for (int i = 0; i < kRuns; ++i)
    std::printf("  run %d: download_artifact %8.1f MB/s   curl %8.1f MB/s\n", i + 1, mb / ours_s[i], mb / curl_s[i]);
  const double ours_rate = mb / median(ours_s), curl_rate = mb / median(curl_s);
  std::printf("  %llu install-progress events per download, %.1f KiB per chunk\n",
              static_cast<unsigned long long>(launcher.events),
              static_cast<double>(size) / 1024 / static_cast<double>(std::max<std::uint64_t>(launcher.events, 1)));
  std::printf(
      "  download_artifact %8.1f MB/s\n  curl -o           %8.1f MB/s\n  ratio             %8.3f (goal >= 0.95)\n",
      ours_rate, curl_rate, ours_rate / curl_rate);

  // Peak memory: each size in a fresh process, so one peak does not hide the other.
  std::printf("peak memory (VmHWM) of one download in a fresh process\n");
  for (const std::uint64_t mib : {std::uint64_t{256}, std::uint64_t{1024}}) {
    const auto file = sparse_file(work.path(), mib * kMiB);
    const auto out = fresh_process(argv[0], {"--one", file_url(server, file), std::to_string(mib * kMiB)});
    if (!out) return 1;
    std::printf("  %5llu MiB: %6ld KiB\n", static_cast<unsigned long long>(mib),
                std::strtol(out->c_str(), nullptr, 10));
    fs::remove(file);
  }

  // fetch_text keeps its body in memory up to its 16 MiB limit: the peak grows with the body up to
  // there and no further, however much the server sends.
  std::printf("peak memory (VmHWM) of one fetch_text in a fresh process\n");
  const auto text_file = [&](std::uint64_t size) {
    const auto path = work / ("text-" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << std::string(size, 'a');
    return file_url(server, path);
  };
  const std::pair<std::string, std::string> bodies[] = {
      {"1 KiB", text_file(1024)},
      {"16 MiB (the limit)", text_file(16 * kMiB)},
      {"endless", server.https_url("/endless")},
  };
  for (const auto& [what, url] : bodies) {
    const auto out = fresh_process(argv[0], {"--fetch", url});
    if (!out) return 1;
    char* rest = nullptr;
    const long kib = std::strtol(out->c_str(), &rest, 10);
    std::printf("  %-20s %7ld KiB  %s", what.c_str(), kib, rest);
  }
  return 0;
}
