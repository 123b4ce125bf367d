#pragma once
// Installer downloads: the private download folder, the saved file's name, the install-type error
// texts.
#include <filesystem>
#include <string>
#include <string_view>

#include "src/app/dispatcher.hpp"
#include "src/base/result.hpp"
#include "src/base/unique_fd.hpp"

namespace tessary {

// The code word at the head of every error text of the install-type commands; the page sorts
// failures by it alone.
enum class InstallFailure { Network, Permission, DiskFull, ChecksumMismatch, AvQuarantine };

// "network", "permission", "disk-full", "checksum-mismatch", "av-quarantine".
std::string_view install_failure_code(InstallFailure kind);

// The code word, ": ", then the sentence.
std::string install_failure(InstallFailure kind, std::string_view sentence);

// The per-user download folder, open. Files inside are made and removed through `fd` (openat,
// unlinkat), so a link planted later under `path` cannot redirect them.
struct DownloadDir {
  UniqueFd fd;                 // O_DIRECTORY | O_NOFOLLOW, checked below
  std::filesystem::path path;  // absolute
};

// ${XDG_CACHE_HOME:-$HOME/.cache}/orvane.launcher/downloads (a relative XDG_CACHE_HOME or HOME
// counts as unset; the password database's home comes last). Missing folders are created with
// mode 0700. What is found as the last folder must be a real folder (not a link), owned by this
// user, with no access for group or others; anything else is an error and is never followed. The
// error is the cause alone (the operating system's text, or what was wrong).
Result<DownloadDir> download_dir();

// The name a download is saved under: the part of `filename` after its last '/' or '\', trimmed
// of Unicode white space; "tessary-download" when that is empty, "." or "..", begins with a drive
// letter and a colon, or holds a NUL.
std::string download_file_name(std::string_view filename);

// Command download_artifact {url, expectedSize, filename, proxy}: saves an https file from a host
// under the product domain (every redirect too) into the download folder, with one
// install-progress event {downloaded, total} per chunk written. A body larger than expectedSize
// fails as a checksum mismatch. Answers the saved file's full path; leaves no file behind when it
// fails.
Task<Outcome> download_artifact(App& app, CommandArgs args);

}  // namespace tessary
