#pragma once
// The user's explicit proxy: what the page's calls carry and the HTTP client uses.
#include <cstdint>
#include <string>

namespace tessary {

struct ProxyConfig {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

}  // namespace tessary
