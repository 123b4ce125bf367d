#pragma once
// The downloads site (tests/programs/downloads_server.cpp) as a child of the test, with its files
// made for the test: manifests generated from the committed template downloads/site.json, with the
// real digests and sizes of installers made from downloads/installer.sh.in. Link the test with the
// `downloads_site_fixture` CMake target.
//
//   DownloadsSite site({{"beta", DownloadsFault::WrongDigest}}, "tessary://localhost");
//   site.origin()                     // https://downloads.<product domain>:<port>
//   site.artifact("stable", "velmo")  // the latest stable Linux artifact of Velmo, as published
//   site.down("beta"); site.html("stable"); site.hang("beta"); site.slow(path, 512, 5);
//   site.requests()                   // {method, target, origin}, oldest first
//   site.publish("stable", "0.3.0", Installer::Fails)   // a new latest release, its installers failing
//
// The installers record what they did in record_dir(): "installed" (a line "<key> <version>" per
// run, also of one that then fails), "opened" (the address of every tessary-<key>:// opened) and
// "uninstalled".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "src/base/json.hpp"
#include "src/install/file_digest.hpp"
#include "support/fault_server.hpp"
#include "support/line_protocol.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {

// What is wrong with one channel's latest-release file.
enum class DownloadsFault {
  None,
  SchemaVersion1,       // "schemaVersion": 1
  OneBadElement,        // one more release whose artifact lacks "signed"
  NoLinuxArtifact,      // the Windows builds only
  WrongDigest,          // every sha256 is the digest of other bytes
  ForeignHostArtifact,  // the installers' addresses are on a host outside the product domain
};

// What a release's installers do once they have recorded their run.
enum class Installer {
  Installs,          // install and register the product, exit 0
  Fails,             // exit 1, registering nothing
  RegistersNothing,  // exit 0, registering nothing
};

class DownloadsSite {
 public:
  struct Request {
    std::string method, target, origin;
  };

  // A release of the template (of any channel) made a channel's latest.
  struct Publication {
    std::string channel, version;
    Installer installer = Installer::Installs;
  };

  struct Options {
    std::map<std::string, DownloadsFault> faults{};  // by channel
    std::string cors_origin{};                       // the page's origin, answered in CORS headers
    unsigned short port = 0;                         // 0 lets the system pick one
    std::filesystem::path pki{};                     // empty: the test process's own trusted PKI
    // Bytes added after an installer's script, by its path on the site ("/files/<channel>/<name>"):
    // a big installer that still runs.
    std::map<std::string, std::uint64_t> padding{};
    // Published in this order over the template before the site opens.
    std::vector<Publication> publications{};
  };

  // `faults` by channel; `cors_origin` is the page's origin, answered in CORS headers; `port` 0
  // lets the system pick one. Installers put products under install_root().
  explicit DownloadsSite(std::map<std::string, DownloadsFault> faults = {}, std::string cors_origin = {},
                         unsigned short listen_port = 0)
      : DownloadsSite(Options{std::move(faults), std::move(cors_origin), listen_port, {}, {}, {}}) {}

  explicit DownloadsSite(Options options)
      : options_(std::move(options)),
        install_root_(dir_.path() / "products"),
        server_(start_args(), "downloads server") {
    unsigned port = 0;
    if (std::sscanf(server_.first_line().c_str(), "PORT %u", &port) != 1) {
      throw std::runtime_error("downloads server: " + server_.first_line());
    }
    origin_ = "https://downloads." TESSARY_PRODUCT_DOMAIN + (port == 443 ? std::string() : ":" + std::to_string(port));
    read_template();
    for (const auto& p : options_.publications) make_latest(p);
    for (const auto& [channel, version] : latest_) write_channel(channel);
    server_.start();
  }
  DownloadsSite(const DownloadsSite&) = delete;
  DownloadsSite& operator=(const DownloadsSite&) = delete;

  const std::string& origin() const { return origin_; }
  std::filesystem::path site_dir() const { return dir_.path() / "site"; }
  std::filesystem::path record_dir() const { return dir_.path() / "record"; }
  const std::filesystem::path& install_root() const { return install_root_; }

  // The channel's latest-release file as published (parsed).
  json manifest(const std::string& channel) const { return read_json(site_dir() / channel / "latest.json"); }
  // The latest release's Linux x64 artifact of a product as published (before any fault).
  const json& artifact(const std::string& channel, const std::string& key) const {
    return artifacts_.at(channel + "/" + key);
  }
  // Lines of a record file the installers write; empty when it does not exist yet.
  std::vector<std::string> record(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(record_dir() / name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Makes `version` (a release of the template, of any channel) the channel's latest, with
  // installers that do as `installer` says; the releases before it form the channel's history.
  // Publishing a version again replaces its installers.
  void publish(const std::string& channel, const std::string& version, Installer installer = Installer::Installs) {
    make_latest({channel, version, installer});
    write_channel(channel);
  }

  void down(std::string_view channel) { server_.command("DOWN", channel); }
  void html(std::string_view channel) { server_.command("HTML", channel); }
  // Requests under the channel are read and never answered.
  void hang(std::string_view channel) { server_.command("HANG", channel); }
  // The file at `path` (as requested, from "/") in pieces of `bytes`, `ms` apart.
  void slow(std::string_view path, std::size_t bytes, int ms) {
    server_.command("SLOW", std::string(path) + " " + std::to_string(bytes) + " " + std::to_string(ms));
  }
  void reset() { server_.command("RESET", "-"); }

  std::vector<Request> requests() {
    std::vector<Request> requests;
    for (auto& f : server_.requests(3)) requests.push_back({f[0], f[1], f[2]});
    return requests;
  }

 private:
  std::vector<std::string> start_args() {
    std::filesystem::create_directories(site_dir());
    std::filesystem::create_directories(record_dir());
    const auto pki = options_.pki.empty() ? trusted_test_pki_dir() : options_.pki;
    std::vector<std::string> args = {
        TESSARY_DOWNLOADS_SERVER,     "--pki", pki.string(), "--site", site_dir().string(), "--port",
        std::to_string(options_.port)};
    if (!options_.cors_origin.empty()) {
      args.push_back("--cors");
      args.push_back(options_.cors_origin);
    }
    return args;
  }

  struct Release {
    std::string version, published_at, notes;
    std::vector<std::string> apps;
    Installer installer = Installer::Installs;
  };

  static json read_json(const std::filesystem::path& file) {
    std::ifstream in(file);
    return json::parse(in);
  }
  // Whole or not at all: the server may be reading the file meanwhile.
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    const auto part = file.string() + ".part";
    std::ofstream(part, std::ios::binary) << text;
    std::filesystem::rename(part, file);
  }
  // The shell stops at the script's last line, so what follows is never read.
  static void pad(const std::filesystem::path& file, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "exit 0\n";
    const std::string block(1 << 20, '#');
    for (std::uint64_t left = bytes; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  static std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const std::string mark = "@" + name + "@";
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }
  static std::string display_name(const std::string& key) {
    std::string name = key;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
  }
  static std::string ending(Installer installer) {
    switch (installer) {
      case Installer::Installs: return "";
      case Installer::Fails: return "exit 1";
      case Installer::RegistersNothing: return "exit 0";
    }
    return "";
  }
  // Dotted numbers, compared part by part.
  static bool older(const std::string& a, const std::string& b) {
    const auto parts = [](const std::string& v) {
      std::vector<unsigned long> out;
      std::istringstream in(v);
      for (std::string piece; std::getline(in, piece, '.');) out.push_back(std::stoul(piece));
      return out;
    };
    return parts(a) < parts(b);
  }

  // One installer per product and version; its artifacts (a Linux and a Windows build) carry its
  // real digest and size.
  json artifacts_for(const std::string& channel, const Release& release) {
    const std::string script = read_file(TESSARY_DOWNLOADS_TEMPLATES "/installer.sh.in");
    json artifacts = json::array();
    for (const std::string& key : release.apps) {
      const std::string filename = "tessary-" + key + "-" + release.version + "-setup.sh";
      const std::string path = "/files/" + channel + "/" + filename;
      const auto file = site_dir() / path.substr(1);
      write(file, replaced(script, {{"KEY", key},
                                    {"NAME", display_name(key)},
                                    {"VERSION", release.version},
                                    {"ENDING", ending(release.installer)},
                                    {"RECORD", record_dir().string()},
                                    {"INSTALL_ROOT", install_root_.string()},
                                    {"REGISTRY", TESSARY_REGISTRY_TOOL}}));
      if (auto padding = options_.padding.find(path); padding != options_.padding.end()) pad(file, padding->second);
      const auto digest = sha256_of_file(file);
      if (!digest) throw std::runtime_error("cannot hash " + file.string());
      for (const char* platform : {"linux", "windows"}) {
        artifacts.push_back({{"app", key},
                             {"platform", platform},
                             {"arch", std::string_view(platform) == "linux" ? "x64" : "universal"},
                             {"filename", filename},
                             {"url", origin_ + path},
                             {"sha256", digest->sha256},
                             {"size", digest->size},
                             {"signed", false}});
      }
    }
    return artifacts;
  }

  // Every channel's releases and latest version as the template publishes them.
  void read_template() {
    const json site = read_json(TESSARY_DOWNLOADS_TEMPLATES "/site.json");
    for (const auto& [channel, spec] : site.items()) {
      for (const char* list : {"history", "releases"}) {
        for (const json& r : spec.at(list))
          releases_[channel].push_back({r.at("version").get<std::string>(), r.at("publishedAt").get<std::string>(),
                                        r.at("notes").get<std::string>(),
                                        r.at("apps").get<std::vector<std::string>>()});
      }
      latest_[channel] = spec.at("latest").get<std::string>();
    }
  }

  void make_latest(const Publication& p) {
    auto& mine = releases_[p.channel];
    auto release = std::find_if(mine.begin(), mine.end(), [&](const Release& r) { return r.version == p.version; });
    if (release == mine.end()) {
      // A release of another channel, published on this one as well.
      for (const auto& [channel, theirs] : releases_) {
        auto found =
            std::find_if(theirs.begin(), theirs.end(), [&](const Release& r) { return r.version == p.version; });
        if (found != theirs.end()) {
          mine.push_back(*found);
          release = std::prev(mine.end());
          break;
        }
      }
    }
    if (release == mine.end()) throw std::runtime_error("the template has no release " + p.version);
    release->installer = p.installer;
    latest_[p.channel] = p.version;
  }

  // The channel's latest release in its latest-release file, the releases before it in its
  // history, newest first; and every installer they name.
  void write_channel(const std::string& channel) {
    const std::string& latest_version = latest_.at(channel);
    std::vector<Release> earlier;
    json releases = json::array();
    for (const Release& r : releases_.at(channel)) {
      if (older(r.version, latest_version)) earlier.push_back(r);
      if (r.version != latest_version) continue;
      json entry = {{"version", r.version},
                    {"channel", channel},
                    {"publishedAt", r.published_at},
                    {"notes", r.notes},
                    {"artifacts", artifacts_for(channel, r)}};
      for (const json& a : entry["artifacts"])
        if (a["platform"] == "linux") artifacts_[channel + "/" + a["app"].get<std::string>()] = a;
      releases.push_back(entry);
    }
    std::sort(earlier.begin(), earlier.end(),
              [](const Release& a, const Release& b) { return older(b.version, a.version); });
    json history = json::array();
    for (const Release& r : earlier) {
      history.push_back({{"version", r.version},
                         {"channel", channel},
                         {"publishedAt", r.published_at},
                         {"notes", r.notes},
                         {"artifacts", artifacts_for(channel, r)}});
    }
    json latest = {{"schemaVersion", 2},
                   {"generatedAt", "2026-03-20T12:00:00Z"},
                   {"latest", latest_version},
                   {"releases", releases}};
    const auto& faults = options_.faults;
    apply(faults.contains(channel) ? faults.at(channel) : DownloadsFault::None, latest);
    write(site_dir() / channel / "release-history.json",
          json{{"schemaVersion", 2}, {"channel", channel}, {"releases", history}}.dump(2));
    write(site_dir() / channel / "latest.json", latest.dump(2));
  }

  static void apply(DownloadsFault fault, json& latest) {
    auto each_artifact = [&](auto&& change) {
      for (json& release : latest["releases"])
        for (json& a : release["artifacts"]) change(a);
    };
    switch (fault) {
      case DownloadsFault::None: break;
      case DownloadsFault::SchemaVersion1: latest["schemaVersion"] = 1; break;
      case DownloadsFault::OneBadElement: {
        json extra = latest["releases"][0];
        extra["version"] = "0.0.9";
        extra["artifacts"][0].erase("signed");
        latest["releases"].push_back(extra);
        break;
      }
      case DownloadsFault::NoLinuxArtifact: {
        for (json& release : latest["releases"]) {
          json kept = json::array();
          for (const json& a : release["artifacts"])
            if (a["platform"] != "linux") kept.push_back(a);
          release["artifacts"] = kept;
        }
        break;
      }
      case DownloadsFault::WrongDigest: each_artifact([](json& a) { a["sha256"] = std::string(64, 'e'); }); break;
      case DownloadsFault::ForeignHostArtifact:
        each_artifact([](json& a) {
          std::string url = a["url"];
          url.replace(0, url.find("/files/"), "https://downloads.example.net");
          a["url"] = url;
        });
        break;
    }
  }

  Options options_;
  TempDir dir_;
  std::filesystem::path install_root_;
  std::string origin_;
  std::map<std::string, json> artifacts_;
  std::map<std::string, std::vector<Release>> releases_;  // by channel, in the template's order
  std::map<std::string, std::string> latest_;             // by channel
  CommandedServer server_;
};

}  // namespace tessary::testing
