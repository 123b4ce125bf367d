// export_diagnostics through the command table, writing real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/diagnostics_export.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each case pins the exact bytes diagnostics_file_text must return: two-space indentation, no
// final line feed, and the parsed payload placed under "diagnostics" after a fixed appVersion key,
// whatever JSON type the payload is.
TEST(DiagnosticsFileText, ByteExact) {
  struct Case {
    std::string payload;
    std::string file;
  };
  // The fourth case keeps 18446744073709551615 and -9223372036854775808 digit for digit, so a
  // reader that turned whole numbers into doubles would fail it. The fifth shows that whitespace
  // around a top-level value is dropped.
  const Case cases[] = {
      // Sorted at every level, whatever the payload's order; appVersion before diagnostics.
      {R"({"b":1,"a":{"d":true,"c":null}})",
       "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": {\n    \"a\": {\n      \"c\": null,\n      \"d\": true\n"
       "    },\n    \"b\": 1\n  }\n}"},
      // Byte order: upper case before lower case, multi-byte UTF-8 after ASCII.
      {R"({"\u00e9":1,"z":2,"a":3,"B":4})",
       "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": {\n    \"B\": 4,\n    \"a\": 3,\n    \"z\": 2,\n"
       "    \"\xC3\xA9\": 1\n  }\n}"},
      // A repeated key: the last one wins.
      {R"({"k":1,"k":{"x":2}})",
       "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": {\n    \"k\": {\n      \"x\": 2\n    }\n  }\n}"},
      // Arrays keep their order; empty containers stay on one line; whole numbers as read.
      {R"([3,1,{},[],18446744073709551615,-9223372036854775808])",
       "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": [\n    3,\n    1,\n    {},\n    [],\n"
       "    18446744073709551615,\n    -9223372036854775808\n  ]\n}"},
      {R"(  "plain text"  )", "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": \"plain text\"\n}"},
      {"42", "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": 42\n}"},
      {"{}", "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": {}\n}"},
  };
  // ASSERT_TRUE ends the test at the first payload that fails to parse, so the error text is shown
  // instead of a long diff against an empty string.
  for (const auto& c : cases) {
    const auto got = diagnostics_file_text(c.payload);
    ASSERT_TRUE(got.ok()) << c.payload << ": " << got.error();
    EXPECT_EQ(*got, c.file) << c.payload;
  }
}

// Each expected message is the fixed prefix plus the kind of fault and where it is. The column
// counts the characters read on that line, including the bad one: "" gives column 0, "[1,2" gives
// 4, and {"a":1,} gives 8.
TEST(DiagnosticsFileText, FaultsNameTheKindAndPlaceButNeverQuoteThePayload) {
  const std::string pre = "invalid diagnostics payload: syntax error while parsing ";
  struct Case {
    std::string payload;
    std::string error;
  };
  // In the deep case, the second line starts with 10 characters, "[[[","b":, before the 10000
  // opening brackets, so the fault lands at column 10010. The brackets inside the string add no
  // depth.
  const Case cases[] = {
      {"", pre + "value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {R"({"a":1,})", pre + "object key - unexpected '}'; expected string literal at line 1 column 8"},
      {"[1,2", pre + "array - unexpected end of input; expected ']' at line 1 column 4"},
      {"{}\n{}", pre + "value - unexpected '{'; expected end of input at line 2 column 1"},
      {"{\"a\":\n  nope}", pre + "value - invalid literal at line 2 column 4"},
      {"-", pre + "value - invalid number; expected digit after '-' at line 1 column 1"},
      {R"(["\ud800"])",
       pre + "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 9"},
      // The reader's own messages would quote these secrets.
      {R"({"token":"sk_live_SECRET)", pre + "value - invalid string: missing closing quote at line 1 column 24"},
      {"{sk_live_SECRET:1}", pre + "object key - invalid literal; expected string literal at line 1 column 2"},
      {R"({"x": "s'; expected SECRET)", pre + "value - invalid string: missing closing quote at line 1 column 26"},
      {"[1e999]", "invalid diagnostics payload: number out of range at line 1 column 6"},
      // Writing it would overflow the stack; brackets inside strings do not count.
      {"{\"a\":\n\"[[[\",\"b\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "invalid diagnostics payload: nesting deeper than 10000 levels at line 2 column 10010"},
  };
  // The check for SECRET runs on every message, not only on the three payloads that contain it.
  for (const auto& c : cases) {
    const auto got = diagnostics_file_text(c.payload);
    ASSERT_FALSE(got.ok()) << c.payload;
    EXPECT_EQ(got.error(), c.error) << c.payload;
    EXPECT_EQ(got.error().find("SECRET"), std::string::npos);
  }
}

using testing::Answer;

// The fixture builds the app with the launcher command table and managed states. It also points
// the app's main thread at the fake one that call() pumps.
class ExportDiagnostics : public ::testing::Test {
 protected:
  ExportDiagnostics() : app(build_app_config(), launcher_commands()) {
    register_managed_states(app);
    app.services().main_thread = &main;
  }

  // Both arguments travel as JSON strings under payloadJson and path. The fake main thread is
  // pumped until the command answers, and the test fails if it never does.
  Answer call(const std::string& payload, const std::string& path) {
    return testing::call_command(app, "export_diagnostics", json{{"payloadJson", payload}, {"path", path}},
                                 [&](auto done) { EXPECT_TRUE(main.pump_until(done)); });
  }

  // What a folder holds, by name.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorting makes the comparison independent of the order in which the directory iterator
    // returns entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  // tmp and main are declared before app, so they are built before it and destroyed after it. This
  // matters because app keeps the address of main.
  TempDir tmp;
  testing::FakeMainThread main;
  App app;
};

// On success, the answer is the path given, as a JSON string. It is not resolved or made absolute.
TEST_F(ExportDiagnostics, WritesTheFileAndAnswersThePathAsGiven) {
  const std::string file = "{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": {\n    \"online\": true\n  }\n}";
  const fs::path path = tmp / "support.json";
  // A longer old file is replaced whole, not overwritten in place.
  testing::write_file(path, std::string(4096, 'o'));
  EXPECT_EQ(call(R"({"online":true})", path.string()), (Answer{true, json(path.string()).dump()}));
  EXPECT_EQ(testing::read_file(path), file);

  // A relative path is written under the working folder and answered unchanged.
  const fs::path old_cwd = fs::current_path();
  fs::create_directory(tmp / "cwd");
  fs::current_path(tmp / "cwd");
  // This first call fails because cwd/sub does not exist yet. The system resolves
  // "./sub/../out.json" step by step, and sub must exist before ".." can leave it.
  const Answer relative = call(R"({"online":true})", "./sub/../out.json");
  fs::create_directory(tmp / "cwd/sub");
  const Answer relative_again = call(R"({"online":true})", "./sub/../out.json");
  fs::current_path(old_cwd);
  EXPECT_EQ(relative, (Answer{false, "failed to write diagnostics: No such file or directory"}));
  EXPECT_EQ(relative_again, (Answer{true, "\"./sub/../out.json\""}));
  EXPECT_EQ(testing::read_file(tmp / "cwd/out.json"), file);
  // The top folder holds only cwd and support.json, so writing support.json left no temporary file
  // beside it.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"cwd", "support.json"}));
}

// 10000 brackets on their own are accepted. The refused case above nests the same 10000 inside an
// object, one level more.
TEST(DiagnosticsFileText, NestingUpToTheLimitIsWritten) {
  const auto got = diagnostics_file_text(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->starts_with("{\n  \"appVersion\": \"0.1.0\",\n  \"diagnostics\": [\n")) << got->substr(0, 80);
}

// Each case fails either while reading the payload or while writing the file. After each one the
// folder must look as before: existing.json still reads "old", no new.json appears, and a-folder
// stays empty.
TEST_F(ExportDiagnostics, FailuresLeaveFilesAsTheyWere) {
  testing::write_file(tmp / "existing.json", "old");
  fs::create_directory(tmp / "a-folder");
  struct Case {
    const char* what;
    std::string payload;
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"an empty payload", "", tmp / "new.json",
       "invalid diagnostics payload: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1 column 0"},
      {"a bad payload over an existing file", "{", tmp / "existing.json",
       "invalid diagnostics payload: syntax error while parsing object key - unexpected end of input; expected string "
       "literal at line 1 column 1"},
      {"a missing folder", "{}", tmp / "missing/new.json", "failed to write diagnostics: No such file or directory"},
      {"a folder at the path", "{}", tmp / "a-folder", "failed to write diagnostics: Is a directory"},
  };
  // The checks run after every case, so anything an earlier case left behind also fails every
  // later case.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.payload, c.path.string()), (Answer{false, c.error})) << c.what;
    EXPECT_EQ(testing::read_file(tmp / "existing.json"), "old") << c.what;
    // No file made, no temporary left behind.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"a-folder", "existing.json"})) << c.what;
    EXPECT_TRUE(fs::is_empty(tmp / "a-folder")) << c.what;
  }
}

}  // namespace
}  // namespace tessary
