#pragma once
// The page's key-value store files: JSON objects in the launcher's data folder, written
// atomically, indented by two blanks.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "src/base/json.hpp"
#include "src/base/result.hpp"

namespace tessary::platform {

class KvStoreFiles {
 public:
  explicit KvStoreFiles(std::filesystem::path folder);

  // `name` is a bare file name such as "tessary-layout.json"; an empty name, one with a folder
  // part, "..", a leading dot or a NUL is refused. A missing file is an empty store; a file that is
  // not a JSON object is an error, and the store stays closed so nothing overwrites that file.
  Result<ordered_json> load(const std::string& name);  // the entries, as one object
  Status<> set(const std::string& name, const std::string& key, ordered_json value);
  Status<> remove(const std::string& name, const std::string& key);
  Status<> save(const std::string& name);
  // Writes every loaded store that has unsaved changes; called at exit.
  void save_all();

 private:
  struct Store {
    ordered_json entries = ordered_json::object();
    bool dirty = false;
  };
  Result<Store*> open(const std::string& name);

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, Store> stores_;
};

}  // namespace tessary::platform
