#pragma once
// The per-user registry on Linux: a small file-backed hive for HKEY_CURRENT_USER.
//
// ${XDG_CONFIG_HOME:-$HOME/.config}/orvane/registry/HKEY_CURRENT_USER/<key>/<value name>, where
// the key's backslashes become folders. A value file holds the type name ("REG_SZ", ...) on its
// first line, ended by "\n", then the value's bytes exactly as the registry returns them (UTF-16LE
// with NUL terminators for strings). Product installers write it with the tessary-registry tool.
#include <filesystem>
#include <string>
#include <string_view>

#include "src/result.hpp"

namespace tessary::platform {

struct RegistryValue {
  std::string type;  // as stored, e.g. "REG_SZ"
  std::string data;  // raw bytes
};

// The folder of HKEY_CURRENT_USER. Fails when neither XDG_CONFIG_HOME nor HOME is usable.
Result<std::filesystem::path> current_user_hive();

// The file of value `name` of `key` ("Software\Orvane\Velmo"). Refuses key parts and names that
// would leave their folder or name another one: empty, ".", "..", or holding "/" or NUL.
Result<std::filesystem::path> registry_value_file(std::string_view key, std::string_view name);

// Value files larger than this are refused unread: no product path comes near it, and the reads
// run on the main thread.
inline constexpr std::size_t kMaxValueFileBytes = 64 * 1024;

// Reads one value of a key under HKEY_CURRENT_USER, whole.
Result<RegistryValue> read_registry_value(std::string_view key, std::string_view name);

}  // namespace tessary::platform
