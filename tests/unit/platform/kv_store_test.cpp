#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using tessary::testing::read_file;
using tessary::testing::TempDir;
using tessary::testing::write_file;

class KvStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir.path() / "data"; }
  std::vector<std::string> files_in_folder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
};

TEST_F(KvStoreTest, NamesThatAreNotBareFileNamesAreRefusedByEveryOperation) {
  const std::vector<std::string> refused = {
      "",
      "sub/store.json",
      "../store.json",
      "..",
      ".",
      ".hidden.json",
      "/tmp/store.json",
      "store.json/",
      std::string("store\0.json", 11),
  };
  write_file(dir / "store.json", "{\"outside\": true}");
  KvStoreFiles store(folder());
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(store.load(name).ok());
    EXPECT_FALSE(store.set(name, "k", "v").ok());
    EXPECT_FALSE(store.remove(name, "k").ok());
    EXPECT_FALSE(store.save(name).ok());
  }
  store.save_all();
  EXPECT_EQ(read_file(dir / "store.json"), "{\"outside\": true}");
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(KvStoreTest, MissingFileIsAnEmptyStoreAndSaveCreatesFolderAndFile) {
  KvStoreFiles store(folder());
  auto entries = store.load("tessary-layout.json");
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_EQ(*entries, ordered_json::object());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  ASSERT_TRUE(store.save("tessary-layout.json").ok());
  EXPECT_EQ(read_file(folder() / "tessary-layout.json"), "{}");
}

// A store under the longest name the folder takes saves, and leaves nothing else beside it.
TEST_F(KvStoreTest, TheLongestNameSaves) {
  const std::string name = std::string(250, 'k') + ".json";
  {
    KvStoreFiles store(folder());
    ASSERT_TRUE(store.set(name, "k", "v").ok());
    auto saved = store.save(name);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  EXPECT_EQ(read_file(folder() / name), "{\n  \"k\": \"v\"\n}");
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{name});
}

TEST_F(KvStoreTest, SavedFileIsIndentedByTwoBlanksAndKeepsKeyOrder) {
  {
    KvStoreFiles store(folder());
    ASSERT_TRUE(store.set("tessary-layout.json", "zeta", "last-alphabetically").ok());
    ASSERT_TRUE(store.set("tessary-layout.json", "alpha", ordered_json{{"b", 1}, {"a", true}}).ok());
    ASSERT_TRUE(store.set("tessary-layout.json", "mid", "gone soon").ok());
    ASSERT_TRUE(store.set("tessary-layout.json", "zeta", "replaced in place").ok());
    ASSERT_TRUE(store.remove("tessary-layout.json", "mid").ok());
    ASSERT_TRUE(store.remove("tessary-layout.json", "never-there").ok());
    // Text that is not UTF-8 must not stop the save.
    ASSERT_TRUE(store.set("tessary-layout.json", "bytes", std::string("a\xff")).ok());
    ASSERT_TRUE(store.save("tessary-layout.json").ok());
  }
  EXPECT_EQ(read_file(folder() / "tessary-layout.json"),
            "{\n"
            "  \"zeta\": \"replaced in place\",\n"
            "  \"alpha\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"bytes\": \"a\xef\xbf\xbd\"\n"
            "}");

  KvStoreFiles reopened(folder());
  auto entries = reopened.load("tessary-layout.json");
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::vector<std::string> keys;
  for (const auto& item : entries->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "bytes"}));
  EXPECT_EQ((*entries)["alpha"].dump(), R"({"b":1,"a":true})");
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{"tessary-layout.json"});
}

TEST_F(KvStoreTest, CorruptFileIsAnErrorAndIsNeverOverwritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"syntax error", "{\"token\": \"secret-value-123\", oops}"},
      {"empty file", ""},
      {"array", "[\"secret-value-123\"]"},
      {"string", "\"secret-value-123\""},
      {"invalid UTF-8", "{\"k\": \"secret-value-123\xff\"}"},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    write_file(folder() / "tessary-layout.json", text);
    KvStoreFiles store(folder());
    auto loaded = store.load("tessary-layout.json");
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().find("tessary-layout.json"), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().find("secret-value-123"), std::string::npos) << loaded.error();
    EXPECT_FALSE(store.set("tessary-layout.json", "k", "v").ok());
    EXPECT_FALSE(store.remove("tessary-layout.json", "token").ok());
    EXPECT_FALSE(store.save("tessary-layout.json").ok());
    store.save_all();
    EXPECT_EQ(read_file(folder() / "tessary-layout.json"), text);
  }
}

// Whatever stands under a store's name that is not a plain file is an error the page can read;
// nothing may hang, throw or end the launcher.
TEST_F(KvStoreTest, SomethingOtherThanAFileUnderTheNameIsAnError) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
      {"folder", [](const auto& p) { std::filesystem::create_directories(p / "inner"); }},
      {"FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link to a folder", [this](const auto& p) { std::filesystem::create_directory_symlink(dir.path(), p); }},
      // Root reads past permissions: a file whose every read fails stands in for an unreadable one.
      {"unreadable", [](const auto& p) { std::filesystem::create_symlink("/proc/self/mem", p); }},
  };
  for (const auto& [label, make] : cases) {
    SCOPED_TRACE(label);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    make(folder() / "odd.json");
    KvStoreFiles store(folder());
    auto loaded = store.load("odd.json");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "cannot read store odd.json");
    EXPECT_FALSE(store.set("odd.json", "k", "v").ok());
    store.save_all();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder() / "odd.json")));
  }
}

// Store files used to lie in the data folder itself, beside the web view's data; an existing
// user's file moves into the store folder once and keeps its entries.
TEST_F(KvStoreTest, AFileInTheEarlierFolderMovesInOnce) {
  const auto earlier = dir.path() / "earlier";
  write_file(earlier / "tessary-layout.json", "{\"layout\": \"wide\"}");
  write_file(earlier / "both.json", "{\"from\": \"earlier\"}");
  write_file(folder() / "both.json", "{\"from\": \"store folder\"}");
  std::filesystem::create_directories(earlier / "webview");
  {
    KvStoreFiles store(folder(), earlier);
    EXPECT_EQ(*store.load("tessary-layout.json"), (ordered_json{{"layout", "wide"}}));
    EXPECT_FALSE(std::filesystem::exists(earlier / "tessary-layout.json"));
    EXPECT_EQ(read_file(folder() / "tessary-layout.json"), "{\"layout\": \"wide\"}");
    // A file already in the store folder wins, and the earlier one is left alone.
    EXPECT_EQ(*store.load("both.json"), (ordered_json{{"from", "store folder"}}));
    EXPECT_TRUE(std::filesystem::exists(earlier / "both.json"));
    // The web view's folder is no store: an empty one by that name, and the folder stays.
    EXPECT_EQ(*store.load("webview"), ordered_json::object());
    EXPECT_TRUE(std::filesystem::is_directory(earlier / "webview"));
    ASSERT_TRUE(store.set("tessary-layout.json", "layout", "narrow").ok());
    store.save_all();
  }
  // A later start reads the moved file; nothing comes back from the earlier place.
  write_file(earlier / "tessary-layout.json", "{\"layout\": \"stale\"}");
  KvStoreFiles again(folder(), earlier);
  EXPECT_EQ(*again.load("tessary-layout.json"), (ordered_json{{"layout", "narrow"}}));
}

TEST_F(KvStoreTest, SaveAllWritesOnlyStoresWithUnsavedChanges) {
  write_file(folder() / "untouched.json", "{\"a\": 1}");
  KvStoreFiles store(folder());
  ASSERT_TRUE(store.load("untouched.json").ok());
  ASSERT_TRUE(store.set("changed.json", "k", "v").ok());
  ASSERT_TRUE(store.set("saved.json", "k", "v").ok());
  ASSERT_TRUE(store.save("saved.json").ok());
  // Edits made by someone else after the load survive an exit that changed nothing there.
  write_file(folder() / "untouched.json", "{\"a\": 2}");
  write_file(folder() / "saved.json", "{\"edited\": true}");
  store.save_all();
  EXPECT_EQ(read_file(folder() / "untouched.json"), "{\"a\": 2}");
  EXPECT_EQ(read_file(folder() / "saved.json"), "{\"edited\": true}");
  EXPECT_EQ(read_file(folder() / "changed.json"), "{\n  \"k\": \"v\"\n}");
}

// A store is read whole when the page opens it: a file past the limit is not read, and no change
// may make the launcher write a file it would then refuse to read at the next start.
TEST_F(KvStoreTest, StoreFilesAreHeldToTheirLimit) {
  constexpr std::size_t limit = KvStoreFiles::kMaxFileBytes;
  // {"k": "xxx…"} of exactly `bytes` bytes.
  const auto file_of = [](std::size_t bytes) { return "{\"k\": \"" + std::string(bytes - 9, 'x') + "\"}"; };
  const std::vector<std::pair<std::size_t, bool>> reads = {{limit, true}, {limit + 1, false}};
  for (const auto& [bytes, readable] : reads) {
    SCOPED_TRACE(bytes);
    write_file(folder() / "big.json", file_of(bytes));
    KvStoreFiles store(folder());
    auto loaded = store.load("big.json");
    EXPECT_EQ(loaded.ok(), readable);
    if (!readable) {
      EXPECT_EQ(loaded.error(), "cannot read store big.json");
    }
  }

  // Filled until a change is refused: what was kept saves, within the limit, and reads back.
  std::filesystem::remove(folder() / "big.json");
  const std::string chunk(256 * 1024, 'v');
  std::size_t kept = 0;
  {
    KvStoreFiles store(folder());
    for (;; ++kept) {
      auto set = store.set("tessary-layout.json", "key-" + std::to_string(kept), chunk);
      if (!set.ok()) {
        EXPECT_EQ(set.error(), "cannot set key-" + std::to_string(kept) +
                                   ": store tessary-layout.json would pass its limit of 4 MiB");
        break;
      }
    }
    EXPECT_EQ(kept, limit / chunk.size() - 1);
    // A change that makes the store smaller is always taken, and so is one that keeps its size.
    EXPECT_TRUE(store.set("tessary-layout.json", "key-0", "short").ok());
    EXPECT_TRUE(store.set("tessary-layout.json", "key-1", chunk).ok());
    ASSERT_TRUE(store.save("tessary-layout.json").ok());
  }
  EXPECT_LE(std::filesystem::file_size(folder() / "tessary-layout.json"), limit);
  KvStoreFiles reopened(folder());
  auto entries = reopened.load("tessary-layout.json");
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_EQ(entries->size(), kept);
  EXPECT_EQ((*entries)["key-0"], "short");
}

// Saves asked for from the main thread are written on the stores' own thread, one after the
// other, each with the state it finds; destroying the stores waits for what was asked.
TEST_F(KvStoreTest, SaveLaterWritesOnTheWriterThreadInOrder) {
  std::vector<std::pair<int, std::thread::id>> answered;
  std::mutex mutex;
  {
    KvStoreFiles store(folder());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(store.set("tessary-layout.json", "step", i).ok());
      store.save_later("tessary-layout.json", [&, i](Status<> saved) {
        EXPECT_TRUE(saved.ok()) << saved.error();
        std::lock_guard lock(mutex);
        answered.emplace_back(i, std::this_thread::get_id());
      });
    }
    store.save_later("../outside.json", [&](Status<> saved) {
      EXPECT_EQ(saved.error(), "invalid store name: it must be a bare file name");
      std::lock_guard lock(mutex);
      answered.emplace_back(-1, std::this_thread::get_id());
    });
  }
  ASSERT_EQ(answered.size(), 6u);
  for (std::size_t i = 0; i < answered.size(); ++i) {
    EXPECT_EQ(answered[i].first, i < 5 ? static_cast<int>(i) : -1);
    EXPECT_NE(answered[i].second, std::this_thread::get_id());
    EXPECT_EQ(answered[i].second, answered[0].second);
  }
  EXPECT_EQ(read_file(folder() / "tessary-layout.json"), "{\n  \"step\": 4\n}");
}

// Runs `body` in a child process in which `mount_point` is a 64 KiB file system, so that writes
// there run out of space; answers the child's exit code, or -1 when mounting is not possible here.
int run_on_tiny_filesystem(const std::filesystem::path& mount_point, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(200);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(200);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(200);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

TEST_F(KvStoreTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  std::filesystem::create_directories(folder());
  const int code = run_on_tiny_filesystem(folder(), [&]() -> int {
    const std::string old_text = "{\n  \"k\": \"old\"\n}";
    write_file(folder() / "tessary-layout.json", old_text);
    KvStoreFiles store(folder());
    if (!store.load("tessary-layout.json").ok()) return 1;
    if (!store.set("tessary-layout.json", "k", std::string(200 * 1024, 'x')).ok()) return 2;
    auto saved = store.save("tessary-layout.json");
    if (saved.ok()) return 3;
    if (saved.error().find("No space left on device") == std::string::npos) return 4;
    if (read_file(folder() / "tessary-layout.json") != old_text) return 5;
    if (files_in_folder() != std::vector<std::string>{"tessary-layout.json"}) return 6;
    // Once there is room again, the same store saves.
    if (!store.set("tessary-layout.json", "k", "new").ok()) return 7;
    if (!store.save("tessary-layout.json").ok()) return 8;
    if (read_file(folder() / "tessary-layout.json") != "{\n  \"k\": \"new\"\n}") return 9;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "needs a private mount namespace (root)";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tessary::platform
