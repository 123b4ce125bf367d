/*
 * Maps a registry key and value name onto a file under the user's configuration folder and reads
 * it. current_user_hive picks the base folder from XDG_CONFIG_HOME or HOME. registry_value_file
 * appends each backslash-separated key part, then the value name, checking each.
 * read_registry_value reads that regular file whole and splits it at the first newline into a type
 * line and the data.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/base/env.hpp"

namespace tessary::platform {

namespace {

// An empty part, "." or "..", or one holding a slash or NUL could leave the hive or name another
// path, so it is refused.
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
  // Splits on backslashes: "Software\\App" gives "Software" then "App". An empty key or a doubled
  // or trailing backslash yields an empty part and fails.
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
  // O_NONBLOCK: a FIFO standing in the hive must not hang the reader; plain files ignore it.
  const int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_failure(*file, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return errno_failure(*file, error);
  }
  // Directories, FIFOs and devices are refused after opening, by checking the same descriptor that
  // is then read.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return err("not a value file: " + file->string());
  }
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return errno_failure(*file, error);
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t newline = contents.find('\n');
  // "sz\nhello" gives type "sz" and data "hello". A file with no newline, or one starting with a
  // newline, has no type and fails.
  if (newline == std::string::npos || newline == 0) return err("no type line in " + file->string());
  return RegistryValue{contents.substr(0, newline), contents.substr(newline + 1)};
}

}  // namespace tessary::platform
