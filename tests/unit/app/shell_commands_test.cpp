// notify_update_available and open_external_url through the real dispatcher and command table,
// with recording notifier and opener.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "src/app/commands.hpp"
#include "src/app/external_links.hpp"
#include "src/app/startup.hpp"
#include "src/channel/dispatcher.hpp"
#include "src/net/url.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"
#include "support/scoped_env.hpp"

namespace tessary {
namespace {

using testing::ScopedEnv;

using testing::Answer;

std::string host_of(const char* url) { return std::string(*parse_url(url)->host()); }

// The four variables that add hosts, unset unless a case sets them.
class CleanUrlEnv {
 public:
  explicit CleanUrlEnv(const std::vector<std::pair<const char*, std::string>>& set = {}) {
    for (const char* name :
         {"TESSARY_CONTROL_PLANE_URL", "TESSARY_AUTH_URL", "TESSARY_DOCS_URL", "TESSARY_ACCOUNT_URL"}) {
      std::optional<std::string> value;
      for (const auto& [n, v] : set)
        if (std::string_view(n) == name) value = v;
      vars_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() : app(build_app_config(), launcher_commands()) {
    register_managed_states(app);
    app.services().main_thread = &main;
    app.services().opener = &opener;
    app.services().notifier = &notifier;
  }

  Answer call(const std::string& name, const json& args) {
    // Both commands answer on the main thread before the dispatcher returns: nothing is pumped.
    return testing::call_command(app, name, args, [](auto done) { return done(); });
  }

  testing::FakeMainThread main;
  testing::RecordingOpener opener;
  testing::RecordingNotifier notifier;
  App app;
};

TEST_F(ShellCommands, UpdateNotificationShowsTheTextsAsGiven) {
  struct Case {
    json args;
    std::string title, body;
  };
  const Case cases[] = {
      {{{"product", "Ardel"}, {"version", "2.4.1"}}, "Ardel update available", "Version 2.4.1 is ready to install."},
      {{{"product", ""}, {"version", ""}}, " update available", "Version  is ready to install."},
      // No trimming, no look-up, no escaping: the notifier shows text as text.
      {{{"product", "  verent "}, {"version", "<b>1.0</b> & co"}, {"extra", 1}},
       "  verent  update available",
       "Version <b>1.0</b> & co is ready to install."},
      {{{"product", "Kesta"}, {"version", "3.0.0-beta.2+build.7"}},
       "Kesta update available",
       "Version 3.0.0-beta.2+build.7 is ready to install."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("notify_update_available", c.args), (Answer{true, "null"})) << c.args.dump();
    EXPECT_EQ(notifier.take(), (std::vector<std::pair<std::string, std::string>>{{c.title, c.body}})) << c.args.dump();
  }
}

TEST_F(ShellCommands, UpdateNotificationArgumentErrorsShowNothing) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"product", "Ardel"}}, "command `notify_update_available` is missing required argument `version`"},
      {{{"version", "1"}}, "command `notify_update_available` is missing required argument `product`"},
      {{{"product", "Ardel"}, {"version", 241}},
       "invalid argument `version` for command `notify_update_available`: expected a string, found an integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("notify_update_available", c.args), (Answer{false, c.error})) << c.args.dump();
    EXPECT_TRUE(notifier.take().empty()) << c.args.dump();
  }
}

TEST_F(ShellCommands, RepeatedNotificationsAreEachShown) {
  const json args = {{"product", "Sibbe"}, {"version", "1.2.0"}};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("notify_update_available", args), (Answer{true, "null"}));
  EXPECT_EQ(notifier.take().size(), 3u);
}

TEST_F(ShellCommands, NotificationWithoutANotifierIsABrokenInvariant) {
  app.services().notifier = nullptr;
  EXPECT_DEATH(call("notify_update_available", {{"product", "Ardel"}, {"version", "1"}}), "");
}

TEST_F(ShellCommands, AllowListIsOrderedWithoutDuplicates) {
  std::vector<std::string> built_in = {host_of(TESSARY_ACCOUNT_URL_DEFAULT),
                                       host_of(TESSARY_DOCS_URL_DEFAULT),
                                       TESSARY_PRODUCT_DOMAIN,
                                       TESSARY_VELMO_SUBDOMAIN,
                                       TESSARY_KESTA_SUBDOMAIN,
                                       TESSARY_ARDEL_SUBDOMAIN,
                                       TESSARY_SIBBE_SUBDOMAIN};
  if (*TESSARY_FEEDBACK_ISSUE_HOST) built_in.emplace_back(TESSARY_FEEDBACK_ISSUE_HOST);
  {
    CleanUrlEnv env;
    EXPECT_EQ(external_host_allowlist(), built_in);
  }
  {
    CleanUrlEnv env({{"TESSARY_CONTROL_PLANE_URL", "https://Control.Example:8443/api"},
                     {"TESSARY_AUTH_URL", "http://user:secret@127.0.0.1:54321/auth"},
                     {"TESSARY_DOCS_URL", std::string(TESSARY_DOCS_URL_DEFAULT) + "/other"},
                     {"TESSARY_ACCOUNT_URL", "https://control.example/again"}});
    auto expected = built_in;
    expected.insert(expected.end(), {"control.example", "127.0.0.1"});
    EXPECT_EQ(external_host_allowlist(), expected);
  }
  {
    // Values that are no URL with a host add nothing and break nothing.
    CleanUrlEnv env({{"TESSARY_CONTROL_PLANE_URL", "not a url"},
                     {"TESSARY_AUTH_URL", "mailto:ops@example.org"},
                     {"TESSARY_DOCS_URL", "file:///srv/docs"},
                     {"TESSARY_ACCOUNT_URL", "https://bad\xff.example/"}});
    EXPECT_EQ(external_host_allowlist(), built_in);
  }
}

TEST_F(ShellCommands, ExternalLinksOpenOnlyAllowedHostsInTheirParsedForm) {
  const std::string account = host_of(TESSARY_ACCOUNT_URL_DEFAULT);
  const std::string docs = host_of(TESSARY_DOCS_URL_DEFAULT);
  const std::string domain = TESSARY_PRODUCT_DOMAIN;
  const std::string refused = "URL host is not in the external allowlist";
  struct Case {
    std::string url;
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<std::string> opened;  // what the browser gets; else `error`
    std::string error = "";
  };
  const Case cases[] = {
      // The local machine over plain http, any port.
      {"http://localhost:3104/docs", {}, "http://localhost:3104/docs"},
      {"http://127.0.0.1:5000/", {}, "http://127.0.0.1:5000/"},
      {"HTTP://LocalHost/", {}, "http://localhost/"},
      {"http://127.1/", {}, "http://127.0.0.1/"},
      {"http://loc%61lhost/", {}, "http://localhost/"},
      {"https://localhost/", {}, std::nullopt, refused},
      {"https://localhost/", {{"TESSARY_AUTH_URL", "http://localhost:54321"}}, "https://localhost/"},
      {"http://[::1]/", {}, std::nullopt, refused},
      {"http://localhost./", {}, std::nullopt, refused},
      // Built-in hosts, by exact host only.
      {"https://" + account + ":8443/settings?tab=1#top", {}, "https://" + account + ":8443/settings?tab=1#top"},
      {"https://" + docs + "/guide", {}, "https://" + docs + "/guide"},
      {"https://" + domain, {}, "https://" + domain + "/"},
      {"https://" TESSARY_VELMO_SUBDOMAIN "/", {}, "https://" TESSARY_VELMO_SUBDOMAIN "/"},
      {"http://" TESSARY_SIBBE_SUBDOMAIN "/pricing", {}, "http://" TESSARY_SIBBE_SUBDOMAIN "/pricing"},
      {"https://unlisted." + domain + "/", {}, std::nullopt, refused},
      {"https://evil" + domain + "/", {}, std::nullopt, refused},
      {"https://" + account + ".evil.example/", {}, std::nullopt, refused},
      {"https://" + account + "@evil.example/", {}, std::nullopt, refused},
      {"ftp://" + docs + "/file", {}, std::nullopt, refused},
      // Other schemes.
      {"mailto:support@" + domain, {}, std::nullopt, refused},
      {"file:///etc/passwd", {}, std::nullopt, refused},
      {"javascript:alert(1)", {}, std::nullopt, refused},
      {"tessary-velmo://open", {}, std::nullopt, refused},
      // Hosts from the environment.
      {"https://docs.example.org/x", {}, std::nullopt, refused},
      {"https://docs.example.org/x", {{"TESSARY_DOCS_URL", "https://docs.example.org/"}}, "https://docs.example.org/x"},
      {"https://docs.example.org/x", {{"TESSARY_DOCS_URL", "not a url"}}, std::nullopt, refused},
      {"https://" + docs + "/", {{"TESSARY_DOCS_URL", "not a url"}}, "https://" + docs + "/"},
      {"https://ctl.example/",
       {{"TESSARY_CONTROL_PLANE_URL", "https://ops:pw@CTL.example:9443/v1"}},
       "https://ctl.example/"},
      {"https://acct.example/", {{"TESSARY_ACCOUNT_URL", "https://acct.example"}}, "https://acct.example/"},
      // International names compare and open as punycode.
      {"https://Bücher.Example/ß",
       {{"TESSARY_CONTROL_PLANE_URL", "https://bücher.example:9000/api"}},
       "https://xn--bcher-kva.example/%C3%9F"},
      {"https://bücher.example/", {}, std::nullopt, refused},
      // What opens is the parsed form, never the caller's text.
      {" \t\x01http://localhost/a b\x1f\n", {}, "http://localhost/a%20b"},
      {"http://local\thost/", {}, "http://localhost/"},
      {"http://localhost\\@evil.example/", {}, "http://localhost/@evil.example/"},
      // Not URLs at all.
      {"localhost/docs", {}, std::nullopt, "Invalid URL: relative URL without a base"},
      {"", {}, std::nullopt, "Invalid URL: relative URL without a base"},
      {"http://", {}, std::nullopt, "Invalid URL: empty host"},
      {"http://localhost:99999/", {}, std::nullopt, "Invalid URL: invalid port number"},
      {"http://[::1/", {}, std::nullopt, "Invalid URL: invalid IPv6 address"},
      {"http://1.2.3.4.5/", {}, std::nullopt, "Invalid URL: invalid IPv4 address"},
      {"http://a<b/", {}, std::nullopt, "Invalid URL: invalid domain character"},
  };
  for (const auto& c : cases) {
    CleanUrlEnv env(c.env);
    const Answer answer = call("open_external_url", {{"url", c.url}});
    if (c.opened) {
      EXPECT_EQ(answer, (Answer{true, "null"})) << c.url;
      EXPECT_EQ(opener.take(), std::vector<std::string>{*c.opened}) << c.url;
    } else {
      EXPECT_EQ(answer, (Answer{false, c.error})) << c.url;
      EXPECT_EQ(opener.take(), std::vector<std::string>{}) << c.url;
    }
  }
}

// The feedback service answers with the address of the issue it filed; the page offers to open it.
TEST_F(ShellCommands, TheFeedbackServicesIssuesOpen) {
  const std::string issues = TESSARY_FEEDBACK_ISSUE_HOST;
  if (issues.empty()) GTEST_SKIP() << "this build has no feedback service";
  CleanUrlEnv env;
  EXPECT_EQ(call("open_external_url", {{"url", "https://" + issues + "/issues/7"}}), (Answer{true, "null"}));
  EXPECT_EQ(opener.take(), std::vector<std::string>{"https://" + issues + "/issues/7"});
  EXPECT_EQ(call("open_external_url", {{"url", "https://tracker." + issues + "/issues/7"}}),
            (Answer{false, "URL host is not in the external allowlist"}));
  EXPECT_EQ(opener.take(), std::vector<std::string>{});
}

// Mail links go to the desktop's mail program only in the plain form a support address has.
TEST(MailLinks, OnlyOnePlainAddressPasses) {
  const std::string local64(64, 'a');
  const std::string label63(63, 'b');
  std::string long_domain;  // labels that fit, a name that does not
  for (int i = 0; i < 4; ++i) long_domain += std::string(60, 'c') + ".";
  long_domain += "example.org";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"mailto:support@tessary.app", "mailto:support@tessary.app"},
      {"MailTo:Support.Team+launcher_1-x@Tessary.APP", "mailto:Support.Team+launcher_1-x@tessary.app"},
      {"mailto:" + local64 + "@" + label63 + ".example", "mailto:" + local64 + "@" + label63 + ".example"},
      {"mailto:a@b-c.d-e.example", "mailto:a@b-c.d-e.example"},
      // More than an address.
      {"mailto:support@tessary.app?subject=hi", std::nullopt},
      {"mailto:support@tessary.app?cc=other@example.org", std::nullopt},
      {"mailto:support@tessary.app,other@example.org", std::nullopt},
      {"mailto:support@tessary.app#top", std::nullopt},
      {"mailto:support@tessary.app\n", std::nullopt},
      {"mailto:support@tessary.app/", std::nullopt},
      {"mailto:?to=support@tessary.app", std::nullopt},
      // Not a plain address.
      {"mailto:", std::nullopt},
      {"mailto:support", std::nullopt},
      {"mailto:support@localhost", std::nullopt},
      {"mailto:@tessary.app", std::nullopt},
      {"mailto:support@", std::nullopt},
      {"mailto:a@@tessary.app", std::nullopt},
      {"mailto:a@b@tessary.app", std::nullopt},
      {"mailto:sup%40port@tessary.app", std::nullopt},
      {"mailto:support@tessary%2Eapp", std::nullopt},
      {"mailto: support@tessary.app", std::nullopt},
      {"mailto:\"a b\"@tessary.app", std::nullopt},
      {"mailto:.a@tessary.app", std::nullopt},
      {"mailto:a.@tessary.app", std::nullopt},
      {"mailto:a..b@tessary.app", std::nullopt},
      {"mailto:a@-tessary.app", std::nullopt},
      {"mailto:a@tessary-.app", std::nullopt},
      {"mailto:a@tessary..app", std::nullopt},
      {"mailto:a@tessary.app.", std::nullopt},
      {"mailto:a@[127.0.0.1]", std::nullopt},
      {"mailto:a@b\xc3\xbc"
       "cher.example",
       std::nullopt},
      {"mailto:" + local64 + "a@tessary.app", std::nullopt},
      {"mailto:a@" + label63 + "b.example", std::nullopt},
      {"mailto:a@" + long_domain, std::nullopt},
      // Other schemes.
      {"mailtox:support@tessary.app", std::nullopt},
      {"https://support@tessary.app/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, link] : cases) EXPECT_EQ(mail_link(uri), link) << uri;
}

TEST_F(ShellCommands, OpenerFailureIsTheAnswer) {
  CleanUrlEnv env;
  opener.fail_with("no default handler for http");
  EXPECT_EQ(call("open_external_url", {{"url", "http://localhost/"}}),
            (Answer{false, "Failed to open browser: no default handler for http"}));
  EXPECT_EQ(
      call("open_external_url", {{"url", 42}}),
      (Answer{false, "invalid argument `url` for command `open_external_url`: expected a string, found an integer"}));
}

TEST_F(ShellCommands, OnlyTheOtherCommandsAreRateLimited) {
  CleanUrlEnv env;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call("is_installed", {{"bundleId", "orvane.ardel"}}).ok) << i;
  EXPECT_EQ(call("is_installed", {{"bundleId", "orvane.ardel"}}),
            (Answer{false, "rate-limited: max 10 calls/sec for `is_installed`"}));
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(call("open_external_url", {{"url", "http://localhost/"}}), (Answer{true, "null"})) << i;
    ASSERT_EQ(call("notify_update_available", {{"product", "Velmo"}, {"version", "1"}}), (Answer{true, "null"})) << i;
  }
  EXPECT_EQ(opener.take().size(), 30u);
  EXPECT_EQ(notifier.take().size(), 30u);
  // Neither leaves a trace in the rate-limit state.
  const auto calls = app.state<RateLimitState>().get();
  EXPECT_FALSE(calls.contains("open_external_url"));
  EXPECT_FALSE(calls.contains("notify_update_available"));
}

}  // namespace
}  // namespace tessary
