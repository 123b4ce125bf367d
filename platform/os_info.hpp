#pragma once
#include <string>

namespace tessary::platform {

// Facts about the operating system, read once and handed to the page synchronously.
struct OsInfo {
  std::string platform;       // "linux", "windows", "macos"
  std::string arch;           // "x86_64", "aarch64", ...
  std::string family;         // "unix" or "windows"
  std::string type;           // "Linux", "Windows_NT", "Darwin"
  std::string version;        // kernel or system version
  std::string locale;         // BCP 47, e.g. "en-US"
  std::string exe_extension;  // "" on Linux, "exe" on Windows
};

OsInfo read_os_info();

}  // namespace tessary::platform
