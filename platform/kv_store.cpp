#include "platform/kv_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"

namespace tessary::platform {

namespace {

// A bare file name inside the store folder: nothing that could lead out of it or hide a file.
bool is_store_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

KvStoreFiles::KvStoreFiles(std::filesystem::path folder, std::optional<std::filesystem::path> earlier_folder)
    : folder_(std::move(folder)), earlier_folder_(std::move(earlier_folder)) {}

void KvStoreFiles::adopt_earlier_file(const std::string& name) {
  if (!earlier_folder_) return;
  const auto earlier = *earlier_folder_ / name;
  const auto file = folder_ / name;
  struct stat st {};
  // Only a plain file, and never over one that is already in the store folder.
  if (lstat(earlier.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (lstat(file.c_str(), &st) == 0 || errno != ENOENT) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // A failed move leaves the file where it was; the store then starts empty and the old file is
  // kept for a later try.
  if (!ec) std::rename(earlier.c_str(), file.c_str());
}

Result<KvStoreFiles::Store*> KvStoreFiles::open(const std::string& name) {
  if (!is_store_name(name)) return err("invalid store name: it must be a bare file name");
  if (auto it = stores_.find(name); it != stores_.end()) return &it->second;

  adopt_earlier_file(name);
  Store store;
  auto read = read_regular_file(folder_ / name);
  if (!read.ok()) {
    // No file yet: an empty store.
    if (read.error().kind == ReadFileError::Kind::Missing)
      return &stores_.emplace(name, std::move(store)).first->second;
    return err("cannot read store " + name);
  }
  const std::string text = std::move(read).value();
  // The parser's message quotes the input, which may hold anything the page stored: say only where.
  try {
    store.entries = ordered_json::parse(text);
  } catch (const ordered_json::parse_error& e) {
    return err("store " + name + " is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  }
  if (!store.entries.is_object()) return err("store " + name + " does not hold a JSON object");
  return &stores_.emplace(name, std::move(store)).first->second;
}

Result<ordered_json> KvStoreFiles::load(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return Err{std::move(store).error()};
  return (*store)->entries;
}

Status<> KvStoreFiles::set(const std::string& name, const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return Err{std::move(store).error()};
  (*store)->entries[key] = std::move(value);
  (*store)->dirty = true;
  return ok_unit;
}

Status<> KvStoreFiles::remove(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return Err{std::move(store).error()};
  if ((*store)->entries.erase(key) > 0) (*store)->dirty = true;
  return ok_unit;
}

Status<> KvStoreFiles::save(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return Err{std::move(store).error()};
  auto written = write_file_atomically(folder_ / name, dump_json((*store)->entries, 2));
  if (!written) return written;
  (*store)->dirty = false;
  return ok_unit;
}

void KvStoreFiles::save_all() {
  std::lock_guard lock(mutex_);
  for (auto& [name, store] : stores_) {
    if (!store.dirty) continue;
    // At exit nobody is left to tell; a store that cannot be written keeps its old file.
    if (write_file_atomically(folder_ / name, dump_json(store.entries, 2))) store.dirty = false;
  }
}

}  // namespace tessary::platform
