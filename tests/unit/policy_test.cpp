/*
 * Checks the content security policy text built from the policy sources, in release and in
 * development form, and the values of the built-in application configuration.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace tessary {
namespace {

// The connect-src line shows how the sources expand: the account address as given, then https
// wildcards for subdomains of each of the two domains, then each development origin. In release
// form each hash is appended to script-src in order, and with no hashes script-src is just 'self'.
TEST(Policy, ReleaseAndDevelopmentTexts) {
  PolicySources sources{
      "https://account.example.test", "example.test", "auth.test", {"http://localhost:5000", "http://localhost:5100"}};
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string connect =
      "connect-src 'self' https://account.example.test https://*.example.test https://*.auth.test "
      "http://localhost:5000 http://localhost:5100";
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
  // With an empty hash list, the built-in policy must include the development origin on port 5103
  // and must not include the one on port 3104.
  const std::string policy = c.content_security_policy({});
  EXPECT_NE(policy.find("http://localhost:5103"), std::string::npos);
  EXPECT_EQ(policy.find("localhost:3104"), std::string::npos);
}

}  // namespace
}  // namespace tessary
