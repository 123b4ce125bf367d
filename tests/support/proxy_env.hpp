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
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace tessary::testing
