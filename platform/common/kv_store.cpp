#include "platform/kv_store.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"
#include "src/base/posix/files.hpp"

namespace tessary::platform {

namespace {

// A bare file name inside the store folder: nothing that could lead out of it or hide a file.
bool is_store_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// What one entry adds to the saved file: its line inside the braces, with room for the separator.
std::size_t entry_size(const std::string& key, const ordered_json& value) {
  ordered_json one = ordered_json::object();
  one[key] = value;
  return dump_json(one, 2).size();
}

}  // namespace

KvStoreFiles::KvStoreFiles(std::filesystem::path folder, std::optional<std::filesystem::path> earlier_folder)
    : folder_(std::move(folder)), earlier_folder_(std::move(earlier_folder)) {}

KvStoreFiles::~KvStoreFiles() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void KvStoreFiles::adopt_earlier_file(const std::string& name) {
  if (!earlier_folder_) return;
  const auto earlier = *earlier_folder_ / name;
  const auto file = folder_ / name;
  // Only a plain file, and never over one that is already in the store folder.
  const auto found = posix::link_status_of(earlier);
  if (!found || found->type != posix::FileType::Regular) return;
  if (const auto there = posix::link_status_of(file); there || there.error() != ENOENT) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // A failed move leaves the file where it was; the store then starts empty and the old file is
  // kept for a later try.
  if (!ec) (void)posix::rename(earlier, file);
}

Result<KvStoreFiles::Store*> KvStoreFiles::open(const std::string& name) {
  if (!is_store_name(name)) return err("invalid store name: it must be a bare file name");
  if (auto it = stores_.find(name); it != stores_.end()) return &it->second;

  adopt_earlier_file(name);
  Store store;
  auto read = read_regular_file(folder_ / name, kMaxFileBytes);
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
  for (const auto& item : store.entries.items()) {
    const std::size_t bytes = entry_size(item.key(), item.value());
    store.entry_bytes[item.key()] = bytes;
    store.bytes += bytes;
  }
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
  auto opened = open(name);
  if (!opened) return Err{std::move(opened).error()};
  Store& store = **opened;
  const std::size_t bytes = entry_size(key, value);
  const auto old = store.entry_bytes.find(key);
  const std::size_t old_bytes = old == store.entry_bytes.end() ? 0 : old->second;
  const std::size_t total = store.bytes - old_bytes + bytes;
  // A store already past the limit may still shrink.
  if (total > kMaxFileBytes && bytes > old_bytes)
    return err("cannot set " + key + ": store " + name + " would pass its limit of " +
               std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB");
  store.entries[key] = std::move(value);
  store.entry_bytes[key] = bytes;
  store.bytes = total;
  ++store.changes;
  return ok_unit;
}

Status<> KvStoreFiles::remove(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto opened = open(name);
  if (!opened) return Err{std::move(opened).error()};
  Store& store = **opened;
  if (store.entries.erase(key) == 0) return ok_unit;
  const auto sized = store.entry_bytes.find(key);
  store.bytes -= sized->second;
  store.entry_bytes.erase(sized);
  ++store.changes;
  return ok_unit;
}

Status<> KvStoreFiles::save(const std::string& name) {
  // Writes go one at a time, each with the state it found when it began: the file only ever
  // moves forward, and a page that keeps writing is not held up by the disk.
  std::lock_guard write(write_mutex_);
  std::string text;
  Store* store = nullptr;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    auto opened = open(name);
    if (!opened) return Err{std::move(opened).error()};
    store = *opened;
    text = dump_json(store->entries, 2);
    changes = store->changes;
  }
  auto written = write_file_atomically(folder_ / name, text);
  if (!written) return written;
  std::lock_guard lock(mutex_);
  store->saved_changes = changes;
  return ok_unit;
}

void KvStoreFiles::save_later(const std::string& name, std::function<void(Status<>)> done) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back([this, name, done = std::move(done)] { done(save(name)); });
  if (!writer_.joinable()) writer_ = std::thread([this] { run_writer(); });
  queue_changed_.notify_one();
}

void KvStoreFiles::run_writer() {
  for (;;) {
    std::function<void()> write;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping still writes what was asked for.
      if (queue_.empty()) return;
      write = std::move(queue_.front());
      queue_.pop_front();
    }
    write();
  }
}

void KvStoreFiles::save_all() {
  std::vector<std::string> unsaved;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, store] : stores_)
      if (store.changes != store.saved_changes) unsaved.push_back(name);
  }
  // At exit nobody is left to tell; a store that cannot be written keeps its old file.
  for (const auto& name : unsaved) (void)save(name);
}

}  // namespace tessary::platform
