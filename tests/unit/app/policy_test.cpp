#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "config/app_config.hpp"

namespace tessary {
namespace {

TEST(Policy, ReleaseAndDevelopmentTexts) {
  PolicySources sources{"https://account.example.test", "example.test", "auth.test", ""};
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string connect =
      "connect-src 'self' https://account.example.test https://*.example.test https://*.auth.test";
  const std::string tail = "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:";

  struct Case {
    bool development;
    std::span<const std::string_view> hashes;
    std::string expected;
  };
  const Case cases[] = {
      {false, hashes, "default-src 'self'; " + connect + "; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; " + tail},
      {false, {}, "default-src 'self'; " + connect + "; script-src 'self'; " + tail},
      // A hash would switch 'unsafe-inline' off, so the development policy lists none.
      {true, hashes, "default-src 'self'; " + connect + "; script-src 'self' 'unsafe-inline'; " + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(build_content_security_policy(sources, c.development, c.hashes), c.expected);
}

// The page posts feedback to its service itself: that one origin is admitted, nothing around it.
TEST(Policy, FeedbackOrigin) {
  const std::string head = "connect-src 'self' https://account.example.test https://*.example.test https://*.auth.test";
  struct Case {
    std::string origin;
    std::string connect;
  };
  const Case cases[] = {
      {"", head},
      {"https://feedback.example.org", head + " https://feedback.example.org"},
      {"https://feedback.example.org:8443", head + " https://feedback.example.org:8443"},
  };
  for (const auto& c : cases) {
    PolicySources sources{"https://account.example.test", "example.test", "auth.test", c.origin};
    const std::string policy = build_content_security_policy(sources, false, {});
    EXPECT_EQ(policy.substr(0, policy.find(';')), "default-src 'self'") << c.origin;
    const auto start = policy.find("connect-src");
    EXPECT_EQ(policy.substr(start, policy.find(';', start) - start), c.connect) << c.origin;
  }
}

TEST(Policy, BuiltInConfiguration) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.identifier, "orvane.launcher");
  EXPECT_EQ(c.version, "0.2.0-beta.1");
  EXPECT_EQ(c.product_name, "Tessary");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 1024);
  EXPECT_EQ(c.window.min_height, 700);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"tessary"});
  // A release build has no development address to load.
  if (!c.development) {
    EXPECT_TRUE(c.dev_url.empty());
  }
  const std::string policy = c.content_security_policy({});
  // No script of the page reaches a local service but through the core, which checks whose it is.
  for (const char* local : {"://localhost", "://127.0.0.1", "://[::1]"})
    EXPECT_EQ(policy.find(local), std::string::npos) << policy;
  EXPECT_EQ(c.policy.feedback_origin, TESSARY_FEEDBACK_ORIGIN);
  if (!c.policy.feedback_origin.empty()) {
    EXPECT_NE(policy.find(" " + c.policy.feedback_origin + ";"), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace tessary
