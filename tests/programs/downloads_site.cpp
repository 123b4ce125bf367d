// downloads_site: the tests' downloads site (support/downloads_site.hpp) as a program, for test
// drivers that are not C++ (the WebDriver suite, the benchmarks): manifests and installers are made
// from the same templates with real digests, then served by downloads_server.
//
//   downloads_site --pki DIR [--port N] [--cors ORIGIN] [--fault CHANNEL=KIND]... [--pad PATH=BYTES]...
//                  [--publish CHANNEL=VERSION[:INSTALLER]]...
//
// KIND is one of schema-version-1, one-bad-element, no-linux-artifact, wrong-digest,
// foreign-host-artifact. --pad makes the installer at PATH ("/files/<channel>/<file name>") BYTES
// bigger; it still runs. --publish makes a release of the template the channel's latest before the
// site opens; INSTALLER is installs (the default), fails (exit 1, nothing registered) or
// registers-nothing (exit 0, nothing registered). The first line of the output describes the site,
// tab-separated:
//   "SITE <origin>\t<record folder>\t<install root>\t<site folder>"
// Standard input, one command a line, each acknowledged with "ACK <command word>" (or "ERR ..."):
//   DOWN <channel> / HTML <channel> / HANG <channel> / SLOW <path> <bytes> <ms> / RESET -
//                  as downloads_server
//   REQUESTS -     "REQ <method>\t<target>\t<origin>" for every request read since the last REQUESTS,
//                  each field escaped as downloads_server escapes it
//   PUBLISH <channel> <version> [<installer>]   as --publish, while the site runs
// The site and its files are gone at the end of the input.
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/downloads_site.hpp"
#include "support/line_protocol.hpp"

namespace {

using tessary::testing::DownloadsFault;
using tessary::testing::DownloadsSite;
using tessary::testing::Installer;

const std::map<std::string, DownloadsFault, std::less<>> kFaults = {
    {"schema-version-1", DownloadsFault::SchemaVersion1},           {"one-bad-element", DownloadsFault::OneBadElement},
    {"no-linux-artifact", DownloadsFault::NoLinuxArtifact},         {"wrong-digest", DownloadsFault::WrongDigest},
    {"foreign-host-artifact", DownloadsFault::ForeignHostArtifact},
};

const std::map<std::string, Installer, std::less<>> kInstallers = {
    {"installs", Installer::Installs},
    {"fails", Installer::Fails},
    {"registers-nothing", Installer::RegistersNothing},
};

Installer installer_named(const std::string& word) {
  const auto found = kInstallers.find(word.empty() ? "installs" : word);
  if (found == kInstallers.end()) throw std::invalid_argument("unknown installer " + word);
  return found->second;
}

int usage(const std::string& why) {
  std::cerr << "downloads_site: " << why
            << "\nusage: downloads_site --pki DIR [--port N] [--cors ORIGIN] [--fault CHANNEL=KIND]... "
               "[--pad PATH=BYTES]... [--publish CHANNEL=VERSION[:INSTALLER]]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  DownloadsSite::Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage(std::string(flag) + " needs a value");
    const std::string value = argv[i + 1];
    try {
      if (flag == "--pki") {
        options.pki = value;
      } else if (flag == "--port") {
        options.port = static_cast<unsigned short>(std::stoul(value));
      } else if (flag == "--cors") {
        options.cors_origin = value;
      } else if (flag == "--pad") {
        const auto eq = value.find('=');
        if (eq == std::string::npos) return usage("--pad needs PATH=BYTES");
        options.padding[value.substr(0, eq)] = std::stoull(value.substr(eq + 1));
      } else if (flag == "--publish") {
        const auto eq = value.find('='), colon = value.find(':');
        if (eq == std::string::npos) return usage("--publish needs CHANNEL=VERSION[:INSTALLER]");
        const auto version_end = colon == std::string::npos ? value.size() : colon;
        options.publications.push_back(
            {value.substr(0, eq), value.substr(eq + 1, version_end - eq - 1),
             installer_named(colon == std::string::npos ? std::string() : value.substr(colon + 1))});
      } else if (flag == "--fault") {
        const auto eq = value.find('=');
        const auto kind = eq == std::string::npos ? kFaults.end() : kFaults.find(value.substr(eq + 1));
        if (kind == kFaults.end()) return usage("unknown fault " + value);
        options.faults[value.substr(0, eq)] = kind->second;
      } else {
        return usage("unknown option " + std::string(flag));
      }
    } catch (const std::exception&) {
      return usage("bad value for " + std::string(flag));
    }
  }
  if (options.pki.empty()) return usage("--pki is needed");

  // A publication the template cannot make ends the site here, with its reason.
  std::optional<DownloadsSite> made;
  try {
    made.emplace(std::move(options));
  } catch (const std::exception& e) {
    std::cerr << "downloads_site: " << e.what() << std::endl;
    return 1;
  }
  DownloadsSite& site = *made;
  std::cout << "SITE " << site.origin() << '\t' << site.record_dir().string() << '\t' << site.install_root().string()
            << '\t' << site.site_dir().string() << std::endl;

  std::size_t reported = 0;
  const auto run = [&](std::string_view word, std::string_view text) -> std::optional<std::string> {
    std::istringstream words{std::string(text)};
    std::string arg;
    words >> arg;
    try {
      if (word == "DOWN") {
        site.down(arg);
      } else if (word == "HTML") {
        site.html(arg);
      } else if (word == "HANG") {
        site.hang(arg);
      } else if (word == "SLOW") {
        std::size_t bytes = 0;
        int ms = 0;
        if (!(words >> bytes >> ms)) return "SLOW needs a path, a piece size and a pause";
        site.slow(arg, bytes, ms);
      } else if (word == "PUBLISH") {
        std::string version, installer;
        words >> version >> installer;
        site.publish(arg, version, installer_named(installer));
      } else if (word == "RESET") {
        site.reset();
      } else if (word == "REQUESTS") {
        const auto requests = site.requests();
        for (; reported < requests.size(); ++reported) {
          const auto& r = requests[reported];
          tessary::testing::server::print_request({r.method, r.target, r.origin});
        }
      } else {
        return "unknown command";
      }
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::nullopt;
  };
  for (std::string line; std::getline(std::cin, line);) tessary::testing::server::answer_command(line, run);
  return 0;
}
