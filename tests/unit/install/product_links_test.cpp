/*
 * Drives the launcher's `open_product_url` and `sideload_import` commands through the real command
 * table. It checks three things per case: the answer, what reaches the opener, and what is left in
 * the download folder. The ProductLinks fixture builds an App with its cache home pointed at a
 * temporary folder, a fake main thread and a RecordingOpener wired in. Table tests share one
 * fixture, so before each case they reset the rate-limit state and the opener's record, and the
 * sideload test also empties the download folder. `call` dispatches a command and pumps the fake
 * main thread until the answer arrives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/scoped_env.hpp"
#include "support/sha256_examples.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

// Records what it is asked to open; fails with `failure` when one is set.
struct RecordingOpener : platform::Opener {
  // Records the URI before consulting `failure`, so an open that fails still shows in `opened`;
  // the last OpenProductUrl case and the "opener fails" sideload case expect exactly that.
  Status<> open(std::string_view uri) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(uri);
    if (failure) return err(*failure);
    return ok_unit;
  }
  // Held inside open around `opened` and `failure`; the tests read and reset both fields between
  // calls without taking it.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

using testing::Answer;
using testing::kAbcSha256;
using testing::kEmptySha256;

class ProductLinks : public ::testing::Test {
 protected:
  // Wires the fake main thread and the recording opener into the services before
  // register_managed_states, so every command dispatched later runs against them.
  ProductLinks() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    app.services().opener = &opener;
    register_managed_states(app);
  }

  // Pumps the fake main thread until the command reports done, for at most 60 seconds; the Answer
  // carries the ok flag and the payload text.
  Answer call(const std::string& name, const json& args) {
    return testing::call_command(app, name, args,
                                 [this](auto done) { return main.pump_until(done, std::chrono::seconds(60)); });
  }

  // Each case gets a fresh budget: these tables are longer than ten calls.
  void reset_rate_limit() {
    // Emptying the recorded calls restarts the budget that the rate-limit test shows to be ten
    // calls per second per command.
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
  }

  // Every regular file below the download folder, by its path inside it, in order.
  std::vector<std::string> downloaded_files() const {
    std::vector<std::string> files;
    // The error_code overloads keep a missing download folder from throwing; the sideload loop
    // removes that folder before every case, and the list is then empty.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(downloads, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), downloads).string());
    // Sorted so the comparison with a case's expected copies doesn't depend on directory order;
    // entries look like `sideload-<digest>/abc.bin`.
    std::sort(files.begin(), files.end());
    return files;
  }

  testing::TempDir cache_home;
  // Members are built in declaration order: XDG_CACHE_HOME points into cache_home before `app` is
  // constructed. They are destroyed in reverse, so `app` goes before `cache` and `cache_home`.
  testing::ScopedEnv cache{"XDG_CACHE_HOME", cache_home.path().string()};
  // Where the commands are expected to place their copies, below the cache home set just above.
  std::filesystem::path downloads = cache_home / "orvane.launcher" / "downloads";
  testing::FakeMainThread main;
  RecordingOpener opener;
  App app;
};

TEST_F(ProductLinks, OpenProductUrl) {
  struct Case {
    const char* url;
    std::optional<const char*> failure;  // of the opener
    Answer answer;
    std::vector<std::string> opened;
  };
  // Schemes match whatever their case and are opened lower-cased. Only the four product schemes
  // pass, and the bare `tessary` scheme is refused like any other. Text that doesn't parse as an
  // absolute URL never reaches the opener, and parse errors are reported under "Invalid URL".
  const Case cases[] = {
      {"tessary-kesta://", {}, {true, "null"}, {"tessary-kesta://"}},
      {"TESSARY-KESTA://", {}, {true, "null"}, {"tessary-kesta://"}},
      {"Tessary-Velmo://runs/r-42?tab=log", {}, {true, "null"}, {"tessary-velmo://runs/r-42?tab=log"}},
      {"tessary-ardel://", {}, {true, "null"}, {"tessary-ardel://"}},
      // What is opened is the parser's form, never the text as given.
      {"  tessary-sibbe://ru\tns/\nx  ", {}, {true, "null"}, {"tessary-sibbe://runs/x"}},
      {"tessary-verent://", {}, {false, "Refused: scheme `tessary-verent` is not a Tessary product scheme"}, {}},
      {"tessary://", {}, {false, "Refused: scheme `tessary` is not a Tessary product scheme"}, {}},
      {"TESSARY://auth/callback", {}, {false, "Refused: scheme `tessary` is not a Tessary product scheme"}, {}},
      {"https://tessary-kesta.example/", {}, {false, "Refused: scheme `https` is not a Tessary product scheme"}, {}},
      {"file:///usr/bin/xterm", {}, {false, "Refused: scheme `file` is not a Tessary product scheme"}, {}},
      {"tessary-kesta", {}, {false, "Invalid URL: relative URL without a base"}, {}},
      {"", {}, {false, "Invalid URL: relative URL without a base"}, {}},
      {"//tessary-kesta/", {}, {false, "Invalid URL: relative URL without a base"}, {}},
      {"tessary-kesta://a b/", {}, {false, "Invalid URL: invalid domain character"}, {}},
      {"tessary-kesta://",
       "no handler is registered for tessary-kesta",
       {false, "Failed to open product URL: no handler is registered for tessary-kesta"},
       {"tessary-kesta://"}},
  };
  for (const auto& c : cases) {
    reset_rate_limit();
    opener.opened.clear();
    // Each case either sets or clears the opener's failure, so a failure from one case never
    // carries into the next.
    opener.failure = c.failure ? std::optional<std::string>(*c.failure) : std::nullopt;
    auto got = call("open_product_url", {{"url", c.url}});
    EXPECT_EQ(got.ok, c.answer.ok) << c.url;
    EXPECT_EQ(got.payload, c.answer.payload) << c.url;
    // An empty expectation means the opener was never called for that case.
    EXPECT_EQ(opener.opened, c.opened) << c.url;
  }
}

TEST_F(ProductLinks, OpenProductUrlNeedsItsArgumentAndIsRateLimited) {
  // The missing-argument call doesn't count against the limit: after it, ten calls still succeed
  // and only the eleventh is refused.
  auto missing = call("open_product_url", json::object());
  EXPECT_EQ(missing.payload, "command `open_product_url` is missing required argument `url`");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call("open_product_url", {{"url", "tessary-kesta://"}}).ok) << i;
  auto eleventh = call("open_product_url", {{"url", "tessary-kesta://"}});
  EXPECT_EQ(eleventh.payload, "rate-limited: max 10 calls/sec for `open_product_url`");
  // The refused eleventh call never reaches the opener.
  EXPECT_EQ(opener.opened.size(), 10u);
}

constexpr const char* kIntegrity = "integrity check failed \u2014 bundle rejected, not installed";
constexpr const char* kFormat = "expected checksum must be 64 lowercase hex characters";

// Each search resumes past the inserted text, so a replacement that itself contains `from` isn't
// rewritten again; replace_all("{d}/{d}", "{d}", "/t") gives "/t//t".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(ProductLinks, SideloadImport) {
  testing::TempDir dir;
  // Bundles: "abc" in several places, an empty one, a folder, and a link into a deeper folder.
  testing::write_file(dir / "abc.bin", "abc");
  testing::write_file(dir / "empty.msi", "");
  testing::write_file(dir / "my bundle #1 \u00e9%.exe", "abc");
  testing::write_file(dir / ".hidden.deb", "abc");
  // 251 letters plus ".deb" make a 255-byte name, which the copy keeps whole.
  const std::string longest = std::string(251, 'l') + ".deb";
  testing::write_file(dir / longest, "abc");
  testing::write_file(dir / "sub" / "abc.bin", "abc");
  std::filesystem::create_directories(dir / "sub" / "deeper");
  // `link` leads into sub/deeper, so "link/.." names sub for the kernel, not the bundle folder
  // itself.
  std::filesystem::create_directory_symlink(dir / "sub" / "deeper", dir / "link");
  // A named pipe: opening it for reading blocks while there is no writer, yet the FIFO case
  // expects a prompt integrity failure.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Resolved once and used both to build the arguments and to fill the expected answers, which
  // echo the path exactly as passed.
  const std::string d = std::filesystem::canonical(dir.path()).string();
  // A case-changed form of the good digest; the case expects it to fail the format check rather
  // than be compared.
  const std::string upper = replace_all(kAbcSha256, "ba", "BA");

  // What is opened is a copy of the checked bytes in the download folder ("{c}"), in a folder of
  // its digest, under the bundle's own name.
  const std::string abc_copy = "sideload-" + std::string(kAbcSha256) + "/abc.bin";
  struct Case {
    const char* what;
    std::string path;                    // "{d}" is the folder
    std::string expected;                // expectedSha256
    std::optional<const char*> failure;  // of the opener
    Answer answer;                       // "{d}" is the folder
    std::vector<std::string> opened;     // "{c}" is the download folder
    std::vector<std::string> copies;     // in the download folder afterwards
  };
  // The success answer echoes the path as passed, the lower-case digest and the byte count, 3 for
  // "abc".
  const std::string sized_abc = R"({"path":"{d}/abc.bin","sha256":")" + std::string(kAbcSha256) + R"(","sizeBytes":3})";
  // Every bundle that can't be read as a regular file gives the same kIntegrity answer, even when
  // the digest is malformed too. kFormat appears only for a readable file, so the file is checked
  // before the digest's form. An empty `opened` expects the opener to be skipped, and an empty
  // `copies` expects nothing left behind.
  const Case cases[] = {
      {"matching digest", "{d}/abc.bin", kAbcSha256, {}, {true, sized_abc}, {"file://{c}/" + abc_copy}, {abc_copy}},
      {"empty bundle",
       "{d}/empty.msi",
       kEmptySha256,
       {},
       {true, R"({"path":"{d}/empty.msi","sha256":")" + std::string(kEmptySha256) + R"(","sizeBytes":0})"},
       {"file://{c}/sideload-" + std::string(kEmptySha256) + "/empty.msi"},
       {"sideload-" + std::string(kEmptySha256) + "/empty.msi"}},
      {"name that needs escaping",
       "{d}/my bundle #1 \u00e9%.exe",
       kAbcSha256,
       {},
       {true, R"({"path":"{d}/my bundle #1 )"
              "\u00e9"
              R"(%.exe","sha256":")" +
                  std::string(kAbcSha256) + R"(","sizeBytes":3})"},
       {"file://{c}/sideload-" + std::string(kAbcSha256) + "/my%20bundle%20%231%20%C3%A9%25.exe"},
       {"sideload-" + std::string(kAbcSha256) + "/my bundle #1 \u00e9%.exe"}},
      // The copy's name is made safe as a download's is: it is never a hidden file.
      {"name that starts with a dot",
       "{d}/.hidden.deb",
       kAbcSha256,
       {},
       {true, R"({"path":"{d}/.hidden.deb","sha256":")" + std::string(kAbcSha256) + R"(","sizeBytes":3})"},
       {"file://{c}/sideload-" + std::string(kAbcSha256) + "/_hidden.deb"},
       {"sideload-" + std::string(kAbcSha256) + "/_hidden.deb"}},
      {"the longest name",
       "{d}/" + longest,
       kAbcSha256,
       {},
       {true, R"({"path":"{d}/)" + longest + R"(","sha256":")" + std::string(kAbcSha256) + R"(","sizeBytes":3})"},
       {"file://{c}/sideload-" + std::string(kAbcSha256) + "/" + longest},
       {"sideload-" + std::string(kAbcSha256) + "/" + longest}},
      // The kernel reads link/.. as sub: the file checked is sub/abc.bin, and its bytes are copied.
      {"dot-dot through a link",
       "{d}/link/../abc.bin",
       kAbcSha256,
       {},
       {true, R"({"path":"{d}/link/../abc.bin","sha256":")" + std::string(kAbcSha256) + R"(","sizeBytes":3})"},
       {"file://{c}/" + abc_copy},
       {abc_copy}},
      {"digest of other content", "{d}/abc.bin", kEmptySha256, {}, {false, kIntegrity}, {}, {}},
      {"missing file, malformed digest", "{d}/missing.exe", "not a digest", {}, {false, kIntegrity}, {}, {}},
      {"missing file, good digest", "{d}/missing.exe", kAbcSha256, {}, {false, kIntegrity}, {}, {}},
      {"folder, malformed digest", "{d}/sub", "", {}, {false, kIntegrity}, {}, {}},
      {"folder, good digest", "{d}/sub", kEmptySha256, {}, {false, kIntegrity}, {}, {}},
      {"FIFO", "{d}/pipe", kEmptySha256, {}, {false, kIntegrity}, {}, {}},
      {"endless device", "/dev/zero", kEmptySha256, {}, {false, kIntegrity}, {}, {}},
      {"empty path", "", kEmptySha256, {}, {false, kIntegrity}, {}, {}},
      {"NUL inside the path", std::string("{d}/abc.bin\0.txt", 16), kAbcSha256, {}, {false, kIntegrity}, {}, {}},
      {"upper-case digest", "{d}/abc.bin", upper, {}, {false, kFormat}, {}, {}},
      {"63 characters", "{d}/abc.bin", std::string(kAbcSha256).substr(1), {}, {false, kFormat}, {}, {}},
      {"65 characters", "{d}/abc.bin", std::string(kAbcSha256) + "0", {}, {false, kFormat}, {}, {}},
      {"blank around", "{d}/abc.bin", std::string(" ") + kAbcSha256, {}, {false, kFormat}, {}, {}},
      // Nothing was started from the copy: it goes.
      {"opener fails",
       "{d}/abc.bin",
       kAbcSha256,
       "no application for application/x-msdownload",
       {false, "failed to launch verified installer: no application for application/x-msdownload"},
       {"file://{c}/" + abc_copy},
       {}},
  };
  for (const auto& c : cases) {
    reset_rate_limit();
    // Removed so each case's copies are judged alone, without leftovers from earlier cases.
    std::filesystem::remove_all(downloads);
    opener.opened.clear();
    opener.failure = c.failure ? std::optional<std::string>(*c.failure) : std::nullopt;
    const std::string path = replace_all(c.path, "{d}", d);
    auto got = call("sideload_import", {{"bundlePath", path}, {"expectedSha256", c.expected}});
    EXPECT_EQ(got.ok, c.answer.ok) << c.what;
    EXPECT_EQ(got.payload, replace_all(c.answer.payload, "{d}", d)) << c.what;
    std::vector<std::string> opened;
    // Expected URIs name the absolute download folder, which the cases write as "{c}".
    for (const auto& uri : c.opened) opened.push_back(replace_all(uri, "{c}", downloads.string()));
    EXPECT_EQ(opener.opened, opened) << c.what;
    EXPECT_EQ(downloaded_files(), c.copies) << c.what;
    for (const auto& copy : c.copies)
      EXPECT_EQ(testing::read_file(downloads / copy), c.expected == kEmptySha256 ? "" : "abc") << c.what;
    // Whatever the outcome, the bundles stay where they are, unchanged.
    EXPECT_EQ(testing::read_file(dir / "abc.bin"), "abc") << c.what;
    EXPECT_EQ(testing::read_file(dir / "sub" / "abc.bin"), "abc") << c.what;
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.msi")) << c.what;
  }
}

TEST_F(ProductLinks, SideloadRelativePathResolvesAgainstTheWorkingFolder) {
  testing::TempDir dir;
  testing::write_file(dir / "bundles" / "kesta-setup.exe", "abc");
  const auto previous = std::filesystem::current_path();
  // The working folder is restored straight after the call, before any check runs, so later tests
  // see the old one.
  std::filesystem::current_path(dir.path());
  auto got = call("sideload_import", {{"bundlePath", "bundles/kesta-setup.exe"}, {"expectedSha256", kAbcSha256}});
  std::filesystem::current_path(previous);
  EXPECT_TRUE(got.ok) << got.payload;
  // The answer keeps the relative path as given, while the opened URI names the absolute copy in
  // the download folder.
  EXPECT_EQ(got.payload,
            R"({"path":"bundles/kesta-setup.exe","sha256":")" + std::string(kAbcSha256) + R"(","sizeBytes":3})");
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0],
            "file://" + (downloads / ("sideload-" + std::string(kAbcSha256)) / "kesta-setup.exe").string());
}

TEST_F(ProductLinks, SideloadNeedsBothArguments) {
  EXPECT_EQ(call("sideload_import", {{"bundlePath", "/x"}}).payload,
            "command `sideload_import` is missing required argument `expectedSha256`");
  EXPECT_EQ(call("sideload_import", {{"expectedSha256", kAbcSha256}}).payload,
            "command `sideload_import` is missing required argument `bundlePath`");
  // Neither refused call reaches the opener.
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
}  // namespace tessary
