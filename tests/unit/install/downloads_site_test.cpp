// The install road through the core's commands against the downloads site made for the tests:
// manifests read with fetch_text, the installer downloaded, checked and started, the product then
// installed, openable and removable; and each fault the site can show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/install/file_digest.hpp"
#include "support/download_harness.hpp"
#include "support/downloads_site.hpp"
#include "support/hive.hpp"
#include "support/proxy_env.hpp"
#include "support/run_tool.hpp"
#include "support/scoped_env.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::DownloadsFault;
using testing::DownloadsSite;

// Decodes an Answer's payload as JSON. fetch_text answers with a JSON string holding the body, so
// callers parse the result a second time to reach the manifest itself.
json parsed(const testing::Answer& a) { return json::parse(a.payload); }

// Waits for a child process of the test to have done something; the deadline only ends a broken run.
template <class Done>
bool eventually(Done&& done) {
  // Polls up to 600 times at 50 ms, about 30 seconds. The last check after the loop still counts a
  // state reached during the final sleep.
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class DownloadsSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
  }

  // Made once: the PKI outlives every test.
  const fs::path& pki = testing::trusted_test_pki_dir();
  testing::CleanProxyEnv no_proxies;
  testing::TestHive hive;
  testing::TempDir xdg;
  // The installed product's desktop entry is looked for under this data folder after the install.
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (xdg.path() / "data").string()};
  // Downloads land in a cache folder of the test's own.
  testing::ScopedEnv cache_home{"XDG_CACHE_HOME", made(xdg.path() / "cache")};
  // Declared after the two ScopedEnv members, so both variables are set when the harness is
  // constructed, and the harness is destroyed before they are restored.
  testing::DownloadHarness core;

  // Creates the folder and any missing parents, does nothing if it already exists, and returns the
  // path as text.
  static std::string made(const fs::path& dir) {
    fs::create_directories(dir);
    return dir.string();
  }

  // Every call passes a null proxy, which matches the proxy-free environment that CleanProxyEnv
  // sets for the fixture.
  testing::Answer fetch(const std::string& url) { return core.call("fetch_text", {{"url", url}, {"proxy", nullptr}}); }
  // Passes the manifest's url, size and filename through unchanged. The harness collects the
  // progress events of the download in core.events.
  testing::Answer download(const json& artifact) {
    return core.call("download_artifact", {{"url", artifact["url"]},
                                           {"expectedSize", artifact["size"]},
                                           {"filename", artifact["filename"]},
                                           {"proxy", nullptr}});
  }
  // Looks only at the release whose version equals the manifest's "latest" and returns its first
  // Linux artifact for the given app. It returns a null json when there is none, and NoLinuxBuild
  // relies on that.
  static json linux_artifact(const json& manifest, const std::string& key) {
    for (const json& release : manifest["releases"]) {
      if (release["version"] != manifest["latest"]) continue;
      for (const json& a : release["artifacts"])
        if (a["app"] == key && a["platform"] == "linux") return a;
    }
    return nullptr;
  }
};

TEST_F(DownloadsSiteTest, InstallsAProductFromItsManifestThroughTheCore) {
  DownloadsSite site;
  const auto read = fetch(site.origin() + "/stable/latest.json");
  ASSERT_TRUE(read.ok) << read.payload;
  const json manifest = json::parse(parsed(read).get<std::string>());
  EXPECT_EQ(manifest["schemaVersion"], 2);
  EXPECT_EQ(manifest["latest"], "0.2.0");
  const json artifact = linux_artifact(manifest, "velmo");
  ASSERT_TRUE(artifact.is_object());

  const auto saved = download(artifact);
  ASSERT_TRUE(saved.ok) << saved.payload;
  const fs::path path = parsed(saved).get<std::string>();
  // The manifest's digest and size are the real ones of the file served.
  const auto digest = sha256_of_file(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, artifact["sha256"]);
  EXPECT_EQ(digest->size, artifact["size"].get<std::uint64_t>());
  // The last progress event must count the whole file, as many bytes as the digest read from disk.
  ASSERT_FALSE(core.events.empty());
  EXPECT_EQ(core.events.back().downloaded, digest->size);

  // Before the installer runs, is_installed succeeds with the JSON string "not-installed", not
  // with an error.
  EXPECT_EQ(core.call("is_installed", {{"bundleId", "orvane.velmo"}}), (testing::Answer{true, "\"not-installed\""}));
  // A matching digest makes verify_checksum answer kNull.
  EXPECT_EQ(core.call("verify_checksum", {{"path", path.string()}, {"expectedSha256", artifact["sha256"]}}),
            testing::kNull);
  EXPECT_EQ(core.call("run_installer", {{"path", path.string()}, {"expectedSha256", artifact["sha256"]}}),
            testing::kNull);
  // next_installer_end reports how the run ended: exit code 0 and no signal.
  EXPECT_EQ(core.next_installer_end(), (json{{"path", path.string()}, {"exitCode", 0}, {"signal", nullptr}}));
  // Registration is polled rather than checked once, because it may appear some time after the
  // installer's end is reported.
  ASSERT_TRUE(eventually([&] {
    return core.call("is_installed", {{"bundleId", "orvane.velmo"}}).payload == "\"installed\"";
  }));
  // The site's record holds one entry, the product with its version, for the installer it served.
  EXPECT_EQ(site.record("installed"), std::vector<std::string>{"velmo 0.2.0"});
  EXPECT_TRUE(fs::exists(xdg.path() / "data" / "applications" / "tessary-velmo.desktop"));
  EXPECT_TRUE(fs::exists(site.install_root() / "velmo" / "uninstall"));

  EXPECT_EQ(core.call("run_uninstaller", {{"bundleId", "orvane.velmo"}}), testing::kNull);
  ASSERT_TRUE(eventually([&] {
    return core.call("is_installed", {{"bundleId", "orvane.velmo"}}).payload == "\"not-installed\"";
  }));
  EXPECT_EQ(site.record("uninstalled"), std::vector<std::string>{"velmo"});

  // Only two requests reach the site, the manifest and the installer. The is_installed, checksum,
  // install and uninstall calls never contact it.
  const auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/stable/latest.json");
  EXPECT_EQ(log[1].target, "/files/stable/tessary-velmo-0.2.0-setup.sh");
}

TEST_F(DownloadsSiteTest, PublishesHistoryAndTheBetaChannel) {
  DownloadsSite site;
  // Stable's history lists 0.1.0 only, while its latest is 0.2.0, as the first test showed.
  const json history = json::parse(parsed(fetch(site.origin() + "/stable/release-history.json")).get<std::string>());
  EXPECT_EQ(history["channel"], "stable");
  ASSERT_EQ(history["releases"].size(), 1u);
  EXPECT_EQ(history["releases"][0]["version"], "0.1.0");
  const json beta = json::parse(parsed(fetch(site.origin() + "/beta/latest.json")).get<std::string>());
  EXPECT_EQ(beta["latest"], "0.3.0");
  // The beta manifest's digest for sibbe must equal the site's own descriptor of that artifact.
  EXPECT_EQ(linux_artifact(beta, "sibbe")["sha256"], site.artifact("beta", "sibbe")["sha256"]);
}

// A release made the latest again and again, its installers as published: what the core tells
// of each installer's end, and what it then finds installed.
TEST_F(DownloadsSiteTest, PublishedReleasesAndTheirInstallers) {
  using testing::Installer;
  // 0.1.0 is published as stable's latest from the start, so the history of releases before it is
  // empty.
  DownloadsSite site({.publications = {{"stable", "0.1.0"}}});
  const auto latest = [&](const std::string& channel) {
    return json::parse(parsed(fetch(site.origin() + "/" + channel + "/latest.json")).get<std::string>());
  };
  const auto history_versions = [&](const std::string& channel) {
    const json history =
        json::parse(parsed(fetch(site.origin() + "/" + channel + "/release-history.json")).get<std::string>());
    std::vector<std::string> versions;
    for (const json& r : history["releases"]) versions.push_back(r["version"]);
    return versions;
  };
  EXPECT_EQ(latest("stable")["latest"], "0.1.0");
  EXPECT_EQ(history_versions("stable"), std::vector<std::string>{});

  struct Case {
    const char* what;
    std::string version;
    Installer installer;
    int exit_code;
    const char* installed;
  };
  // The cases run in order on one site and one installed state. The third case registers the
  // product, which is why the failed update in the fourth still finds it installed.
  const Case cases[] = {
      {"an installer that fails", "0.1.0", Installer::Fails, 1, "\"not-installed\""},
      {"one that registers nothing", "0.1.0", Installer::RegistersNothing, 0, "\"not-installed\""},
      {"one that installs", "0.1.0", Installer::Installs, 0, "\"installed\""},
      // Its product was registered before: a failing update leaves it so.
      {"a failing update", "0.2.0", Installer::Fails, 1, "\"installed\""},
      {"a release of the beta channel, now stable", "0.3.0", Installer::Installs, 0, "\"installed\""},
  };
  std::vector<std::string> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each publication makes the given version stable's latest, served with the named kind of
    // installer.
    site.publish("stable", c.version, c.installer);
    const json manifest = latest("stable");
    EXPECT_EQ(manifest["latest"], c.version);
    const json artifact = linux_artifact(manifest, "velmo");
    // The artifact in the served manifest must equal the site's own record of that artifact.
    EXPECT_EQ(artifact, site.artifact("stable", "velmo"));
    const auto saved = download(artifact);
    ASSERT_TRUE(saved.ok) << saved.payload;
    const std::string path = parsed(saved).get<std::string>();
    EXPECT_EQ(core.call("run_installer", {{"path", path}, {"expectedSha256", artifact["sha256"]}}), testing::kNull);
    EXPECT_EQ(core.next_installer_end(), (json{{"path", path}, {"exitCode", c.exit_code}, {"signal", nullptr}}));
    // The state is read straight after the installer's end, with no polling.
    EXPECT_EQ(core.call("is_installed", {{"bundleId", "orvane.velmo"}}).payload, c.installed);
    // The record grows with every run of the installer, including the failing runs and those that
    // register nothing.
    runs.push_back("velmo " + c.version);
    EXPECT_EQ(site.record("installed"), runs);
  }
  // The releases before the latest, newest first.
  EXPECT_EQ(history_versions("stable"), (std::vector<std::string>{"0.2.0", "0.1.0"}));
  EXPECT_EQ(latest("beta")["latest"], "0.3.0");
  // Publishing a version the site cannot serve throws.
  EXPECT_THROW(site.publish("stable", "9.9.9"), std::runtime_error);
}

TEST_F(DownloadsSiteTest, ManifestFaults) {
  // Each channel is given its own fault: stable serves schema version 1, and beta serves one
  // release whose artifact lacks a field.
  DownloadsSite site({{"stable", DownloadsFault::SchemaVersion1}, {"beta", DownloadsFault::OneBadElement}});
  const json stable = json::parse(parsed(fetch(site.origin() + "/stable/latest.json")).get<std::string>());
  EXPECT_EQ(stable["schemaVersion"], 1);
  const json beta = json::parse(parsed(fetch(site.origin() + "/beta/latest.json")).get<std::string>());
  ASSERT_EQ(beta["releases"].size(), 2u);
  // Only the second release's first artifact lacks "signed". The first release's artifact keeps
  // it, so this is the one bad element.
  EXPECT_FALSE(beta["releases"][1]["artifacts"][0].contains("signed"));
  EXPECT_TRUE(beta["releases"][0]["artifacts"][0].contains("signed"));
}

TEST_F(DownloadsSiteTest, NoLinuxBuild) {
  DownloadsSite site({{"stable", DownloadsFault::NoLinuxArtifact}});
  const json stable = json::parse(parsed(fetch(site.origin() + "/stable/latest.json")).get<std::string>());
  EXPECT_TRUE(linux_artifact(stable, "velmo").is_null());
  // The latest release still carries four artifacts, none of them velmo for Linux.
  EXPECT_EQ(stable["releases"][0]["artifacts"].size(), 4u);
}

TEST_F(DownloadsSiteTest, AWrongDigestFailsTheCheckAndTheFileIsGone) {
  DownloadsSite site({{"stable", DownloadsFault::WrongDigest}});
  const json stable = json::parse(parsed(fetch(site.origin() + "/stable/latest.json")).get<std::string>());
  const json artifact = linux_artifact(stable, "kesta");
  // The download itself succeeds because only the digest in the manifest is wrong. The mismatch is
  // caught by verify_checksum.
  const auto saved = download(artifact);
  ASSERT_TRUE(saved.ok) << saved.payload;
  const fs::path path = parsed(saved).get<std::string>();
  EXPECT_EQ(
      core.call("verify_checksum", {{"path", path.string()}, {"expectedSha256", artifact["sha256"]}}),
      (testing::Answer{false, "checksum-mismatch: this download failed its integrity check and was not installed"}));
  // A failed check deletes the downloaded file, and nothing is installed.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(site.record("installed").empty());
}

TEST_F(DownloadsSiteTest, AForeignHostArtifactIsRefusedBeforeAnyRequest) {
  DownloadsSite site({{"stable", DownloadsFault::ForeignHostArtifact}});
  const json stable = json::parse(parsed(fetch(site.origin() + "/stable/latest.json")).get<std::string>());
  const json artifact = linux_artifact(stable, "ardel");
  // The manifest points the artifact at a host outside the product domain.
  EXPECT_TRUE(artifact["url"].get<std::string>().starts_with("https://downloads.example.net/files/"));
  EXPECT_EQ(
      download(artifact),
      (testing::Answer{false, "network: refusing a download URL whose host is not a " TESSARY_PRODUCT_DOMAIN " host"}));
  // The core refuses the URL without connecting, so the site's log holds only the manifest
  // request.
  EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(DownloadsSiteTest, AChannelDownOrAnsweringHtml) {
  DownloadsSite site;
  // down makes beta answer with status 503. html makes stable answer successfully with an HTML
  // page.
  site.down("beta");
  site.html("stable");
  EXPECT_EQ(fetch(site.origin() + "/beta/latest.json"), (testing::Answer{false, "status 503 Service Unavailable"}));
  const auto page = fetch(site.origin() + "/stable/latest.json");
  // An HTML answer is not an error for fetch_text. The caller gets the page text and must notice
  // that it is not JSON.
  ASSERT_TRUE(page.ok);
  EXPECT_TRUE(parsed(page).get<std::string>().starts_with("<!doctype html>"));
  // reset clears the faults, and beta serves its manifest again.
  site.reset();
  EXPECT_TRUE(fetch(site.origin() + "/beta/latest.json").ok);
}

TEST_F(DownloadsSiteTest, AHungChannelReadsRequestsAndNeverAnswers) {
  DownloadsSite site;
  site.hang("stable");
  // The port is the text after the last ':' of the origin.
  const std::string port = site.origin().substr(site.origin().rfind(':') + 1);
  const auto asked = testing::run_tool({"/usr/bin/curl", "-sS", "--max-time", "1", "--cacert",
                                        (testing::test_pki_dir() / "ca.pem").string(), "--resolve",
                                        "downloads." TESSARY_PRODUCT_DOMAIN ":" + port + ":127.0.0.1",
                                        site.origin() + "/stable/latest.json"});
  EXPECT_EQ(asked.exit_code, 28) << asked.err;  // curl's "operation timed out"
  const auto log = site.requests();
  // The hung site still read and logged the request before it stopped answering.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/stable/latest.json");
  site.reset();
  EXPECT_TRUE(fetch(site.origin() + "/stable/latest.json").ok);
}

TEST_F(DownloadsSiteTest, ASlowBodyArrivesInManyProgressEvents) {
  DownloadsSite site;
  const json artifact = site.artifact("stable", "sibbe");
  const std::uint64_t size = artifact["size"];
  // The installer is sent in 64-byte pieces, 20 ms apart.
  site.slow("/files/stable/tessary-sibbe-0.2.0-setup.sh", 64, 20);
  const auto saved = download(artifact);
  ASSERT_TRUE(saved.ok) << saved.payload;
  // Pieces 20 ms apart reach the client one by one, each its own event; allow some to merge.
  EXPECT_GE(core.events.size(), size / 64 / 4);
  EXPECT_EQ(core.events.back().downloaded, size);
  // The byte counts of successive events must strictly increase.
  for (size_t i = 1; i < core.events.size(); ++i) EXPECT_GT(core.events[i].downloaded, core.events[i - 1].downloaded);
}

TEST_F(DownloadsSiteTest, AnswersCorsOnlyForThePageOrigin) {
  // The second argument is the page origin that the site accepts for CORS.
  DownloadsSite site({}, "tessary://localhost");
  const std::string url = site.origin() + "/stable/latest.json";
  const std::string port = site.origin().substr(site.origin().rfind(':') + 1);
  // -D - writes the response headers to stdout and the body is discarded, so out holds only the
  // headers.
  auto head = [&](const std::string& origin) {
    return testing::run_tool({"/usr/bin/curl", "-sS", "-D", "-", "-o", "/dev/null", "--cacert",
                              (testing::test_pki_dir() / "ca.pem").string(), "--resolve",
                              "downloads." TESSARY_PRODUCT_DOMAIN ":" + port + ":127.0.0.1", "-H", "Origin: " + origin,
                              url});
  };
  const auto page = head("tessary://localhost");
  ASSERT_EQ(page.exit_code, 0) << page.err;
  // For the accepted origin, the header echoes that exact origin.
  EXPECT_NE(page.out.find("Access-Control-Allow-Origin: tessary://localhost\r\n"), std::string::npos) << page.out;
  const auto other = head("https://evil.example");
  // Any other origin gets no Access-Control-Allow-Origin header at all.
  EXPECT_EQ(other.out.find("Access-Control-Allow-Origin"), std::string::npos) << other.out;
  const auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  // Both requests are logged with the Origin they sent.
  EXPECT_EQ(log[0].origin, "tessary://localhost");
  EXPECT_EQ(log[1].origin, "https://evil.example");
}

}  // namespace
}  // namespace tessary
