#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "src/install/downloads.hpp"
#include "src/install/file_digest.hpp"
#include "support/download_harness.hpp"
#include "support/fault_server.hpp"
#include "support/proxy_env.hpp"
#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::DownloadHarness;
using testing::FaultServer;
using testing::Progress;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kDomain = TESSARY_PRODUCT_DOMAIN;
const std::string kHostRefused = "network: refusing a download URL whose host is not a " + kDomain + " host";
const std::string kNotHttps = "network: refusing a non-HTTPS download URL";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  return names;
}

std::string json_string(const fs::path& path) { return json(path.string()).dump(); }

class DownloadArtifact : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started once for the suite: its PKI folder outlives every test.
    if (testing::product_domain_is_loopback()) server = std::make_unique<FaultServer>();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    if (!server)
      GTEST_SKIP() << "the product domain " << kDomain
                   << " does not reach this machine; configure with -DTESSARY_PRODUCT_DOMAIN=tessary.localhost";
  }

  testing::Answer download(const std::string& url, std::uint64_t expected_size,
                           const std::string& filename = "setup.bin") {
    return harness.call("download_artifact", {{"url", url}, {"expectedSize", expected_size}, {"filename", filename}});
  }

  static inline std::unique_ptr<FaultServer> server;
  TempDir tmp;
  ScopedEnv cache{"XDG_CACHE_HOME", tmp.path().string()};
  fs::path folder = tmp.path() / "orvane.launcher" / "downloads";
  DownloadHarness harness;
};

TEST_F(DownloadArtifact, AddressRules) {
  struct Case {
    std::string url;
    std::optional<std::string> error;  // none: the download is made
  };
  const std::string port = ":" + std::to_string(server->https_port());
  const std::string path = "/bytes/10";
  const Case cases[] = {
      {"HTTPS://dl." + kDomain + port + path, kNotHttps},
      {"Https://dl." + kDomain + port + path, kNotHttps},
      {"http://dl." + kDomain + port + path, kNotHttps},
      {" https://dl." + kDomain + port + path, kNotHttps},
      {"https:/dl." + kDomain + port + path, kNotHttps},
      {"https://" + kDomain + port + path, kHostRefused},
      {"https://" + kDomain + "." + port + path, kHostRefused},
      {"https://127.0.0.1" + port + path, kHostRefused},
      {"https://[::1]" + port + path, kHostRefused},
      {"https://dl" + kDomain + port + path, kHostRefused},
      {"https://dl." + kDomain + ".example.com" + port + path, kHostRefused},
      {"https://example.com/" + kDomain, kHostRefused},
      {"https://dl." + kDomain + ":99999" + path, kHostRefused},
      {"https://", kHostRefused},
      {"https://dl." + kDomain + "%00" + port + path, kHostRefused},
      {"https://DL." + kDomain + port + path, std::nullopt},
      {"https://mirror." + kDomain + port + path, std::nullopt},
      {"https://dl\u3002" + kDomain + port + path, std::nullopt},  // ideographic full stop
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    const auto before = server->requests().size();
    const auto answer = download(c.url, 10);
    if (c.error) {
      EXPECT_FALSE(answer.ok) << c.url;
      EXPECT_EQ(answer.payload, *c.error) << c.url;
      // Refused before the network or the disk was touched.
      EXPECT_EQ(server->requests().size(), before) << c.url;
      EXPECT_FALSE(fs::exists(folder)) << c.url;
    } else {
      EXPECT_TRUE(answer.ok) << c.url << ": " << answer.payload;
      EXPECT_EQ(answer.payload, json_string(folder / "setup.bin")) << c.url;
    }
  }
}

// An international name under the product domain passes the host rule in its ASCII form.
TEST_F(DownloadArtifact, InternationalNameUnderTheDomainPasses) {
  const std::string port = ":" + std::to_string(server->https_port());
  const auto answer = download("https://b\u00FCcher." + kDomain + port + "/bytes/10", 10);
  EXPECT_TRUE(answer.ok) << answer.payload;
  ASSERT_FALSE(server->requests().empty());
  EXPECT_EQ(server->requests().back(), "https GET /bytes/10 xn--bcher-kva." + kDomain + port);
}

TEST_F(DownloadArtifact, SavesTheBodyUnderTheFileNameWithOneEventPerChunk) {
  struct Case {
    std::string target;
    std::uint64_t size;
    std::uint64_t block;  // blocks sent apart arrive as one chunk each
  };
  const Case cases[] = {
      {"/bytes/5000?chunk=1000&pause=150", 5000, 1000},
      {"/bytes/40000?chunk=16384&pause=150", 40000, 16384},
      {"/chunked?n=2000&chunk=500&pause=150", 2000, 500},
  };
  for (const auto& c : cases) {
    const auto answer = download(server->https_url(c.target), c.size, "some/folder\\setup.bin");
    ASSERT_TRUE(answer.ok) << c.target << ": " << answer.payload;
    EXPECT_EQ(answer.payload, json_string(folder / "setup.bin"));
    EXPECT_EQ(testing::read_file(folder / "setup.bin"), testing::fault_pattern(c.size)) << c.target;
    struct stat st {};
    ASSERT_EQ(stat((folder / "setup.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A busy machine may read blocks that were sent apart in one go, so one event can cover
    // several; but every event ends on a block, counts up, and the last one is the whole body.
    ASSERT_FALSE(harness.events.empty()) << c.target;
    std::uint64_t before = 0;
    for (const auto& event : harness.events) {
      EXPECT_EQ(event.total, c.size) << c.target;
      EXPECT_GT(event.downloaded, before) << c.target;
      EXPECT_TRUE(event.downloaded % c.block == 0 || event.downloaded == c.size)
          << c.target << ": an event at " << event.downloaded;
      before = event.downloaded;
    }
    EXPECT_EQ(harness.events.back().downloaded, c.size) << c.target;
  }
}

TEST_F(DownloadArtifact, AFastBodyGivesFewEventsThatRiseToItsSize) {
  const std::uint64_t size = 2000000;
  const auto answer = download(server->https_url("/bytes/2000000?chunk=1000"), size, "fast.bin");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(testing::read_file(folder / "fast.bin"), testing::fault_pattern(size));
  ASSERT_FALSE(harness.events.empty());
  EXPECT_LT(harness.events.size(), size / 1000);
  std::uint64_t before = 0;
  for (const auto& e : harness.events) {
    EXPECT_GT(e.downloaded, before);
    EXPECT_EQ(e.total, size);
    before = e.downloaded;
  }
  EXPECT_EQ(harness.events.back().downloaded, size);
}

// A body is never longer than the size asked for, so that size is the total, whatever the server
// announces.
TEST_F(DownloadArtifact, TotalIsTheSizeAskedFor) {
  struct Case {
    std::string target;
    std::uint64_t expected_size;
  };
  const Case cases[] = {
      {"/no-length?n=1000", 2000},          {"/no-length?n=1000", 1000},      {"/chunked?n=1000&chunk=1000", 1000},
      {"/chunked?n=1000&chunk=1000", 1500}, {"/bytes/1000?chunk=1000", 2000}, {"/bytes/1000?chunk=1000", 1000},
  };
  for (const auto& c : cases) {
    const auto answer = download(server->https_url(c.target), c.expected_size);
    ASSERT_TRUE(answer.ok) << c.target << ": " << answer.payload;
    EXPECT_EQ(testing::read_file(folder / "setup.bin"), testing::fault_pattern(1000)) << c.target;
    ASSERT_FALSE(harness.events.empty()) << c.target;
    for (const auto& e : harness.events) EXPECT_EQ(e.total, c.expected_size) << c.target << " " << c.expected_size;
    EXPECT_EQ(harness.events.back().downloaded, 1000u) << c.target;
  }
}

// A body longer than the size asked for is not the file the manifest names: announced, it is
// refused before a file is made; sent, the download stops there and its file goes.
TEST_F(DownloadArtifact, ABodyLargerThanTheSizeAskedForIsRefusedAndLeavesNoFile) {
  struct Case {
    std::string target;
    std::uint64_t expected_size;
    // Pieces that fit may have been reported before the refusal; whether the stages behind the
    // receiver got to them first is the scheduler's choice, as they are dropped at a refusal.
    bool may_report;
  };
  const Case cases[] = {
      {"/bytes/1000?chunk=1000", 999, false},   {"/bytes/1000?chunk=1000", 0, false},
      {"/no-length?n=1000", 500, false},        {"/chunked?n=1000&chunk=100&pause=150", 700, true},
      {"/no-length?n=50000000", 3000000, true},
  };
  for (const auto& c : cases) {
    const auto answer = download(server->https_url(c.target), c.expected_size);
    EXPECT_FALSE(answer.ok) << c.target;
    EXPECT_EQ(answer.payload, "checksum-mismatch: the download is larger than the " + std::to_string(c.expected_size) +
                                  " bytes announced for it and was not installed")
        << c.target;
    EXPECT_TRUE(names_in(folder).empty()) << c.target;
    if (!c.may_report) {
      EXPECT_TRUE(harness.events.empty()) << c.target;
    }
    for (const auto& e : harness.events) {
      EXPECT_LE(e.downloaded, c.expected_size) << c.target;
      EXPECT_EQ(e.total, c.expected_size) << c.target;
    }
  }
}

TEST_F(DownloadArtifact, EmptyBodyGivesAnEmptyFileAndNoEvent) {
  const auto answer = download(server->https_url("/bytes/0"), 100);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(fs::exists(folder / "setup.bin"));
  EXPECT_EQ(fs::file_size(folder / "setup.bin"), 0u);
  EXPECT_TRUE(harness.events.empty());
}

TEST_F(DownloadArtifact, ReplacesAnOlderFileOfTheSameName) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  testing::write_file(folder / "setup.bin", std::string(5000, 'x'));
  const auto answer = download(server->https_url("/bytes/100"), 100);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(testing::read_file(folder / "setup.bin"), testing::fault_pattern(100));
}

TEST_F(DownloadArtifact, RefusedAnswersAndUnreachableServersLeaveNoFile) {
  struct Case {
    std::string url;
    std::string error;  // the start of the text
    bool whole;         // the error is the whole text
  };
  const std::string http_target = server->http_url("/bytes/10");
  // The test certificate names both: only the host rule can stop them.
  const std::string loopback = "https://127.0.0.1:" + std::to_string(server->https_port()) + "/bytes/11";
  const std::string by_name = "https://localhost:" + std::to_string(server->https_port()) + "/bytes/11";
  const Case cases[] = {
      {server->https_url("/status/404"), "network: the download server returned 404 Not Found", true},
      {server->https_url("/status/500"), "network: the download server returned 500 Internal Server Error", true},
      {server->https_url("/status/599"), "network: the download server returned 599 <unknown status code>", true},
      {server->https_url("/status/304"), "network: the download server returned 304 Not Modified", true},
      {server->https_url("/redirect?to=/status/403"), "network: the download server returned 403 Forbidden", true},
      // Redirects may only lead where the first address may, and are refused with its texts.
      {server->https_url("/redirect?to=" + http_target), kNotHttps, true},
      {server->https_url("/redirect?to=" + loopback), kHostRefused, true},
      {server->https_url("/redirect?to=" + by_name), kHostRefused, true},
      {server->https_url("/redirect?to=" + server->https_url("/redirect?to=" + loopback, "mirror")), kHostRefused,
       true},
      {server->https_url("/chain/11"), "network: could not reach the download server: ", false},
      {server->https_url("/bytes/10", "expired"), "network: could not reach the download server: ", false},
      {"https://dl." + kDomain + ":1/bytes/10", "network: could not reach the download server: ", false},
  };
  for (const auto& c : cases) {
    const auto answer = download(c.url, 10);
    EXPECT_FALSE(answer.ok) << c.url;
    if (c.whole) {
      EXPECT_EQ(answer.payload, c.error) << c.url;
    } else {
      EXPECT_TRUE(answer.payload.starts_with(c.error)) << c.url << ": " << answer.payload;
      EXPECT_GT(answer.payload.size(), c.error.size()) << c.url;  // the cause follows
    }
    EXPECT_TRUE(names_in(folder).empty()) << c.url;
    EXPECT_TRUE(harness.events.empty()) << c.url;
  }
  // A refused hop is never asked for.
  for (const auto& request : server->requests()) EXPECT_FALSE(request.starts_with("https GET /bytes/11 ")) << request;
}

TEST_F(DownloadArtifact, UnusableProxyVariablesAreNamedNeverQuoted) {
  for (const auto& p : testing::kUnusableProxies) {
    if (!p.https) continue;  // downloads are https only
    SCOPED_TRACE(p.variable);
    ScopedEnv env(p.variable, p.value);
    const auto answer = download(server->https_url("/bytes/10"), 10);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "network: could not reach the download server: " + testing::unusable_proxy_text(p));
    EXPECT_TRUE(names_in(folder).empty());
  }
}

TEST_F(DownloadArtifact, RedirectToAnotherHttpsHostIsFollowed) {
  const auto to = server->https_url("/bytes/300?chunk=100%26pause=150", "mirror");
  const auto answer = download(server->https_url("/redirect?to=" + to), 300);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(testing::read_file(folder / "setup.bin"), testing::fault_pattern(300));
  // The mirror's pieces are reported as they come; how many reads they take depends on the
  // machine's load (two may arrive together), so only their order and their end are fixed.
  ASSERT_FALSE(harness.events.empty());
  for (size_t i = 1; i < harness.events.size(); ++i)
    EXPECT_LT(harness.events[i - 1].downloaded, harness.events[i].downloaded) << i;
  EXPECT_EQ(harness.events.back(), (testing::Progress{300, 300}));
}

TEST_F(DownloadArtifact, BodyBrokenOffRemovesThePartialFile) {
  const char* targets[] = {"/cut/close?n=200000", "/cut/reset?n=200000", "/chunked-cut?n=200000"};
  for (const auto* target : targets) {
    // An older complete file of that name goes too: what is left must never look finished.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    testing::write_file(folder / "setup.bin", "older");
    const auto answer = download(server->https_url(target), 200000);
    EXPECT_FALSE(answer.ok) << target;
    const std::string start = "network: the download was interrupted: ";
    EXPECT_TRUE(answer.payload.starts_with(start)) << target << ": " << answer.payload;
    EXPECT_GT(answer.payload.size(), start.size()) << target;
    EXPECT_TRUE(names_in(folder).empty()) << target;
    // Some bytes arrived before the break.
    EXPECT_FALSE(harness.events.empty()) << target;
  }
}

TEST_F(DownloadArtifact, APlantedLinkInPlaceOfTheFolderIsRefused) {
  TempDir elsewhere;
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere.path(), folder);
  const auto answer = download(server->https_url("/bytes/100"), 100);
  EXPECT_EQ(answer.payload,
            "permission: could not create a temporary file: " + folder.string() + " is not a real folder");
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  EXPECT_TRUE(fs::is_symlink(folder));
}

TEST_F(DownloadArtifact, ALinkAtTheFileNameIsNotWrittenThrough) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  TempDir elsewhere;
  testing::write_file(elsewhere / "target", "untouched");
  fs::create_symlink(elsewhere / "target", folder / "setup.bin");
  const auto answer = download(server->https_url("/bytes/100"), 100);
  EXPECT_TRUE(answer.payload.starts_with("permission: could not create a temporary file: ")) << answer.payload;
  EXPECT_EQ(testing::read_file(elsewhere / "target"), "untouched");
}

TEST_F(DownloadArtifact, ExplicitProxy) {
  struct Case {
    json proxy;
    std::string error;  // the start of the text; empty: the download is made
    bool reaches_server;
  };
  const Case cases[] = {
      {nullptr, "", true},
      {{{"scheme", "http"}, {"host", "bad host"}, {"port", 3128}}, "network: invalid proxy: Bad hostname", false},
      // Nothing listens on port 1: the request never gets past the proxy.
      {{{"scheme", "http"}, {"host", "127.0.0.1"}, {"port", 1}},
       "network: could not reach the download server: ",
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    const auto before = server->requests().size();
    const auto answer = harness.call(
        "download_artifact",
        {{"url", server->https_url("/bytes/10")}, {"expectedSize", 10}, {"filename", "setup.bin"}, {"proxy", c.proxy}});
    EXPECT_EQ(answer.ok, c.error.empty()) << c.proxy << ": " << answer.payload;
    EXPECT_TRUE(answer.payload.starts_with(c.error)) << c.proxy << ": " << answer.payload;
    EXPECT_EQ(server->requests().size() > before, c.reaches_server) << c.proxy;
    EXPECT_EQ(fs::exists(folder), c.reaches_server) << c.proxy;
  }
}

TEST_F(DownloadArtifact, TwoDownloadsAtOnceEachGetTheirAnswer) {
  const auto a = server->https_url("/bytes/50000?chunk=1000");
  const auto b = server->https_url("/bytes/30000?chunk=1000");
  auto first = std::make_shared<std::optional<testing::Answer>>();
  auto second = std::make_shared<std::optional<testing::Answer>>();
  InvokeCall one{"download_artifact",
                 {{"url", a}, {"expectedSize", 50000}, {"filename", "a.bin"}},
                 Responder(harness.main, [first](bool ok, std::string p) {
                   *first = {ok, std::move(p)};
                 })};
  InvokeCall two{"download_artifact",
                 {{"url", b}, {"expectedSize", 30000}, {"filename", "b.bin"}},
                 Responder(harness.main, [second](bool ok, std::string p) {
                   *second = {ok, std::move(p)};
                 })};
  ASSERT_TRUE(invoke_handler(harness.app, one));
  ASSERT_TRUE(invoke_handler(harness.app, two));
  ASSERT_TRUE(harness.main.pump_until([&] { return first->has_value() && second->has_value(); }));
  EXPECT_EQ((*first)->payload, json_string(folder / "a.bin"));
  EXPECT_EQ((*second)->payload, json_string(folder / "b.bin"));
  EXPECT_EQ(testing::read_file(folder / "a.bin"), testing::fault_pattern(50000));
  EXPECT_EQ(testing::read_file(folder / "b.bin"), testing::fault_pattern(30000));
  // Each download's events end at its own size.
  const auto reached = [&](std::uint64_t size) {
    return std::count(harness.events.begin(), harness.events.end(), testing::Progress{size, size});
  };
  EXPECT_EQ(reached(50000), 1);
  EXPECT_EQ(reached(30000), 1);
}

constexpr const char* kIntegrityFailed =
    "checksum-mismatch: this download failed its integrity check and was not installed";

std::string sha256_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish()->sha256;
}

// Whether a file was read, as the kernel reports reads (inotify), from the watch's start on.
class ReadWatch {
 public:
  explicit ReadWatch(const fs::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_ || inotify_add_watch(fd_.get(), file.c_str(), IN_ACCESS) < 0)
      throw std::runtime_error("cannot watch " + file.string());
  }
  // The events a read makes are queued before the read returns.
  bool read() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_ACCESS) seen_ = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return seen_;
  }

 private:
  UniqueFd fd_;
  bool seen_ = false;
};

// The digest of a download is taken from the bytes as they were written: checking the file right
// after its download answers from it without reading the file again.
TEST_F(DownloadArtifact, CheckedRightAfterItsDownloadTheFileIsNotReadAgain) {
  const std::uint64_t size = 300000;
  const std::string digest = sha256_of(testing::fault_pattern(size));
  ASSERT_TRUE(download(server->https_url("/bytes/300000?chunk=65536"), size).ok);
  const auto file = folder / "setup.bin";
  const std::string path = file.string();

  ReadWatch watch(file);
  EXPECT_EQ(harness.call("verify_checksum", {{"path", path}, {"expectedSha256", digest}}), testing::kNull);
  EXPECT_EQ(harness.call("verify_checksum", {{"path", path}, {"expectedSha256", digest}}), testing::kNull);
  EXPECT_FALSE(watch.read());

  // A launcher started afresh knows nothing of it, and reads it.
  DownloadHarness restarted;
  EXPECT_EQ(restarted.call("verify_checksum", {{"path", path}, {"expectedSha256", digest}}), testing::kNull);
  EXPECT_TRUE(watch.read());

  // Another digest than that of the bytes written fails, and the file goes.
  ASSERT_TRUE(download(server->https_url("/bytes/300000?chunk=65536"), size).ok);
  ReadWatch again(file);
  EXPECT_EQ(harness.call("verify_checksum", {{"path", path}, {"expectedSha256", sha256_of("other")}}),
            (testing::Answer{false, kIntegrityFailed}));
  EXPECT_FALSE(fs::exists(file));
}

// Whatever changed the file after its download, its check reads it again and fails: a record of
// the download never vouches for other bytes.
TEST_F(DownloadArtifact, AFileChangedAfterItsDownloadFailsItsCheck) {
  const std::uint64_t size = 100000;
  const std::string pattern = testing::fault_pattern(size);
  std::string flipped = pattern;
  flipped[size / 2] = static_cast<char>(flipped[size / 2] ^ 1);
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"replaced by a file of the same size",
       [&](const fs::path& file) {
         testing::write_file(file.string() + ".new", flipped);
         fs::rename(file.string() + ".new", file);
       }},
      {"appended to",
       [](const fs::path& file) {
         UniqueFd fd(open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
         ASSERT_TRUE(posix::write_all(fd.get(), "x").ok());
       }},
      // At once, and with its modification time put back: only its change time tells.
      {"rewritten in place with the same size and modification time",
       [&](const fs::path& file) {
         struct stat before {};
         ASSERT_EQ(stat(file.c_str(), &before), 0);
         UniqueFd fd(open(file.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_EQ(pwrite(fd.get(), flipped.data() + size / 2, 1, static_cast<off_t>(size / 2)), 1);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(futimens(fd.get(), times), 0);
       }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(download(server->https_url("/bytes/100000?chunk=65536"), size).ok) << c.change;
    const auto file = folder / "setup.bin";
    c.make(file);
    EXPECT_EQ(harness.call("verify_checksum", {{"path", file.string()}, {"expectedSha256", sha256_of(pattern)}}),
              (testing::Answer{false, kIntegrityFailed}))
        << c.change;
    EXPECT_FALSE(fs::exists(file)) << c.change;
  }
}

// Two downloads writing one file at once each know only their own bytes: the file is read.
TEST_F(DownloadArtifact, TwoDownloadsIntoOneFileLeaveItToBeRead) {
  auto answers = std::make_shared<std::vector<testing::Answer>>();
  std::vector<InvokeCall> calls;
  for (const char* target : {"/bytes/50000?chunk=1000&pause=20", "/bytes/30000?chunk=1000&pause=20"})
    calls.push_back({"download_artifact",
                     {{"url", server->https_url(target)}, {"expectedSize", 50000}, {"filename", "same.bin"}},
                     Responder(harness.main, [answers](bool ok, std::string p) {
                       answers->push_back({ok, std::move(p)});
                     })});
  for (auto& call : calls) ASSERT_TRUE(invoke_handler(harness.app, call));
  ASSERT_TRUE(harness.main.pump_until([&] { return answers->size() == 2; }));
  const auto file = folder / "same.bin";
  ReadWatch watch(file);
  EXPECT_EQ(harness.call("verify_checksum",
                         {{"path", file.string()}, {"expectedSha256", sha256_of(testing::read_file(file))}}),
            testing::kNull);
  EXPECT_TRUE(watch.read());
}

// Small, read-only and no-exec file systems for real: a tmpfs mounted in a private mount
// namespace, with the download made by a probe process inside it.
class DownloadFileSystems : public DownloadArtifact {
 protected:
  void SetUp() override {
    DownloadArtifact::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare (util-linux) is not installed";
    const auto probe = testing::run_tool({"/usr/bin/unshare", "-m", "/bin/true"});
    if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  }

  // Mounts a tmpfs with `options` on a fresh folder, makes it the cache folder and downloads there.
  json download_on(const std::string& options, const std::string& url, std::uint64_t expected_size) {
    TempDir mount_point;
    ScopedEnv cache_in_mount("XDG_CACHE_HOME", mount_point.path().string());
    const auto run = testing::run_tool({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount -t tmpfs -o \"$0\" tmpfs \"$1\" && shift && exec \"$@\"", options,
                                        mount_point.path().string(), TESSARY_DOWNLOAD_PROBE, url,
                                        std::to_string(expected_size), "setup.bin"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return json::parse(run.out, nullptr, false);
  }
};

TEST_F(DownloadFileSystems, Table) {
  struct Case {
    std::string options;
    std::string target;
    std::uint64_t expected_size;
    bool ok;
    std::string payload;  // for failures
    json files;
  };
  const Case cases[] = {
      // 64 KiB cannot hold 1 MiB: the write fails half-way and the partial file goes.
      {"size=64k", "/bytes/1048576?chunk=16384", 1048576, false,
       "disk-full: not enough free disk space to finish the download", json::array()},
      // Written apart from the receiving: a disk that fills while later pieces arrive still
      // fails the download as full, and the partial file goes.
      {"size=1m", "/bytes/6291456?chunk=65536", 6291456, false,
       "disk-full: not enough free disk space to finish the download", json::array()},
      {"size=64k,ro", "/bytes/1000", 1000, false,
       "permission: could not create a temporary file: Read-only file system", json::array()},
      // Saving needs no execute permission: the installer step is what cares.
      {"size=4m,noexec", "/bytes/100000?chunk=10000", 100000, true, "", json::array({"setup.bin"})},
      // An endless body stops at the size asked for, long before the disk is full.
      {"size=4m", "/endless", 1048576, false,
       "checksum-mismatch: the download is larger than the 1048576 bytes announced for it and was not installed",
       json::array()},
  };
  for (const auto& c : cases) {
    const auto report = download_on(c.options, server->https_url(c.target), c.expected_size);
    ASSERT_TRUE(report.is_object()) << c.options;
    EXPECT_EQ(report["ok"], c.ok) << c.options << ": " << report["payload"];
    if (!c.ok) {
      EXPECT_EQ(report["payload"], c.payload) << c.options;
    }
    EXPECT_EQ(report["files"], c.files) << c.options;
  }
}

}  // namespace
}  // namespace tessary
