// Settings writes against the page's store file: how long the main thread is held by one write,
// and the size of the file, with the release-notes cache as it was kept before (a copy of every
// release's notes per product, 8 MiB of notes in one manifest) and as it is kept now (each release
// once, its notes cut). Prints figures; not a test.
//   kv_store_bench [FOLDER]   (default: TMPDIR, else /tmp)
//
// Before, a save was written by the page operation itself, on the main thread: the whole store
// dumped, written and flushed to disk. Now the main thread only takes the change and hands the
// save to the stores' writer thread; the writer's time is shown beside it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/kv_store.hpp"
#include "src/base/json.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessary::dump_json;
using tessary::ordered_json;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kWrites = 15;
const char* const kProducts[] = {"velmo", "kesta", "ardel", "sibbe"};
constexpr const char* kStore = "tessary-layout.json";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kv_store_bench: %s\n", why.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string release_notes(std::size_t bytes) {
  std::string notes = "# 0.3.0\n";
  while (notes.size() < bytes) notes += "- a change worth a line, with \"quotes\"\n";
  notes.resize(bytes);
  return notes;
}

ordered_json note(const std::string& notes) {
  return {{"version", "0.3.0"}, {"publishedAt", "2026-03-01T00:00:00Z"}, {"notes", notes}};
}

// The cache as it was: each product's entry with its own copy of the shared release.
std::string cache_before(const std::string& notes) {
  ordered_json feed = ordered_json::object();
  for (const char* product : kProducts) feed[product] = {{"latest", note(notes)}, {"history", ordered_json::array()}};
  return dump_json(feed);
}

// The cache as it is now: the release once, its notes cut to 32 Ki characters.
std::string cache_now(const std::string& notes) {
  ordered_json products = ordered_json::object();
  for (const char* product : kProducts) products[product] = {{"latest", 0}, {"history", ordered_json::array()}};
  const std::string cut = notes.substr(0, 32 * 1024 - 3) + "\xe2\x80\xa6";
  return dump_json(ordered_json{{"releases", ordered_json::array({note(cut)})}, {"products", products}});
}

ordered_json settings_with(const std::string& cache) {
  return {{"tessary:launcher:first-visit-seen", "1"},
          {"launcher:update:cadence", "launch"},
          {"tessary:launcher:notifications", "true"},
          {"launcher:whatsnew:cache", cache}};
}

const char* cadence(int i) { return i % 2 == 0 ? "daily" : "hourly"; }

// Before: the page operation wrote the file itself.
void measure_before(const fs::path& folder, const std::string& cache) {
  ordered_json store = settings_with(cache);
  const fs::path file = folder / "before.json";
  std::vector<double> main_ms;
  for (int i = 0; i < kWrites; ++i) {
    const auto start = Clock::now();
    store["launcher:update:cadence"] = cadence(i);
    if (!tessary::platform::write_file_atomically(file, dump_json(store, 2))) fail("cannot write " + file.string());
    main_ms.push_back(ms_since(start));
  }
  std::printf("%-34s %12ju %18.2f %14s\n", "before: a copy per product",
              static_cast<std::uintmax_t>(fs::file_size(file)), median(main_ms), "-");
}

// Now: the main thread takes the change and hands the save on.
void measure_now(const fs::path& folder, const char* label, const std::string& cache) {
  const fs::path dir = folder / "now";
  fs::remove_all(dir);
  tessary::platform::KvStoreFiles stores(dir);
  const ordered_json settings = settings_with(cache);
  for (const auto& item : settings.items())
    if (!stores.set(kStore, item.key(), item.value())) fail("the store refused " + item.key());
  if (!stores.save(kStore)) fail("cannot write the store");

  std::vector<double> main_ms, writer_ms;
  std::mutex mutex;
  std::condition_variable saved;
  for (int i = 0; i < kWrites; ++i) {
    bool done = false;
    double written_after = 0;
    const auto start = Clock::now();
    if (!stores.set(kStore, "launcher:update:cadence", cadence(i))) fail("the store refused the cadence");
    stores.save_later(kStore, [&](tessary::Status<> result) {
      if (!result) fail(result.error());
      std::lock_guard lock(mutex);
      written_after = ms_since(start);
      done = true;
      saved.notify_one();
    });
    main_ms.push_back(ms_since(start));
    std::unique_lock lock(mutex);
    saved.wait(lock, [&] { return done; });
    writer_ms.push_back(written_after);
  }
  std::printf("%-34s %12ju %18.3f %14.2f\n", label, static_cast<std::uintmax_t>(fs::file_size(dir / kStore)),
              median(main_ms), median(writer_ms));
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
  const fs::path work = base / ("tessary-kv-store-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  const std::string notes = release_notes(8 * kMiB);
  std::printf("One settings write (the cadence) with 8 MiB of notes in one release of the four products;\n");
  std::printf("median of %d writes, each flushed to disk\n", kWrites);
  std::printf("%-34s %12s %18s %14s\n", "cache", "store bytes", "main thread ms", "written ms");
  measure_before(work, cache_before(notes));
  measure_now(work, "now: the release once, notes cut", cache_now(notes));
  // The largest store the launcher keeps: what any mix of settings may reach.
  measure_now(work, "now: a store at its limit",
              std::string(tessary::platform::KvStoreFiles::kMaxFileBytes - 4096, 'x'));
  fs::remove_all(work);
  return 0;
}
