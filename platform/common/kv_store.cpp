#include "platform/kv_store.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace tessary::platform {

namespace {

// A bare file name inside the store folder: nothing that could lead out of it or hide a file.
bool is_store_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

KvStoreFiles::KvStoreFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

Result<KvStoreFiles::Store*> KvStoreFiles::open(const std::string& name) {
  if (!is_store_name(name)) return err("invalid store name: it must be a bare file name");
  if (auto it = stores_.find(name); it != stores_.end()) return &it->second;

  const auto file = folder_ / name;
  Store store;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) return err("cannot read store " + name);
    // No file yet: an empty store.
    return &stores_.emplace(name, std::move(store)).first->second;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err("cannot read store " + name);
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
