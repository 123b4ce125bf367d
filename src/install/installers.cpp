#include "src/install/installers.hpp"

#include <cerrno>
#include <memory>

#include "src/base/posix/files.hpp"
#include "src/install/downloads.hpp"
#include "src/install/file_digest.hpp"
#include "src/install/products.hpp"

namespace tessary {

namespace {

constexpr std::string_view kIntegrityFailed = "this download failed its integrity check and was not installed";
constexpr std::string_view kGone =
    "the downloaded installer is no longer on disk (it may have been quarantined by antivirus)";
constexpr size_t kBlock = 8192;

std::string checksum_failure() { return install_failure(InstallFailure::ChecksumMismatch, kIntegrityFailed); }

std::string not_started(std::string_view why) {
  std::string sentence = "the installer could not be started: ";
  sentence.append(why);
  return install_failure(InstallFailure::Permission, sentence);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Deletes a file that failed its check, only when it lies directly in the download folder. The
// folder holding it is opened once and compared by device and inode, and the name is removed
// from that very folder: a link is removed itself, never what it points to.
void discard_failed_download(const std::string& path, DownloadDigests* known) {
  if (known != nullptr) known->forget(path);
  if (holds_nul(path)) return;
  const std::filesystem::path file(path);
  const auto name = file.filename();
  if (name.empty() || name == "." || name == "..") return;
  auto downloads = download_dir();
  if (!downloads.ok()) return;
  const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const auto folder = posix::open(parent, posix::kPathOnly | posix::kDirectory);
  if (!folder) return;
  const auto in = posix::status_of(folder->get());
  if (!in) return;
  const auto ours = posix::status_of(downloads->fd.get());
  if (!ours) return;
  if (in->device != ours->device || in->inode != ours->inode) return;
  (void)posix::remove_at(folder->get(), name);  // a failure to delete is ignored
}

// The file's digest: the one recorded at its download while it is still that file as written,
// else read through `fd`.
std::optional<std::string> digest_of(int fd, const posix::FileStatus& st, const std::string& path,
                                     DownloadDigests* known) {
  if (known != nullptr)
    if (auto recorded = known->digest_of(path, file_identity(st))) return recorded;
  auto read = sha256_of_fd(fd, kBlock);
  if (!read.ok()) return std::nullopt;
  return std::move(read->sha256);
}

// The file open on the descriptor its matching digest was read through (or recorded for).
Result<UniqueFd> open_verified(const std::string& path, std::string_view expected, DownloadDigests* known) {
  if (holds_nul(path)) return err(checksum_failure());  // names no file: nothing to delete
  if (is_sha256_hex(expected)) {
    // Only a regular file is an installer: a FIFO would block the open or the read, and a device
    // such as /dev/zero never ends. O_NONBLOCK keeps the open itself from waiting.
    if (auto fd = posix::open(path, posix::kReadOnly | posix::kNonBlocking)) {
      const auto st = posix::status_of(fd->get());
      if (st && st->type == posix::FileType::Regular && digest_of(fd->get(), *st, path, known) == expected)
        return std::move(*fd);
    }
  }
  // The file is deleted even when only the expected digest was malformed.
  discard_failed_download(path, known);
  return err(checksum_failure());
}

}  // namespace

Status<> verify_file_checksum(const std::string& path, std::string_view expected, DownloadDigests* known) {
  auto fd = open_verified(path, expected, known);
  if (!fd.ok()) return err(std::move(fd).error());
  return ok_unit;
}

Result<CheckedInstaller> check_installer(const std::string& path, std::string_view expected, DownloadDigests* known) {
  auto fd = open_verified(path, expected, known);
  if (!fd.ok()) return err(std::move(fd).error());
  const auto st = posix::status_of(fd->get());
  if (!st) return err(not_started(posix::error_text(st.error())));
  // Through the descriptor that was hashed: the bit goes to that file, whatever the path names now.
  constexpr std::uint32_t kOwnerMayRun = 0100;
  if ((st->permissions & kOwnerMayRun) == 0)
    if (auto changed = posix::change_permissions(fd->get(), st->permissions | kOwnerMayRun); !changed)
      return err(not_started(posix::error_text(changed.error())));
  return CheckedInstaller{path, std::move(*fd), st->device, st->inode};
}

Status<> start_installer(const CheckedInstaller& installer, std::function<void(const platform::ExitStatus&)> on_end) {
  const auto now = posix::status_of(installer.path);
  if (!now) {
    if (now.error() == ENOENT) return err(install_failure(InstallFailure::AvQuarantine, kGone));
    return err(not_started(posix::error_text(now.error())));
  }
  if (now->device != installer.device || now->inode != installer.inode)
    return err(not_started("the file was replaced after its integrity check"));
  auto child = platform::spawn_process(installer.path, {.on_end = std::move(on_end)});
  if (!child.ok()) return err(installer_spawn_error(child.error(), installer.path));
  return ok_unit;  // the child's pidfd is closed here; its reaper stays
}

std::string installer_spawn_error(const platform::SpawnError& failure, const std::filesystem::path& program) {
  if (failure.code == ENOENT) {
    // A "#!" line naming a missing interpreter fails the same way while the file is still there.
    if (const auto st = posix::status_of(program); !st && st.error() == ENOENT)
      return install_failure(InstallFailure::AvQuarantine, kGone);
  }
  if (failure.code == EACCES)
    return install_failure(InstallFailure::Permission, "the installer needs elevated permissions to run");
  return not_started(failure.text);
}

Outcome verify_checksum(App& app, const InstallerFileArgs& args) {
  if (auto checked = verify_file_checksum(args.path, args.expected_sha256, &app.state<DownloadDigests>());
      !checked.ok())
    return err(std::move(checked).error());
  return json(nullptr);
}

Outcome run_installer(App& app, const InstallerFileArgs& args) {
  auto installer = check_installer(args.path, args.expected_sha256, &app.state<DownloadDigests>());
  if (!installer.ok()) return err(std::move(installer).error());
  // Whether the install worked is known only when the installer has ended: the page waits for
  // this event rather than taking the start for a success.
  auto report_end = [&app, path = args.path](const platform::ExitStatus& ended) {
    const auto or_null = [](const std::optional<int>& value) { return value ? ordered_json(*value) : ordered_json(); };
    (void)app.emit_event(
        kInstallerEndedEvent,
        ordered_json{{"path", path}, {"exitCode", or_null(ended.code)}, {"signal", or_null(ended.signal)}});
  };
  if (auto started = start_installer(*installer, report_end); !started.ok()) return err(std::move(started).error());
  return json(nullptr);
}

Outcome run_uninstaller(App&, const BundleIdArgs& args) {
  const std::string& bundle_id = args.bundle_id;
  const auto name = registry_product_name(bundle_id);
  const auto folder = name ? read_install_path(*name) : std::nullopt;
  if (!folder || folder->empty())
    return err(
        install_failure(InstallFailure::Permission, bundle_id + " does not appear to be installed on this machine"));

  const auto program = std::filesystem::path(*folder) / "uninstall";
  if (holds_nul(program.native()) || !posix::status_of(program))
    return err(install_failure(InstallFailure::Permission, "could not find the uninstaller for " + bundle_id));
  auto child = platform::spawn_process(program);
  if (!child.ok()) return err(installer_spawn_error(child.error(), program));
  return json(nullptr);
}

}  // namespace tessary
