/*
 * Tests logs_dir and bridge_log_path. They check that every folder created on the way gets mode
 * 0700 and that an unset HOME gives a path relative to the working folder. They also check that
 * HOME is used as raw bytes and that a folder which cannot be created still yields its path.
 */
#include "src/bridge_logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Returns only the permission bits, or 0 when stat fails, so a missing folder fails the 0700 check
// instead of stopping the test.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs the test body in another working folder and comes back.
class ScopedCwd {
 public:
  // The old folder is saved before the change. The destructor restores it even when an assertion
  // ends the test early.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(LogsDir, MakesEveryMissingFolderPrivate) {
  TempDir tmp;
  const fs::path home = tmp / "a/b";  // neither exists yet
  ScopedEnv env("HOME", home.string());
  const fs::path dir = logs_dir();
  EXPECT_EQ(dir, home / ".tessary/logs");
  // The first two paths are parents that logs_dir had to create, so every level is checked, not
  // just the last.
  for (const fs::path& made : {tmp / "a", tmp / "a/b", home / ".tessary", home / ".tessary/logs"}) {
    EXPECT_TRUE(fs::is_directory(made)) << made;
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_EQ(bridge_log_path(5100), home / ".tessary/logs/bridge-5100.log");
  EXPECT_EQ(bridge_log_path(0).filename(), "bridge-0.log");
  EXPECT_EQ(bridge_log_path(65535).filename(), "bridge-65535.log");
}

TEST(LogsDir, HomeUnsetResolvesUnderTheWorkingFolder) {
  TempDir tmp;
  ScopedCwd cwd(tmp.path());
  ScopedEnv env("HOME", std::nullopt);
  EXPECT_EQ(logs_dir(), fs::path("./.tessary/logs"));
  EXPECT_TRUE(fs::is_directory(tmp / ".tessary/logs"));
  EXPECT_EQ(bridge_log_path(7000), fs::path("./.tessary/logs/bridge-7000.log"));
}

TEST(LogsDir, HomeThatIsNotUtf8IsUsedAsBytes) {
  TempDir tmp;
  const std::string home = (tmp.path() / "caf\xE9").string();  // Latin-1 byte, not UTF-8
  ScopedEnv env("HOME", home);
  EXPECT_EQ(logs_dir().string(), home + "/.tessary/logs");
  EXPECT_TRUE(fs::is_directory(home + "/.tessary/logs"));
}

TEST(LogsDir, FailureToCreateIsIgnored) {
  TempDir tmp;
  // A regular file at HOME makes creating the folders fail. The checks show that the paths are
  // returned anyway.
  testing::write_file(tmp / "file", "x");  // a file where a folder should go
  ScopedEnv env("HOME", (tmp / "file").string());
  EXPECT_EQ(logs_dir(), tmp / "file/.tessary/logs");
  EXPECT_EQ(bridge_log_path(6000), tmp / "file/.tessary/logs/bridge-6000.log");
}

}  // namespace
}  // namespace tessary
