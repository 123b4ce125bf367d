#pragma once
// The fault server (tests/programs/fault_server.cpp) as a child of the test, with the throwaway
// PKI it serves. Link the test with the `fault_server_fixture` CMake target.
//
//   FaultServer server;                        // trusts the test CA through SSL_CERT_FILE
//   server.https_url("/bytes/1000?chunk=100")  // https://dl.<product domain>:<port>/bytes/...
//   server.https_url("/echo", "expired")       // served with the expired leaf (chosen by name)
//   server.requests()                          // "https GET /echo expired.<domain>:<port>", ...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "support/run_tool.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {

// True when the product domain's names reach this machine without DNS (libcurl sends every
// *.localhost name to loopback). The HTTP tests need it; the test build sets it.
inline bool product_domain_is_loopback() {
  const std::string_view domain = TESSARY_PRODUCT_DOMAIN;
  return domain == "localhost" || domain.ends_with(".localhost");
}

// The folder of the test PKI (see tests/support/make-test-pki): the one CTest made for this run
// (TESSARY_TEST_PKI), else one made once per test process.
inline const std::filesystem::path& test_pki_dir() {
  static const std::filesystem::path dir = [] {
    if (const char* made = std::getenv("TESSARY_TEST_PKI"); made != nullptr && *made != '\0') {
      return std::filesystem::path(made);
    }
    static TempDir own;
    const auto run = run_tool({TESSARY_MAKE_TEST_PKI, own.path().string(), TESSARY_PRODUCT_DOMAIN});
    if (run.exit_code != 0) throw std::runtime_error("make-test-pki failed: " + run.err);
    return own.path();
  }();
  return dir;
}

// test_pki_dir(), with its CA made the one this process trusts (libcurl reads SSL_CERT_FILE).
inline const std::filesystem::path& trusted_test_pki_dir() {
  const auto& pki = test_pki_dir();
  setenv("SSL_CERT_FILE", (pki / "ca.pem").c_str(), 1);
  return pki;
}

// The bytes /bytes/N, /chunked, /no-length and the cut paths send: byte i is i % 251.
inline std::string fault_pattern(std::uint64_t count) {
  std::string s(count, '\0');
  for (std::uint64_t i = 0; i < count; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

class FaultServer {
 public:
  // The certificate served unless the host name's first label asks for another.
  enum class Leaf { Valid, WrongName, Expired, Untrusted };

  explicit FaultServer(Leaf leaf = Leaf::Valid)
      : process_({TESSARY_FAULT_SERVER, "--pki", trusted_test_pki_dir().string(), "--leaf", leaf_name(leaf)},
                 "fault server") {
    // The first line names the ports.
    unsigned https = 0, http = 0;
    if (std::sscanf(process_.first_line().c_str(), "PORTS %u %u", &https, &http) != 2) {
      throw std::runtime_error("fault server: " + process_.first_line());
    }
    https_port_ = static_cast<std::uint16_t>(https);
    http_port_ = static_cast<std::uint16_t>(http);
    process_.start([this](std::string_view line) {
      if (line.starts_with("REQ ")) requests_.emplace_back(line.substr(4));
    });
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::uint16_t https_port() const { return https_port_; }
  std::uint16_t http_port() const { return http_port_; }

  // "<label>.<product domain>"
  static std::string host(std::string_view label = "dl") { return std::string(label) + "." TESSARY_PRODUCT_DOMAIN; }
  std::string https_url(std::string_view target, std::string_view label = "dl") const {
    return "https://" + host(label) + ":" + std::to_string(https_port_) + std::string(target);
  }
  std::string http_url(std::string_view target, std::string_view label = "dl") const {
    return "http://" + host(label) + ":" + std::to_string(http_port_) + std::string(target);
  }

  // Every request read so far, oldest first: "<https|http> <method> <target> <Host header>".
  // A request shows here before its answer is sent.
  std::vector<std::string> requests() {
    auto lock = process_.lock();
    process_.drain();
    return requests_;
  }

 private:
  static const char* leaf_name(Leaf leaf) {
    static constexpr const char* kLeaves[] = {"valid", "wrong-name", "expired", "untrusted"};
    return kLeaves[static_cast<int>(leaf)];
  }

  std::uint16_t https_port_ = 0, http_port_ = 0;
  std::vector<std::string> requests_;
  ServerProcess process_;  // last: its reader thread, which uses the members above, ends first
};

}  // namespace tessary::testing
