#pragma once
// Installer downloads: the private download folder, the saved file's name, the install-type error
// texts.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/posix/fd.hpp"
#include "src/base/result.hpp"
#include "src/channel/dispatcher.hpp"
#include "src/install/file_digest.hpp"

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

// The name a download (or any file the page names) is saved under: the part of `filename` after
// its last '/' or '\', trimmed of Unicode white space; "tessary-download" when that is empty, "."
// or "..", begins with a drive letter and a colon, or `filename` holds a NUL. Otherwise control
// characters (Cc), format characters (Cf: bidirectional controls, zero-width characters) and
// ill-formed UTF-8 sequences are each replaced by '_', and so is each leading dot (a name never
// starts with '.'); the result is cut to 255 bytes at a character boundary keeping a short
// extension.
std::string download_file_name(std::string_view filename);

// The SHA-256 of each recent download as it was written, by saved path, so that checking a file
// right after its download need not read it all again. A record answers only for the file it was
// made of, unchanged since (same identity, taken once any later write would show in it), and only
// when no other download wrote to that path meanwhile. Held in memory, for the last few paths: after
// a restart, or for any other file, the file is read.
class DownloadDigests {
 public:
  static constexpr size_t kMaxRecords = 16;

  struct Record {
    FileIdentity identity;
    std::string sha256;
  };

  // One download's turn at writing its path. Ended by its destruction: with what `written` says,
  // or with no record when the download failed or another one wrote there too.
  class Writing {
   public:
    Writing(DownloadDigests& digests, std::string path) : digests_(digests), path_(std::move(path)) {}
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing() { digests_.end(path_, std::move(written)); }

    std::optional<Record> written;

   private:
    DownloadDigests& digests_;
    std::string path_;
  };

  // A download to `path` begins: what was recorded for it no longer holds.
  std::unique_ptr<Writing> begin(const std::string& path);

  // The recorded digest of the file at `path` when `now` is still the identity it was recorded with
  // and no download is writing there.
  std::optional<std::string> digest_of(const std::string& path, const FileIdentity& now);

  // The file at `path` is gone or no longer the download's.
  void forget(const std::string& path);

 private:
  struct Entry {
    int writers = 0;
    bool shared = false;  // two downloads wrote there at once: neither knows the bytes
    std::optional<Record> record;
    std::uint64_t made = 0;  // order of recording, to drop the oldest
  };

  void end(const std::string& path, std::optional<Record> written);

  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t made_ = 0;
};

// Command download_artifact {url, expectedSize, filename, proxy}: saves an https file from a host
// under the product domain (every redirect too) into the download folder, with one
// install-progress event {downloaded, total} per chunk written. A body larger than expectedSize
// fails as a checksum mismatch. Answers the saved file's full path; leaves no file behind when it
// fails. The digest of what was written is kept in the application's DownloadDigests.
// The event of each written piece: {downloaded, total} in bytes.
inline constexpr std::string_view kInstallProgressEvent = "install-progress";
struct DownloadArtifactArgs {
  std::string url;
  std::uint64_t expected_size = 0;
  std::string filename;
  std::optional<ProxyConfig> proxy;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("url", &DownloadArtifactArgs::url),
                      arg<ArgKind::U64>("expectedSize", &DownloadArtifactArgs::expected_size),
                      arg<ArgKind::Text>("filename", &DownloadArtifactArgs::filename),
                      optional_arg<ArgKind::Proxy>("proxy", &DownloadArtifactArgs::proxy)};
  }
};
Task<Outcome> download_artifact(App& app, DownloadArtifactArgs args);

}  // namespace tessary
