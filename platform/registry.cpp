/*
 * Turns a registry key and value name into a file path under the per-user hive and reads that file
 * back as a type line plus raw bytes. current_user_hive picks the base folder from the
 * environment. registry_value_file splits the key on backslashes and checks each part and the name
 * before appending them. read_registry_value reads the file with a size cap, turns read failures
 * into messages and splits the contents at the first newline.
 */
#include "platform/registry.hpp"

#include <cstring>

#include "platform/regular_file.hpp"
#include "src/env.hpp"

namespace tessary::platform {

namespace {

// A NUL inside the string_view would survive into the path but cut it short at the system call.
bool is_plain_name(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

Err<std::string> errno_failure(const std::filesystem::path& file, int error) {
  return err("cannot read " + file.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::filesystem::path> current_user_hive() {
  // As XDG says: an unset, empty or relative XDG_CONFIG_HOME is ignored.
  std::filesystem::path config;
  if (auto xdg = read_env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    config = *xdg;
  } else if (auto home = read_env_var("HOME"); home && !home->empty() && home->front() == '/') {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return err("no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  }
  return config / "orvane" / "registry" / "HKEY_CURRENT_USER";
}

Result<std::filesystem::path> registry_value_file(std::string_view key, std::string_view name) {
  auto hive = current_user_hive();
  if (!hive.ok()) return err(std::move(hive).error());
  std::filesystem::path file = std::move(hive).value();
  // Splits on each backslash: "Software\Orvane\Velmo" gives three folders, while an empty part
  // from a leading, trailing or doubled backslash is refused.
  for (size_t begin = 0;;) {
    const size_t end = key.find('\\', begin);
    const auto part = key.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!is_plain_name(part)) return err("invalid registry key: " + std::string(key));
    file /= part;
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  if (!is_plain_name(name)) return err("invalid registry value name: " + std::string(name));
  return file / name;
}

Result<RegistryValue> read_registry_value(std::string_view key, std::string_view name) {
  auto file = registry_value_file(key, name);
  if (!file.ok()) return err(std::move(file).error());
  auto read = read_regular_file(*file, kMaxValueFileBytes);
  if (!read.ok()) {
    const ReadFileError failure = read.error();
    switch (failure.kind) {
      case ReadFileError::Kind::NotRegular:
        return err("not a value file: " + file->string());
      case ReadFileError::Kind::TooLarge:
        return err("value file too large: " + file->string());
      // Missing and Io both carry an errno.
      default:
        return errno_failure(*file, failure.error);
    }
  }
  const std::string contents = std::move(read).value();
  const size_t newline = contents.find('\n');
  // An empty type line (newline at 0) is refused, but "REG_SZ\n" alone is accepted, with empty
  // data.
  if (newline == std::string::npos || newline == 0) return err("no type line in " + file->string());
  return RegistryValue{contents.substr(0, newline), contents.substr(newline + 1)};
}

}  // namespace tessary::platform
