#include "src/bridge_logs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tessary {

namespace {

// mkdir -p with every folder made private. Tries the folder itself first, so the usual case (it
// exists) costs one call.
void make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (::mkdir(dir.c_str(), 0700) == 0 || errno != ENOENT) return;
  const auto parent = dir.parent_path();
  if (parent == dir) return;
  make_private_dirs(parent);
  ::mkdir(dir.c_str(), 0700);
}

}  // namespace

std::filesystem::path logs_dir() {
  const char* home = std::getenv("HOME");
  std::filesystem::path dir = std::filesystem::path(home != nullptr ? home : ".") / ".tessary" / "logs";
  make_private_dirs(dir);
  return dir;
}

std::filesystem::path bridge_log_path(std::uint16_t port) {
  return logs_dir() / ("bridge-" + std::to_string(port) + ".log");
}

}  // namespace tessary
