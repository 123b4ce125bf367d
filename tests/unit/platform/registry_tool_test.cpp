/*
 * Runs the registry tool as a separate program through run_tool, each time against a fresh
 * TestHive, then checks the result through read_registry_value, read_install_path,
 * installation_status and the hive's own files. In the hive, keys are folders and each value is a
 * file holding the type name, a newline and the raw data. Text data is UTF-16LE with NUL
 * terminators. Usage mistakes exit 2 and print usage, while failed reads or writes exit 1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/registry.hpp"
#include "src/install/products.hpp"
#include "support/hive.hpp"
#include "support/run_tool.hpp"

namespace tessary {
namespace {

using testing::run_tool;
using testing::TestHive;
using testing::utf16le;

const std::string kTool = TESSARY_REGISTRY_TOOL;
// One UTF-16 NUL. It needs an explicit length of 2, because a plain literal would end at its first
// zero byte.
const std::string kNul16("\0\0", 2);

// Sorted names, so comparisons do not depend on listing order. directory_iterator throws if the
// folder is missing.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each case gets a fresh hive. read_install_path must give REG_SZ and REG_EXPAND_SZ text unchanged
// and REG_MULTI_SZ joined by newlines, e.g. "a\nb". For REG_DWORD it must give nothing. An empty
// REG_MULTI_SZ is stored as a single NUL16, and DWORD data is four bytes, lowest first.
TEST(RegistryTool, SetThenReadBack) {
  struct Case {
    std::vector<std::string> args;  // after "set KEY NAME"
    std::string type;
    std::string data;
    std::optional<std::string> install_path;
  };
  const Case cases[] = {
      {{"REG_SZ", "/opt/velmo"}, "REG_SZ", utf16le(u"/opt/velmo") + kNul16, "/opt/velmo"},
      {{"REG_SZ", ""}, "REG_SZ", kNul16, ""},
      {{"REG_SZ", "/home/jos\u00e9/\u6f22 x/\U0001F600"},
       "REG_SZ",
       utf16le(u"/home/jos\u00e9/\u6f22 x/\U0001F600") + kNul16,
       "/home/jos\u00e9/\u6f22 x/\U0001F600"},
      {{"REG_EXPAND_SZ", "%USERPROFILE%\\x"},
       "REG_EXPAND_SZ",
       utf16le(u"%USERPROFILE%\\x") + kNul16,
       "%USERPROFILE%\\x"},
      {{"REG_MULTI_SZ", "a", "b"}, "REG_MULTI_SZ", utf16le(u"a") + kNul16 + utf16le(u"b") + kNul16 + kNul16, "a\nb"},
      {{"REG_MULTI_SZ"}, "REG_MULTI_SZ", kNul16, ""},
      {{"REG_DWORD", "1"}, "REG_DWORD", std::string("\x01\x00\x00\x00", 4), std::nullopt},
      {{"REG_DWORD", "0x12345678"}, "REG_DWORD", "\x78\x56\x34\x12", std::nullopt},
      {{"REG_DWORD", "4294967295"}, "REG_DWORD", "\xff\xff\xff\xff", std::nullopt},
      {{"REG_SZ", std::string(1499, 'v')},
       "REG_SZ",
       utf16le(std::u16string(1499, u'v')) + kNul16,
       std::string(1499, 'v')},
  };
  for (const auto& c : cases) {
    TestHive hive;
    std::vector<std::string> argv = {kTool, "set", "Software\\Orvane\\Velmo", "InstallPath"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = run_tool(argv);
    // The first argument after NAME is the type, which labels the failing case.
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(run.err, "");
    auto value = platform::read_registry_value("Software\\Orvane\\Velmo", "InstallPath");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data) << c.args[0];
    EXPECT_EQ(read_install_path("Velmo"), c.install_path) << c.args[0];
  }
}

// The product id's status follows whether its InstallPath value exists.
TEST(RegistryTool, InstallAndUninstallShowInTheStatus) {
  TestHive hive;
  EXPECT_EQ(installation_status("orvane.ardel"), kNotInstalled);
  ASSERT_EQ(run_tool({kTool, "set", "Software\\Orvane\\Ardel", "InstallPath", "REG_SZ", "/opt/ardel"}).exit_code, 0);
  EXPECT_EQ(installation_status("orvane.ardel"), kInstalled);
  ASSERT_EQ(run_tool({kTool, "delete", "Software\\Orvane\\Ardel", "InstallPath"}).exit_code, 0);
  EXPECT_EQ(installation_status("orvane.ardel"), kNotInstalled);
  EXPECT_FALSE(platform::read_registry_value("Software\\Orvane\\Ardel", "InstallPath").ok());
  // The key stays, as a registry key does when its last value goes.
  EXPECT_TRUE(std::filesystem::is_directory(hive.key("Software/Orvane/Ardel")));
}

// A descriptor opened before the second set still reads the old bytes in full. So the set must
// write a new file and put it in place, rather than rewrite the old file where it lies.
TEST(RegistryTool, ReplaceIsAtomic) {
  TestHive hive;
  ASSERT_EQ(run_tool({kTool, "set", "Software\\Orvane\\Sibbe", "InstallPath", "REG_SZ", "/opt/old"}).exit_code, 0);
  const auto file = hive.key("Software/Orvane/Sibbe/InstallPath");
  const std::string old_contents = "REG_SZ\n" + utf16le(u"/opt/old") + kNul16;
  // A reader that opened the old value keeps reading the old value whole.
  const int reader = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(
      run_tool({kTool, "set", "Software\\Orvane\\Sibbe", "InstallPath", "REG_SZ", "/opt/new-and-longer"}).exit_code, 0);
  // 4096 bytes is more than the old contents, so one read takes all of them; the string is then
  // cut to the count read.
  std::string seen(4096, '\0');
  const ssize_t n = read(reader, seen.data(), seen.size());
  close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, old_contents);
  EXPECT_EQ(read_install_path("Sibbe"), "/opt/new-and-longer");
  // No temporary file is left beside the value.
  EXPECT_EQ(files_in(hive.key("Software/Orvane/Sibbe")), std::vector<std::string>{"InstallPath"});
}

TEST(RegistryTool, RefusalsAndFailures) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // a part of the error output
  };
  // Exit 2 is for bad arguments, checked before anything is written. Exit 1 is for valid requests
  // the hive cannot satisfy.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"get", "Software", "x"}, 2, "unknown command get"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath"}, 2, "set needs KEY, NAME and TYPE"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_QWORD", "1"}, 2, "unknown type REG_QWORD"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "reg_sz", "/opt"}, 2, "unknown type reg_sz"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_SZ"}, 2, "REG_SZ takes exactly one TEXT"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_SZ", "a", "b"}, 2, "REG_SZ takes exactly one TEXT"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_MULTI_SZ", "a", "", "b"},
       2,
       "cannot hold an empty string"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_DWORD", "abc"}, 2, "REG_DWORD takes one NUMBER"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_DWORD", "4294967296"}, 2, "REG_DWORD takes one NUMBER"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_DWORD", "-1"}, 2, "REG_DWORD takes one NUMBER"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_DWORD", "0x"}, 2, "REG_DWORD takes one NUMBER"},
      {{"set", "Software\\Orvane\\Velmo", "InstallPath", "REG_SZ", "/opt/\xff"}, 2, "not valid UTF-8"},
      {{"set", "Software\\..\\..\\etc", "InstallPath", "REG_SZ", "/opt"}, 2, "invalid registry key"},
      {{"set", "Software/Orvane", "InstallPath", "REG_SZ", "/opt"}, 2, "invalid registry key"},
      {{"set", "Software\\Orvane\\Velmo", "..", "REG_SZ", "/opt"}, 2, "invalid registry value name"},
      {{"delete", "Software\\Orvane\\Velmo"}, 2, "delete takes KEY and NAME"},
      {{"delete", "Software\\Orvane\\Velmo", "InstallPath", "extra"}, 2, "delete takes KEY and NAME"},
      {{"delete", "Software\\Orvane\\Velmo", "InstallPath"}, 1, "no value InstallPath in key Software\\Orvane\\Velmo"},
      {{"delete", "Software\\Orvane\\Kesta\\Deeper", "InstallPath"}, 1, "no value InstallPath"},
      // A file stands where the key folder Kesta should be.
      {{"set", "Software\\Orvane\\Kesta\\Deeper", "InstallPath", "REG_SZ", "/opt"}, 1, "cannot write"},
  };
  for (const auto& c : cases) {
    TestHive hive;
    // A plain file where the Kesta key folder would be makes both delete and set fail under
    // Software\Orvane\Kesta\Deeper.
    testing::write_file(hive.key("Software/Orvane/Kesta"), "not a key");
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = run_tool(argv);
    // Labels a failure by the command word and last argument, or "(none)" when there are no
    // arguments.
    const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(run.exit_code, c.exit_code) << shown;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << ": " << run.err;
    // Only argument errors are expected to print the usage text.
    if (c.exit_code == 2) {
      EXPECT_NE(run.err.find("usage: tessary-registry"), std::string::npos) << shown;
    }
    // Nothing was written for Velmo.
    EXPECT_FALSE(std::filesystem::exists(hive.key("Software/Orvane/Velmo"))) << shown;
  }
}

}  // namespace
}  // namespace tessary
