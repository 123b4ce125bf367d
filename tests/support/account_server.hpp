#pragma once
// The account server (tests/programs/account_server.cpp) as a child of the test: the account site
// and its authentication service over HTTPS with the test PKI. Link the test with the
// `account_server_fixture` CMake target.
//
//   AccountServer server({.lifetime = 3600, .email = "ada@example.com", .apikey = "pk-test"});
//   server.base_url()                  // https://account.<product domain>:<port>
//   server.auth_url()                  // base_url() + "/auth-service"
//   server.add_relay_token("t")        // POST /api/auth/relay/redeem {"token":"t"} works once
//   server.add_refresh_token("r")      // a live session whose refresh token is "r"
//   server.canned(503, "{}")           // a base URL under which everything answers 503 "{}"
//   server.gated("g", server.base_url())  // the same base, each request held until open_gate("g")
//   server.dropping()                  // a base URL whose requests are read and left unanswered
//   server.feedback_url()              // the feedback function, under auth_url()
//   server.answer_feedback(429, "{}")  // the next feedback request answers this (else an issueUrl)
//   server.hold_feedback("g")          // the next feedback POST is held until open_gate("g")
//   server.requests()                  // {method, target, apikey, content_type, body, authorization},
//                                      // oldest first
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "support/base64url.hpp"
#include "support/fault_server.hpp"
#include "support/line_protocol.hpp"

namespace tessary::testing {

struct AccountServerOptions {
  std::int64_t lifetime = 3600;  // seconds an access token lives
  std::string email = "ada@example.com";
  std::string apikey = "pk-test";
};

class AccountServer {
 public:
  using Options = AccountServerOptions;

  struct Request {
    std::string method, target, apikey, content_type, body, authorization;  // a missing header is empty
  };

  explicit AccountServer(Options options = {})
      : server_({TESSARY_ACCOUNT_SERVER, "--pki", trusted_test_pki_dir().string(), "--domain", TESSARY_PRODUCT_DOMAIN,
                 "--lifetime", std::to_string(options.lifetime), "--email", options.email, "--apikey", options.apikey},
                "account server") {
    unsigned port = 0;
    if (std::sscanf(server_.first_line().c_str(), "PORT %u", &port) != 1) {
      throw std::runtime_error("account server: " + server_.first_line());
    }
    base_url_ = "https://account." TESSARY_PRODUCT_DOMAIN ":" + std::to_string(port);
    server_.start();
  }
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  const std::string& base_url() const { return base_url_; }
  std::string auth_url() const { return base_url_ + "/auth-service"; }
  std::string feedback_url() const { return auth_url() + "/functions/v1/issue-forward"; }

  // A base URL under which every request answers `status` with `body` (application/json).
  std::string canned(int status, std::string_view body) const {
    return base_url_ + "/canned/" + std::to_string(status) + "/" + base64url(body);
  }
  // `base` (one of this server's base URLs) with each request held until open_gate(name).
  std::string gated(std::string_view name, std::string_view base) const {
    if (!base.starts_with(base_url_)) throw std::invalid_argument("gated: not a base URL of this server");
    return base_url_ + "/gate/" + std::string(name) + std::string(base.substr(base_url_.size()));
  }
  // A base URL whose requests are read, then the connection is closed without an answer.
  std::string dropping() const { return base_url_ + "/drop"; }

  void add_relay_token(std::string_view token) { server_.command("RELAY", token); }
  void add_refresh_token(std::string_view token) { server_.command("SESSION", token); }
  void open_gate(std::string_view name) { server_.command("OPEN", name); }
  void answer_feedback(int status, std::string_view body) {
    server_.command("ISSUE", std::to_string(status) + " " + base64url(body));
  }
  void hold_feedback(std::string_view gate) { server_.command("HOLD", gate); }

  // Every request read so far, oldest first. A request shows here before its answer is sent, and
  // every request whose answer (or dropped connection) the test has seen shows here.
  std::vector<Request> requests() {
    std::vector<Request> requests;
    for (auto& f : server_.requests(6)) requests.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    return requests;
  }

 private:
  std::string base_url_;
  CommandedServer server_;
};

}  // namespace tessary::testing
