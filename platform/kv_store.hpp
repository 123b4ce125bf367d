#pragma once
// The page's key-value store files: JSON objects in a folder of their own, written atomically,
// indented by two blanks, each at most kMaxFileBytes.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/base/json.hpp"
#include "src/base/result.hpp"

namespace tessary::platform {

class KvStoreFiles {
 public:
  // A store is read whole on the main thread when the page opens it, so a file is kept small: a
  // larger one is not read, and a change that would make one is refused.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // A store file still lying in `earlier_folder`, where earlier versions kept them, is moved into
  // `folder` the first time its store is opened.
  explicit KvStoreFiles(std::filesystem::path folder, std::optional<std::filesystem::path> earlier_folder = {});
  // Waits until every write asked for with save_later is done.
  ~KvStoreFiles();
  KvStoreFiles(const KvStoreFiles&) = delete;
  KvStoreFiles& operator=(const KvStoreFiles&) = delete;

  // `name` is a bare file name such as "tessary-layout.json"; an empty name, one with a folder
  // part, "..", a leading dot or a NUL is refused. A missing file is an empty store; anything but
  // a readable regular file of at most kMaxFileBytes ("cannot read store …") or a file that is not
  // a JSON object is an error, and the store stays closed so nothing overwrites that file.
  Result<ordered_json> load(const std::string& name);  // the entries, as one object
  // Refused, leaving the store as it was, when the saved file would pass kMaxFileBytes.
  Status<> set(const std::string& name, const std::string& key, ordered_json value);
  Status<> remove(const std::string& name, const std::string& key);
  // Writes the store's file now; the calling thread waits for the disk. Any thread.
  Status<> save(const std::string& name);
  // Writes the store's file on the stores' own writer thread, after every write asked for before,
  // then calls `done` there with the outcome. Any thread; returns at once.
  void save_later(const std::string& name, std::function<void(Status<>)> done);
  // Writes every loaded store that has unsaved changes; called at exit.
  void save_all();

 private:
  struct Store {
    ordered_json entries = ordered_json::object();
    // What each entry adds to the saved file (an upper bound), and their sum.
    std::map<std::string, std::size_t, std::less<>> entry_bytes;
    std::size_t bytes = 0;
    std::uint64_t changes = 0;        // counts every change
    std::uint64_t saved_changes = 0;  // the count the file on disk holds
  };
  Result<Store*> open(const std::string& name);
  void adopt_earlier_file(const std::string& name);
  void run_writer();

  const std::filesystem::path folder_;
  const std::optional<std::filesystem::path> earlier_folder_;
  std::mutex mutex_;  // the stores
  std::map<std::string, Store> stores_;
  std::mutex write_mutex_;  // one file write at a time, so a later state is never overwritten by an earlier one

  // The writer thread, started by the first save_later, and the writes waiting for it in order.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tessary::platform
