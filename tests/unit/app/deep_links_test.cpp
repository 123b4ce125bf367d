/*
 * Tests DeepLinks, which scans an argument list for the first URL of a configured scheme, keeps it
 * as the current link and announces it to subscribers as a JSON array. The cases show that the
 * scheme matches regardless of case and comes out lowercased while the rest of the URL keeps its
 * case. Surrounding whitespace is trimmed. A link handled before anyone subscribed is held for the
 * first subscriber only.
 */
#include <gtest/gtest.h>

#include "src/app/deep_links.hpp"

namespace tessary {
namespace {

TEST(DeepLinks, FirstMatchingArgumentIsAnnounced) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> announced;
  };
  // tessary-velmo only shares a prefix with the configured scheme, so it is no match. An https
  // link is ignored too.
  const Case cases[] = {
      {{"/usr/bin/tessary-launcher"}, std::nullopt},
      {{"/usr/bin/tessary-launcher", "tessary://auth/callback?token=abc"}, "tessary://auth/callback?token=abc"},
      {{"/usr/bin/tessary-launcher", "--flag", "tessary://auth/callback?token=1", "tessary://auth/callback?token=2"},
       "tessary://auth/callback?token=1"},
      // Only configured schemes: product schemes belong to the products.
      {{"/usr/bin/tessary-launcher", "tessary-velmo://x"}, std::nullopt},
      {{"/usr/bin/tessary-launcher", "tessary-velmo://x", "TESSARY://Auth/callback?token=z"},
       "tessary://Auth/callback?token=z"},
      {{"/usr/bin/tessary-launcher", "https://account.tessary.app/"}, std::nullopt},
      {{"/usr/bin/tessary-launcher", "not a url", "  tessary://auth/callback?token=t  "},
       "tessary://auth/callback?token=t"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh instance, subscribed before the arguments arrive, so the announcement
    // is heard directly.
    DeepLinks links({"tessary"});
    std::vector<json> heard;
    links.subscribe([&](const json& urls) { heard.push_back(urls); });
    links.handle_args(c.args);
    if (c.announced) {
      ASSERT_EQ(heard.size(), 1u) << c.args.back();
      EXPECT_EQ(heard[0], json::array({*c.announced}));
      EXPECT_EQ(links.current(), std::vector<std::string>{*c.announced});
    } else {
      EXPECT_TRUE(heard.empty()) << c.args.back();
      EXPECT_FALSE(links.current().has_value());
    }
  }
}

TEST(DeepLinks, RepeatedLinksAreDeliveredAgain) {
  DeepLinks links({"tessary"});
  int heard = 0;
  links.subscribe([&](const json&) { ++heard; });
  // The same link three times is announced three times, with no deduplication against the current
  // link.
  for (int i = 0; i < 3; ++i) links.handle_args({"launcher", "tessary://auth/callback?token=same"});
  EXPECT_EQ(heard, 3);
}

TEST(DeepLinks, LinkOfTheFirstStartReachesTheFirstSubscriberOnce) {
  DeepLinks links({"tessary"});
  // Handled before any subscriber exists. The link is then replayed on the first subscribe and not
  // on later ones.
  links.handle_args({"launcher", "tessary://auth/callback?token=early"});
  std::vector<json> first, second;
  links.subscribe([&](const json& urls) { first.push_back(urls); });
  links.subscribe([&](const json& urls) { second.push_back(urls); });
  EXPECT_EQ(first, std::vector<json>{json::array({"tessary://auth/callback?token=early"})});
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace tessary
