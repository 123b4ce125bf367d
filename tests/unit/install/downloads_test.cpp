/*
 * These tests check three download helpers. download_file_name turns a given name into one plain
 * file name: it keeps the last path segment, trims it, replaces hidden, control, format and
 * ill-formed characters, and cuts the result to 255 bytes. install_failure prefixes a text with
 * the code word of its kind. download_dir finds or creates the downloads folder under the XDG
 * cache and returns its path with an open descriptor. DownloadDirTest points XDG_CACHE_HOME at a
 * fresh temp folder, so each test starts without the folder, and the refusal cases plant a link, a
 * file or a loose mode where it goes and expect the exact error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/install/downloads.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Concatenates text the given number of times; zero or fewer gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Only the last segment after any '/' or '\' is kept, with white space trimmed, including
// non-ASCII spaces. An empty name, a dot name, a trailing separator, a drive-relative name or a
// NUL byte gives "tessary-download". "x/D:\\setup.exe" ends in "setup.exe", but "x/D:setup.exe"
// keeps the drive prefix and falls back. "1:setup.exe" is kept whole.
TEST(DownloadFileName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"setup.exe", "setup.exe"},
      {"a/b/setup.exe", "setup.exe"},
      {"a\\b\\setup.exe", "setup.exe"},
      {"a\\b/c\\setup.exe", "setup.exe"},
      {"  setup.exe\t", "setup.exe"},
      {"\u3000\u00A0setup one.exe\u2029\u0085", "setup one.exe"},
      {"dir/ setup.exe ", "setup.exe"},
      {"", "tessary-download"},
      {"   ", "tessary-download"},
      {".", "tessary-download"},
      {"..", "tessary-download"},
      {"a/..", "tessary-download"},
      {"a\\..", "tessary-download"},
      {" .. ", "tessary-download"},
      {"folder/", "tessary-download"},
      {"folder\\", "tessary-download"},
      {"C:setup.exe", "tessary-download"},
      {"c:", "tessary-download"},
      {"x/D:\\setup.exe", "setup.exe"},
      {"x/D:setup.exe", "tessary-download"},
      {"1:setup.exe", "1:setup.exe"},
      {std::string("set\0up.exe", 10), "tessary-download"},
      {std::string("a\0/setup.exe", 12), "tessary-download"},
      // Control characters inside a name are replaced; C1 controls are matched as whole characters.
      {"set\nup\x1b[31m.exe", "set_up_[31m.exe"},
      {"a\x7f\u0085\u009fb\u00a0c.json", "a___b\u00a0c.json"},
      {"\x01", "_"},
      {"~/.config/autostart/x.desktop", "x.desktop"},
  };
  // The input is streamed with a failure so the failing case is named.
  for (const auto& [filename, expected] : cases) EXPECT_EQ(download_file_name(filename), expected) << filename;
}

// A name shows as what it is: it never starts with a dot (a hidden file, or in the home folder a
// shell's start-up file), and characters that change how the rest shows are replaced.
TEST(DownloadFileName, NothingHiddenAndNothingShownOtherThanItIs) {
  const std::string rlo = "\u202E";
  // A leading dot becomes '_' even after the path is cut away, and every leading dot is replaced:
  // "..." becomes "___".
  const std::pair<std::string, std::string> cases[] = {
      {"../.bash_profile", "_bash_profile"},
      {"../../.bashrc", "_bashrc"},
      {".setup", "_setup"},
      {".hidden.deb", "_hidden.deb"},
      {"...", "___"},
      {"..a", "__a"},
      {" .profile ", "_profile"},
      {"a.b.c", "a.b.c"},
      // Format characters (Cf): bidirectional overrides and isolates, zero-width characters.
      {"invoice" + rlo + "fdp.sh", "invoice_fdp.sh"},
      {"report.pdf" + rlo, "report.pdf_"},
      {"\u200Bsetup.exe", "_setup.exe"},  // not white space: replaced, never trimmed
      {"\u200B.bashrc", "_.bashrc"},
      {"a\u2066b\u2067c\u2068d\u2069e.txt", "a_b_c_d_e.txt"},
      {"\uFEFFreport.json", "_report.json"},
      {"a\u200C\u200D\u00ADb", "a___b"},
      // Combining marks (Mn, Mc) belong to their letters and stay.
      {"re\u0301sume\u0301.pdf", "re\u0301sume\u0301.pdf"},
      {"\u0928\u093F\u0930\u094D.txt", "\u0928\u093F\u0930\u094D.txt"},
      // Bytes that are not UTF-8: one '_' for each ill-formed sequence.
      {"x\xFFyz.txt", "x_yz.txt"},
      {"\xE2\x80.txt", "_.txt"},
      {"\xC0\xAF", "__"},
      {"\xED\xA0\x80x", "___x"},
      {"\xF0\x9F\x98", "_"},
  };
  // Each case names its input when it fails.
  for (const auto& [filename, expected] : cases) EXPECT_EQ(download_file_name(filename), expected) << filename;
}

// Names are cut to 255 bytes at a character boundary, and an extension is kept when it fits. For
// example, "x" plus 200 two-byte characters plus ".json" leaves 250 bytes for the stem; "x" plus
// 124 characters is 249 bytes, while 125 would need 251. An extension too long to keep is simply
// cut with the rest: 250 + 1 + 4 = 255.
TEST(DownloadFileName, ALongNameIsCutToWholeCharactersKeepingAShortExtension) {
  const std::string e_acute = "\u00e9";  // two bytes
  struct Case {
    std::string what;
    std::string filename;
    std::string expected;
  };
  const Case cases[] = {
      {"at the limit", std::string(250, 'a') + ".json", std::string(250, 'a') + ".json"},
      {"one byte over", std::string(251, 'a') + ".json", std::string(250, 'a') + ".json"},
      {"a character across the cut", "x" + repeated(e_acute, 200) + ".json", "x" + repeated(e_acute, 124) + ".json"},
      {"no extension", std::string(300, 'b'), std::string(255, 'b')},
      {"an extension too long to keep", std::string(250, 'c') + "." + std::string(40, 'd'),
       std::string(250, 'c') + "." + std::string(4, 'd')},
      {"a long folder in front", std::string(4000, 'f') + "/report.json", "report.json"},
      {"three-byte characters across the cut", "x" + repeated("\u65E5", 100) + ".pdf",
       "x" + repeated("\u65E5", 83) + ".pdf"},
      {"four-byte characters across the cut", repeated("\U0001F4C4", 75) + ".pdf", repeated("\U0001F4C4", 62) + ".pdf"},
      {"a leading dot", "." + std::string(300, 'h'), "_" + std::string(254, 'h')},
      // Replaced characters are counted as the '_' they become.
      {"shorter once replaced", repeated("\u202E", 100) + ".txt", std::string(100, '_') + ".txt"},
  };
  for (const auto& c : cases) {
    const std::string name = download_file_name(c.filename);
    EXPECT_EQ(name, c.expected) << c.what;
    // Whatever the input, the result never exceeds 255 bytes.
    EXPECT_LE(name.size(), 255u) << c.what;
  }
}

TEST(InstallFailure, CodeWordsAndTexts) {
  const std::pair<InstallFailure, std::string> cases[] = {
      {InstallFailure::Network, "network: x"},
      {InstallFailure::Permission, "permission: x"},
      {InstallFailure::DiskFull, "disk-full: x"},
      {InstallFailure::ChecksumMismatch, "checksum-mismatch: x"},
      {InstallFailure::AvQuarantine, "av-quarantine: x"},
  };
  // Each kind is written as its code word, then ": ", then the text.
  for (const auto& [kind, expected] : cases) EXPECT_EQ(install_failure(kind, "x"), expected);
}

class DownloadDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv cache{"XDG_CACHE_HOME", tmp.path().string()};
  // Declared after tmp and cache, so the expected path is built from the temp folder that the
  // cache variable names.
  fs::path expected = tmp.path() / "orvane.launcher" / "downloads";
};

// The first call creates both the downloads folder and its parent with mode 0700. lstat is used so
// that a link in place of the folder would not pass.
TEST_F(DownloadDirTest, CreatedPrivateOnDemandAndReused) {
  auto first = download_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->path, expected);
  struct stat st {};
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  struct stat parent {};
  ASSERT_EQ(lstat(expected.parent_path().c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 07777, 0700u);
  // The open descriptor is that very folder.
  struct stat via_fd {};
  // The returned descriptor refers to the same inode as the path, not to whatever the path names
  // later.
  ASSERT_EQ(fstat(first->fd.get(), &via_fd), 0);
  EXPECT_EQ(via_fd.st_ino, st.st_ino);

  // A second call accepts the folder it made before and returns the same path.
  auto again = download_dir();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->path, expected);
}

// Each case clears the downloads path and plants something there under an existing parent. Links,
// even to an owner-only folder, and plain files are refused as not real folders. Group search or
// others' write access is refused as open to other users.
TEST_F(DownloadDirTest, FoundThingsThatAreNotAPrivateFolderAreRefused) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& tmp);
    std::string error;
  };
  const Case cases[] = {
      {"link to a folder",
       [](const fs::path& at, const fs::path& tmp) {
         fs::create_directory(tmp / "elsewhere");
         fs::permissions(tmp / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(tmp / "elsewhere", at);
       },
       " is not a real folder"},
      {"dangling link", [](const fs::path& at, const fs::path& tmp) { fs::create_symlink(tmp / "missing", at); },
       " is not a real folder"},
      {"plain file", [](const fs::path& at, const fs::path&) { testing::write_file(at, "x"); },
       " is not a real folder"},
      {"group may enter",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all | fs::perms::group_exec);
       },
       " is open to other users"},
      {"others may write",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all | fs::perms::others_write);
       },
       " is open to other users"},
  };
  fs::create_directories(expected.parent_path());
  for (const auto& c : cases) {
    fs::remove_all(expected);
    c.plant(expected, tmp.path());
    auto dir = download_dir();
    ASSERT_FALSE(dir.ok()) << c.what;
    EXPECT_EQ(dir.error(), expected.string() + c.error) << c.what;
  }
  // The link's target was neither used nor changed.
  EXPECT_EQ(fs::status(tmp.path() / "elsewhere").permissions(), fs::perms::owner_all);
}

TEST_F(DownloadDirTest, FolderOfAnotherUserIsRefused) {
  // chown to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(fs::create_directories(expected));
  fs::permissions(expected, fs::perms::owner_all);
  // The uid and gid 65534 are both non-zero, so the folder no longer belongs to the root user
  // running the test.
  ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
  auto dir = download_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), expected.string() + " belongs to another user");
}

// The XDG rules: an absolute XDG_CACHE_HOME, else ~/.cache; a relative value counts as unset.
TEST(DownloadDir, LivesInTheUsersCache) {
  TempDir tmp;
  const fs::path home = tmp / "home", cache = tmp / "cache";
  ScopedEnv home_env("HOME", home.string());
  fs::create_directories(home);
  // HOME is opened to group and others, so the test can check that download_dir leaves its mode
  // unchanged.
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(home, open_to_all);
  for (const auto& [xdg, base] :
       std::vector<std::pair<std::optional<std::string>, fs::path>>{{cache.string(), cache},
                                                                    {std::nullopt, home / ".cache"},
                                                                    {"", home / ".cache"},
                                                                    {"relative/cache", home / ".cache"}}) {
    // Each iteration sets or unsets XDG_CACHE_HOME only for that iteration; an empty or relative
    // value falls back to ~/.cache.
    ScopedEnv xdg_env("XDG_CACHE_HOME", xdg);
    auto dir = download_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir->path, base / "orvane.launcher" / "downloads") << xdg.value_or("(unset)");
  }
  // Folders the user already had keep their modes; only the launcher's own are private.
  EXPECT_EQ(fs::status(home).permissions(), open_to_all);
  // ~/.cache did not exist before, so download_dir created it, and with owner-only access.
  EXPECT_EQ(fs::status(home / ".cache").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace tessary
