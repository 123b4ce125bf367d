#pragma once
// The bridge children's log files: one per port in the launcher's private log folder.
#include <cstdint>
#include <filesystem>

namespace tessary {

// HOME (taken as the bytes the system holds, "." when unset), then .tessary/logs. Every call
// creates the folder and any missing parents with mode 0700; a failure to create is ignored, the
// path is returned all the same and the failure shows later when a log is opened.
std::filesystem::path logs_dir();

// logs_dir() / "bridge-<port>.log".
std::filesystem::path bridge_log_path(std::uint16_t port);

}  // namespace tessary
