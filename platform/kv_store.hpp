#pragma once
// The page's key-value store files: JSON objects in a folder of their own, written atomically,
// indented by two blanks.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "src/json.hpp"
#include "src/result.hpp"

namespace tessary::platform {

class KvStoreFiles {
 public:
  // A store file still lying in `earlier_folder`, where earlier versions kept them, is moved into
  // `folder` the first time its store is opened.
  explicit KvStoreFiles(std::filesystem::path folder, std::optional<std::filesystem::path> earlier_folder = {});

  // `name` is a bare file name such as "tessary-layout.json"; an empty name, one with a folder
  // part, "..", a leading dot or a NUL is refused. A missing file is an empty store; anything but
  // a readable regular file ("cannot read store …") or a file that is not a JSON object is an
  // error, and the store stays closed so nothing overwrites that file.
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
  void adopt_earlier_file(const std::string& name);

  const std::filesystem::path folder_;
  const std::optional<std::filesystem::path> earlier_folder_;
  std::mutex mutex_;
  std::map<std::string, Store> stores_;
};

}  // namespace tessary::platform
