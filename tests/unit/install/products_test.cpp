/*
 * Tests the product table, a file-backed registry and the product status queries built on both.
 * Registry values live as files under a hive folder: a key's backslash-separated parts become
 * folders, and each value file holds a type line followed by UTF-16LE data. decode_registry_text
 * turns that data into UTF-8 text. installation_status and read_install_path read these files
 * afresh on every call. The ProductCommands fixture checks the `is_installed` command's answers
 * and rate limit through the dispatcher.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/registry.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/products.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/hive.hpp"

namespace tessary {
namespace {

using testing::TestHive;
using testing::utf16le;

TEST(ProductTable, RowsInTrayOrder) {
  const char* expected[][4] = {
      {"ardel", "Ardel", "orvane.ardel", "tessary-ardel"},
      {"sibbe", "Sibbe", "orvane.sibbe", "tessary-sibbe"},
      {"kesta", "Kesta", "orvane.kesta", "tessary-kesta"},
      {"velmo", "Velmo", "orvane.velmo", "tessary-velmo"},
  };
  // Both the count and the order are pinned, since the test calls this the tray's order.
  ASSERT_EQ(PRODUCT_TABLE.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(PRODUCT_TABLE[i].key, expected[i][0]);
    EXPECT_EQ(PRODUCT_TABLE[i].name, expected[i][1]);
    EXPECT_EQ(PRODUCT_TABLE[i].bundleId, expected[i][2]);
    EXPECT_EQ(PRODUCT_TABLE[i].scheme, expected[i][3]);
  }
}

TEST(ProductTable, RegistryProductName) {
  // Only the four exact, case-sensitive bundle ids map to a name; padding, upper case, a bare
  // product name and the empty string all give nullopt.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"orvane.kesta", "Kesta"}, {"orvane.ardel", "Ardel"},       {"orvane.sibbe", "Sibbe"},
      {"orvane.velmo", "Velmo"}, {"orvane.verent", std::nullopt}, {"ORVANE.VELMO", std::nullopt},
      {"", std::nullopt},        {" orvane.velmo", std::nullopt}, {"orvane.velmo ", std::nullopt},
      {"velmo", std::nullopt},   {"Velmo", std::nullopt},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(registry_product_name(id), name) << id;
}

TEST(DecodeRegistryText, ByteTable) {
  struct Case {
    const char* what;
    const char* type;
    std::string data;
    std::optional<std::string> text;
  };
  const std::string nul2("\0\0", 2);
  // Only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ, spelled exactly, decode; any other type gives
  // nullopt. Trailing NULs are dropped, but an inner NUL in a plain string stays. Multi-string
  // parts are joined with a newline, and each unpaired surrogate or odd trailing byte becomes
  // U+FFFD.
  const Case cases[] = {
      {"plain string", "REG_SZ", utf16le(u"/opt/velmo") + nul2, "/opt/velmo"},
      {"no terminator", "REG_SZ", utf16le(u"/opt/velmo"), "/opt/velmo"},
      {"non-ASCII and a pair", "REG_SZ", utf16le(u"/home/jos\u00e9/\u6f22/\U0001F600") + nul2,
       "/home/jos\u00e9/\u6f22/\U0001F600"},
      {"empty data", "REG_SZ", "", ""},
      {"empty string", "REG_SZ", nul2, ""},
      {"NULs only", "REG_SZ", nul2 + nul2 + nul2, ""},
      {"inner NUL of a plain string stays", "REG_SZ", utf16le(u"a") + nul2 + utf16le(u"b") + nul2,
       std::string("a\0b", 3)},
      {"expandable kept unexpanded", "REG_EXPAND_SZ", utf16le(u"%USERPROFILE%\\x") + nul2, "%USERPROFILE%\\x"},
      {"two strings", "REG_MULTI_SZ", utf16le(u"a") + nul2 + utf16le(u"b") + nul2 + nul2, "a\nb"},
      {"one string", "REG_MULTI_SZ", utf16le(u"/opt/kesta") + nul2 + nul2, "/opt/kesta"},
      {"empty list", "REG_MULTI_SZ", nul2, ""},
      {"lone high surrogate", "REG_SZ", utf16le(u"a") + std::string("\x00\xD8", 2) + utf16le(u"b") + nul2, "a\uFFFDb"},
      {"lone low surrogate", "REG_SZ", utf16le(u"a") + std::string("\x00\xDC", 2) + nul2, "a\uFFFD"},
      {"high surrogate at the end", "REG_SZ", utf16le(u"a") + std::string("\x3D\xD8", 2), "a\uFFFD"},
      {"two high surrogates then a low", "REG_SZ", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), "\uFFFD\U0001F600"},
      {"odd trailing byte", "REG_SZ", utf16le(u"ab") + "c", "ab\uFFFD"},
      {"odd byte after the terminator", "REG_SZ", utf16le(u"ab") + nul2 + "c", std::string("ab\0", 3) + "\uFFFD"},
      {"a single byte", "REG_SZ", "x", "\uFFFD"},
      {"DWORD", "REG_DWORD", std::string("\x01\x00\x00\x00", 4), std::nullopt},
      {"binary", "REG_BINARY", utf16le(u"/opt/velmo") + nul2, std::nullopt},
      {"type in lower case", "reg_sz", utf16le(u"/opt/velmo") + nul2, std::nullopt},
      {"type with a carriage return", "REG_SZ\r", utf16le(u"/opt/velmo") + nul2, std::nullopt},
      {"no type", "", utf16le(u"/opt/velmo") + nul2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_registry_text(c.type, c.data), c.text) << c.what;
}

TEST(RegistryHive, FolderFromEnvironment) {
  testing::TempDir home;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> hive;
  };
  const std::string h = home.path().string();
  // An absolute XDG_CONFIG_HOME wins. An unset, empty or relative one falls back to $HOME/.config,
  // and without an absolute HOME there is no hive at all.
  const Case cases[] = {
      {"/cfg", h, "/cfg/orvane/registry/HKEY_CURRENT_USER"},
      {std::nullopt, h, h + "/.config/orvane/registry/HKEY_CURRENT_USER"},
      {"", h, h + "/.config/orvane/registry/HKEY_CURRENT_USER"},
      {"relative/cfg", h, h + "/.config/orvane/registry/HKEY_CURRENT_USER"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "relative-home", std::nullopt},
  };
  for (const auto& c : cases) {
    // A nullopt in the case leaves the variable unset, which the failure message prints as
    // "(unset)".
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    testing::ScopedEnv home_env("HOME", c.home);
    auto hive = platform::current_user_hive();
    EXPECT_EQ(hive.ok(), c.hive.has_value()) << c.xdg.value_or("(unset)");
    if (hive.ok() && c.hive) {
      EXPECT_EQ(hive->string(), *c.hive);
    }
  }
}

TEST(RegistryHive, KeyAndValueNamesStayInsideTheHive) {
  TestHive hive;
  struct Case {
    const char* key;
    const char* name;
    const char* file;  // under the hive, or null when refused
  };
  // Key parts split on backslashes and become folders. An empty, `.` or `..` part, a forward
  // slash, or an empty, `..` or slash-holding value name is refused. A space is kept as it stands.
  const Case cases[] = {
      {"Software\\Orvane\\Velmo", "InstallPath", "Software/Orvane/Velmo/InstallPath"},
      {"Software", "x y", "Software/x y"},
      {"Software\\..\\..\\etc", "InstallPath", nullptr},
      {"Software\\.\\Velmo", "InstallPath", nullptr},
      {"Software\\\\Velmo", "InstallPath", nullptr},
      {"\\Software", "InstallPath", nullptr},
      {"Software\\", "InstallPath", nullptr},
      {"", "InstallPath", nullptr},
      {"Software/Orvane", "InstallPath", nullptr},
      {"Software", "", nullptr},
      {"Software", "..", nullptr},
      {"Software", "a/b", nullptr},
  };
  for (const auto& c : cases) {
    auto file = platform::registry_value_file(c.key, c.name);
    ASSERT_EQ(file.ok(), c.file != nullptr) << c.key << " " << c.name;
    if (c.file) {
      EXPECT_EQ(*file, hive.root() / c.file);
    }
  }
  // A key part holding a NUL never shortens the path.
  EXPECT_FALSE(platform::registry_value_file(std::string_view("Software\0x", 10), "InstallPath").ok());
}

// One hive layout for Velmo per case, read through installation_status and read_install_path.
TEST(InstallationStatus, HiveTable) {
  const std::string nul2("\0\0", 2);
  // 1499 UTF-16 units are 2998 bytes, and the two-byte terminator brings the value to 3000.
  const std::u16string long_path(1499, u'v');  // 2998 bytes plus the terminator: past a 2048-byte buffer
  struct Case {
    const char* what;
    std::function<void(const TestHive&)> layout;
    std::string_view status;
    std::optional<std::string> path;
  };
  // A decodable string value counts as installed, even one naming a missing folder or holding only
  // blanks. An empty or all-NUL string reads back as "" yet counts as not installed. A wrong type,
  // a malformed file or a wrong layout gives not-installed and no path.
  const Case cases[] = {
      {"no key", [](auto&) {}, kNotInstalled, std::nullopt},
      {"key without the value", [](auto& h) { std::filesystem::create_directories(h.key("Software/Orvane/Velmo")); },
       kNotInstalled, std::nullopt},
      {"another value only",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "Version", "REG_SZ\n", utf16le(u"1.0") + nul2); }, kNotInstalled,
       std::nullopt},
      {"DWORD",
       [](auto& h) {
         // A DWORD isn't a text type, so it is neither read as a path nor counted as installed.
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_DWORD\n", std::string("\x01\x00\x00\x00", 4));
       },
       kNotInstalled, std::nullopt},
      {"empty string", [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", nul2); }, kNotInstalled,
       ""},
      {"NULs only", [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", nul2 + nul2 + nul2); },
       kNotInstalled, ""},
      {"plain path",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", utf16le(u"/opt/velmo") + nul2); },
       kInstalled, "/opt/velmo"},
      {"deleted folder still counts",
       [&](auto& h) {
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", utf16le(u"/nonexistent/velmo-removed") + nul2);
       },
       kInstalled, "/nonexistent/velmo-removed"},
      {"blanks only still count",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", utf16le(u"   ") + nul2); }, kInstalled,
       "   "},
      {"3000-byte value read whole",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", utf16le(long_path) + nul2); },
       kInstalled, std::string(1499, 'v')},
      {"two strings",
       [&](auto& h) {
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_MULTI_SZ\n",
               utf16le(u"a") + nul2 + utf16le(u"b") + nul2 + nul2);
       },
       kInstalled, "a\nb"},
      {"expandable",
       [&](auto& h) {
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_EXPAND_SZ\n", utf16le(u"%USERPROFILE%\\x") + nul2);
       },
       kInstalled, "%USERPROFILE%\\x"},
      {"lone surrogate and odd byte",
       [&](auto& h) {
         // Each bad piece, the lone surrogate and the odd trailing byte, becomes its own U+FFFD.
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n",
               utf16le(u"/opt/v") + std::string("\x00\xDC", 2) + "!");
       },
       kInstalled, "/opt/v\uFFFD\uFFFD"},
      {"a file where the key folder should be",
       [](auto& h) { testing::write_file(h.key("Software/Orvane"), "REG_SZ\n"); }, kNotInstalled, std::nullopt},
      {"a folder where the value should be",
       [](auto& h) { std::filesystem::create_directories(h.key("Software/Orvane/Velmo/InstallPath")); }, kNotInstalled,
       std::nullopt},
      {"no type line", [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ", ""); }, kNotInstalled,
       std::nullopt},
      {"empty file", [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "", ""); }, kNotInstalled,
       std::nullopt},
      {"empty type line",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "\n", utf16le(u"/opt/velmo") + nul2); },
       kNotInstalled, std::nullopt},
      {"garbled type line",
       [&](auto& h) {
         // A type line that isn't one of the exact type names is refused, whatever data follows.
         h.put("Software/Orvane/Velmo", "InstallPath", "\xff\xfeR\0E\0G\n", utf16le(u"/opt/velmo") + nul2);
       },
       kNotInstalled, std::nullopt},
      {"type line with CRLF",
       [&](auto& h) { h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\r\n", utf16le(u"/opt/velmo") + nul2); },
       kNotInstalled, std::nullopt},
      // Value files are held to 64 KiB: a path fits many times over, and the read blocks the window.
      {"value file of exactly 64 KiB",
       [&](auto& h) {
         // The 14-byte type line "REG_EXPAND_SZ\n" plus 32760 units and the terminator (65522
         // bytes) make exactly 65536; the next case's extra unit makes 65538.
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_EXPAND_SZ\n", utf16le(std::u16string(32760, u'v')) + nul2);
       },
       kInstalled, std::string(32760, 'v')},
      {"value file just over 64 KiB",
       [&](auto& h) {
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_EXPAND_SZ\n", utf16le(std::u16string(32761, u'v')) + nul2);
       },
       kNotInstalled, std::nullopt},
      // Reading this one whole would take minutes and 64 GiB: refused unread.
      {"sparse value file of 64 GiB",
       [&](auto& h) {
         h.put("Software/Orvane/Velmo", "InstallPath", "REG_SZ\n", utf16le(u"/opt/velmo") + nul2);
         // Grows the file to 64 << 30 bytes, so the size has to be judged from the file's length
         // before any of its contents are read.
         std::filesystem::resize_file(h.key("Software/Orvane/Velmo") / "InstallPath", std::uintmax_t{64} << 30);
       },
       kNotInstalled, std::nullopt},
      {"another product installed",
       [&](auto& h) { h.put("Software/Orvane/Kesta", "InstallPath", "REG_SZ\n", utf16le(u"/opt/kesta") + nul2); },
       kNotInstalled, std::nullopt},
  };
  for (const auto& c : cases) {
    TestHive hive;
    // A fresh hive per case, so one layout never leaks into the next.
    c.layout(hive);
    EXPECT_EQ(installation_status("orvane.velmo"), c.status) << c.what;
    EXPECT_EQ(read_install_path("Velmo"), c.path) << c.what;
  }
}

TEST(InstallationStatus, ForeignBundleIdsAreUnknownEvenWithAValue) {
  TestHive hive;
  const std::string nul2("\0\0", 2);
  for (const auto& row : PRODUCT_TABLE)
    hive.put("Software/Orvane/" + std::string(row.name), "InstallPath", "REG_SZ\n", utf16le(u"/opt/p") + nul2);
  hive.put("Software/Orvane/Verent", "InstallPath", "REG_SZ\n", utf16le(u"/opt/verent") + nul2);
  // Matching is exact: unknown ids, any change of case, padding and bare names answer unknown,
  // even though a Verent key exists.
  for (const char* id :
       {"orvane.verent", "ORVANE.VELMO", "Orvane.Velmo", "", " orvane.velmo", "orvane.velmo ", "Velmo"})
    EXPECT_EQ(installation_status(id), kUnknown) << id;
  // Each table product's bundle id finds its own key and counts as installed.
  for (const auto& row : PRODUCT_TABLE) EXPECT_EQ(installation_status(row.bundleId), kInstalled) << row.name;
  // Only our own products' keys are ever read.
  EXPECT_EQ(read_install_path("Verent"), std::nullopt);
  EXPECT_EQ(read_install_path("velmo"), std::nullopt);
  EXPECT_EQ(read_install_path("..\\Orvane\\Velmo"), std::nullopt);
}

TEST(InstallationStatus, EachCallReadsTheHiveAfresh) {
  TestHive hive;
  // No caching: the same id gives three different answers as the key appears and then disappears.
  EXPECT_EQ(installation_status("orvane.sibbe"), kNotInstalled);
  hive.put("Software/Orvane/Sibbe", "InstallPath", "REG_SZ\n", utf16le(u"/opt/sibbe") + std::string("\0\0", 2));
  EXPECT_EQ(installation_status("orvane.sibbe"), kInstalled);
  std::filesystem::remove_all(hive.key("Software/Orvane/Sibbe"));
  EXPECT_EQ(installation_status("orvane.sibbe"), kNotInstalled);
}

// The launcher's own command table, through the dispatcher.
class ProductCommands : public ::testing::Test {
 protected:
  ProductCommands() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
  }

  testing::Answer call(const std::string& name, const json& args) {
    // Uses pump_until's default wait, unlike the sideload fixture's 60-second bound.
    return testing::call_command(app, name, args, [this](auto done) { return main.pump_until(done); });
  }

  testing::FakeMainThread main;
  App app;
};

TEST_F(ProductCommands, IsInstalledAnswersTheStatusAsAJsonString) {
  TestHive hive;
  hive.put("Software/Orvane/Kesta", "InstallPath", "REG_SZ\n", utf16le(u"/opt/kesta") + std::string("\0\0", 2));
  // The status is answered as a JSON string, quotes included. Unknown and empty ids still succeed,
  // and only a missing or non-string bundleId fails the call.
  const std::pair<json, testing::Answer> cases[] = {
      {{{"bundleId", "orvane.kesta"}}, {true, "\"installed\""}},
      {{{"bundleId", "orvane.ardel"}}, {true, "\"not-installed\""}},
      {{{"bundleId", "orvane.verent"}}, {true, "\"unknown\""}},
      {{{"bundleId", ""}}, {true, "\"unknown\""}},
      {json::object(), {false, "command `is_installed` is missing required argument `bundleId`"}},
      {{{"bundleId", 5}},
       {false, "invalid argument `bundleId` for command `is_installed`: expected a string, found an integer"}},
  };
  for (const auto& [args, expected] : cases) {
    auto got = call("is_installed", args);
    EXPECT_EQ(got.ok, expected.ok) << args.dump();
    EXPECT_EQ(got.payload, expected.payload) << args.dump();
  }
}

TEST_F(ProductCommands, EleventhIsInstalledWithinASecondIsRefused) {
  TestHive hive;
  const char* ids[] = {"orvane.velmo", "orvane.kesta", "orvane.verent", "", "orvane.ardel"};
  // Ten calls with mixed ids, unknown and empty among them, all count, so the budget is per
  // command, not per id.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call("is_installed", {{"bundleId", ids[i % 5]}}).ok) << i;
  auto eleventh = call("is_installed", {{"bundleId", "orvane.sibbe"}});
  EXPECT_FALSE(eleventh.ok);
  EXPECT_EQ(eleventh.payload, "rate-limited: max 10 calls/sec for `is_installed`");
}

}  // namespace
}  // namespace tessary
