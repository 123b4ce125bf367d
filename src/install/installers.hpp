#pragma once
// Checking a downloaded installer's SHA-256, starting it, and starting a product's uninstaller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "src/base/posix/fd.hpp"
#include "src/channel/dispatcher.hpp"
#include "src/install/products.hpp"

namespace tessary {

class DownloadDigests;

// Nothing when the file at `path` has the SHA-256 `expected` (exactly 64 characters 0-9, a-f).
// Any failure (a malformed `expected`, an unreadable file, another digest) gives the
// checksum-mismatch text, and the file is deleted when it lies directly in the download folder;
// a file anywhere else is left alone. The file is read unless `known` holds the digest of it as
// it is now.
Status<> verify_file_checksum(const std::string& path, std::string_view expected, DownloadDigests* known = nullptr);

// An installer whose digest matched, still open on the descriptor it was hashed through and made
// executable through it. `device` and `inode` name the file that was hashed.
struct CheckedInstaller {
  std::filesystem::path path;
  UniqueFd fd;
  std::uint64_t device;
  std::uint64_t inode;
};

// verify_file_checksum through one descriptor, then u+x on that descriptor. Fails with the
// checksum text as above, or a permission text when the file cannot be made executable.
Result<CheckedInstaller> check_installer(const std::string& path, std::string_view expected,
                                         DownloadDigests* known = nullptr);

// Starts the installer with no arguments and the launcher's environment, folder and standard
// handles, without waiting; refused when its path no longer names the file that was hashed.
// `on_end` learns, on the child's reaper thread, how a started installer ended.
Status<> start_installer(const CheckedInstaller& installer,
                         std::function<void(const platform::ExitStatus&)> on_end = {});

// The event that tells the page how an installer started by run_installer ended:
// {path (as run_installer got it), exitCode, signal}, the last two null when they do not apply.
inline constexpr std::string_view kInstallerEndedEvent = "installer-ended";

// The error text of a failed start of `program`.
std::string installer_spawn_error(const platform::SpawnError& failure, const std::filesystem::path& program);

// The arguments of the commands about a downloaded installer.
struct InstallerFileArgs {
  std::string path;
  std::string expected_sha256;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("path", &InstallerFileArgs::path),
                      arg<ArgKind::Text>("expectedSha256", &InstallerFileArgs::expected_sha256)};
  }
};

// Command verify_checksum {path, expectedSha256}: null, or the checksum text.
Outcome verify_checksum(App& app, const InstallerFileArgs& args);

// Command run_installer {path, expectedSha256}: checks the digest again, then starts the file.
// Null as soon as it has started; its end comes later as the installer-ended event.
Outcome run_installer(App& app, const InstallerFileArgs& args);

// Command run_uninstaller {bundleId}: starts `uninstall` in the product's install folder. Null as
// soon as it has started.
Outcome run_uninstaller(App& app, const BundleIdArgs& args);

}  // namespace tessary
