/*
 * Maps install failures to short codes, prepares a per-user download folder under the temporary
 * directory and reduces a supplied file name to a bare name. download_dir creates the folder if
 * missing, reopens it without following links and checks owner and mode before returning it with
 * its path. download_file_name keeps the last path piece, trims white space and falls back to a
 * fixed name when nothing usable remains.
 */
#include "src/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessary {

namespace {

constexpr std::string_view kFallbackName = "tessary-download";

// The characters of Unicode's White_Space property, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
    "\u3000"};

// UTF-8 is self-synchronising: a whole encoded character found at an end is that character.
std::string_view trim_white_space(std::string_view text) {
  // Repeats passes until one trims nothing: for " \tx" the first pass tests "\t" before the space,
  // so only the space goes, and the second pass removes the tab.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used; a relative or unset one gives /tmp.
  if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
  return "/tmp";
}

}  // namespace

std::string_view install_failure_code(InstallFailure kind) {
  switch (kind) {
    case InstallFailure::Network: return "network";
    case InstallFailure::Permission: return "permission";
    case InstallFailure::DiskFull: return "disk-full";
    case InstallFailure::ChecksumMismatch: return "checksum-mismatch";
    case InstallFailure::AvQuarantine: return "av-quarantine";
  }
  std::abort();
}

std::string install_failure(InstallFailure kind, std::string_view sentence) {
  std::string text(install_failure_code(kind));
  text.append(": ").append(sentence);
  return text;
}

Result<DownloadDir> download_dir() {
  const auto base = temporary_folder();
  // The effective user id in the name keeps each user's folder apart in a shared temporary
  // directory.
  const std::string name = "tessary-downloads-" + std::to_string(geteuid());
  auto path = base / name;

  UniqueFd base_fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return err(std::strerror(errno));
  if (mkdirat(base_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return err(std::strerror(errno));

  // O_NOFOLLOW refuses a link in the last place; O_DIRECTORY refuses anything but a folder.
  UniqueFd fd(openat(base_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return err(path.string() + " is not a real folder");
    return err(std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return err(std::strerror(errno));
  if (st.st_uid != geteuid()) return err(path.string() + " belongs to another user");
  // Any group or other permission bit refuses the folder.
  if ((st.st_mode & 077) != 0) return err(path.string() + " is open to other users");
  return DownloadDir{std::move(fd), std::move(path)};
}

std::string download_file_name(std::string_view filename) {
  // An embedded NUL would end the name early at the system call, so such a name takes the
  // fallback.
  if (filename.find('\0') != std::string_view::npos) return std::string(kFallbackName);
  const auto cut = filename.find_last_of("/\\");
  auto piece = trim_white_space(cut == std::string_view::npos ? filename : filename.substr(cut + 1));
  // A letter then a colon, as in "C:report", counts as a drive prefix and takes the fallback.
  const bool drive = piece.size() >= 2 && is_ascii_letter(piece[0]) && piece[1] == ':';
  if (piece.empty() || piece == "." || piece == ".." || drive) return std::string(kFallbackName);
  return std::string(piece);
}

}  // namespace tessary
