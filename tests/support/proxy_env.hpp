#pragma once
// Clears the proxy variables of the test process for the life of the object (and puts them back
// after), so tests reach their servers directly unless they set a proxy themselves.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace tessary::testing {

class CleanProxyEnv {
 public:
  CleanProxyEnv() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// Proxy variables that libcurl cannot use, each with a password in it. Every path that reports a
// network error must name the variable and never show its value.
struct UnusableProxy {
  const char* variable;
  const char* value;
  bool https;  // used for https requests (else for plain http ones)
};
inline constexpr const char* kProxyPassword = "S3cretPw";
inline constexpr UnusableProxy kUnusableProxies[] = {
    {"https_proxy", "http://alice:S3cretPw@proxy.internal:99999", true},
    {"HTTPS_PROXY", "ftp://alice:S3cretPw@proxy.internal:21", true},
    {"all_proxy", "alice:S3cretPw@proxy.internal:99999", true},
    {"http_proxy", "gopher://alice:S3cretPw@proxy.internal", false},
    {"ALL_PROXY", "http://alice:S3cretPw@[proxy.internal]:3128", false},
};
inline std::string unusable_proxy_text(const UnusableProxy& p) {
  return std::string("invalid proxy in the environment variable `") + p.variable + "`: not a usable proxy address";
}

}  // namespace tessary::testing
