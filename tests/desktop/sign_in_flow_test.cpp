// The browser sign-in from end to end with real parts: the account server over HTTPS, the
// gnome-keyring secret service, a browser registered as the desktop's https handler, the
// launcher registered as the tessary:// handler, its real second starts, its window and tray.
// Token texts are compared, never printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "keyring.hpp"
#include "launcher_process.hpp"
#include "session.hpp"
#include "src/net/http_client.hpp"
#include "status_notifier.hpp"
#include "support/account_server.hpp"
#include "support/host_process.hpp"
#include "support/proxy_env.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

const std::string kStartQuery = "scheme=tessary&redirect=tessary%3A%2F%2Fauth%2Fcallback&next=%2Fdashboard";
const std::string kCallback = "tessary://auth/callback?token=";

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tray's look, as a panel reads it.
struct TrayLook {
  std::string title, icon;
  std::vector<MenuRow> menu;
};

TrayLook tray_look(bool signed_in) {
  return {signed_in ? "Tessary \xE2\x80\x94 Signed in" : "Tessary \xE2\x80\x94 Signed out",
          signed_in ? "tray-green" : "tray-gray",
          {
              menu_item(signed_in ? "Signed in to Tessary" : "Not signed in", false),
              menu_separator(),
              menu_item("Open Ardel (not installed)", false),
              menu_item("Open Sibbe (not installed)", false),
              menu_item("Open Kesta (not installed)", false),
              menu_item("Open Velmo (not installed)", false),
              menu_separator(),
              menu_item("Show Dashboard"),
              menu_item("Sign out", signed_in),
              menu_separator(),
              menu_item("Quit Tessary"),
          }};
}

class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    server = std::make_unique<AccountServer>();
    env = sandbox.environment(
        {{"TESSARY_ACCOUNT_URL", server->base_url()}, {"SSL_CERT_FILE", (test_pki_dir() / "ca.pem").string()}});
    ASSERT_TRUE(Keyring::shared().running());
    install_browser();
  }
  ~SignInFlow() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // A browser, the desktop's handler of https: it writes down the address it is given, asks for it
  // without following the redirect, writes down where it was sent and opens that address.
  void install_browser() {
    const fs::path home = sandbox.root() / "home";
    const fs::path script = home / "bin" / "browser";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$1\" >> '"
                          << opened_file().string()
                          << "'\n"
                             "location=$(curl -s --noproxy '*' --cacert \"$SSL_CERT_FILE\" -o /dev/null "
                             "-w '%{redirect_url}' \"$1\")\n"
                             "printf '%s\\n' \"$location\" >> '"
                          << sent_on_file().string()
                          << "'\n"
                             "exec gio open \"$location\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path apps = sandbox.root() / "data" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    const auto run =
        run_program({"/usr/bin/xdg-mime", "default", "test-browser.desktop", "x-scheme-handler/https"}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // Makes `program` the desktop's handler of tessary:// links, by the launcher's own installer.
  void install_tessary_handler(const std::string& program) {
    const auto run = run_program({TESSARY_INSTALL_DESKTOP_ENTRY, program}, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  fs::path opened_file() const { return sandbox.root() / "browser-opened"; }
  fs::path sent_on_file() const { return sandbox.root() / "browser-sent-on"; }

  // The stored sign-in record as JSON; null when there is none.
  json stored_record() {
    const auto run = secret_tool({"lookup", "service", "orvane.launcher", "user", "oauth_tokens"});
    if (run.exit_code != 0 || run.out.empty()) return nullptr;
    return json::parse(run.out, nullptr, false);
  }

  // The tray registered after `after` earlier registrations.
  std::optional<StatusNotifierView> wait_for_tray(size_t after) {
    const std::string registered = wait_for_registration(watcher, 60s, after);
    if (registered.empty()) return std::nullopt;
    return StatusNotifierView(desktop, registered, owner_of(desktop, "orvane.launcher"));
  }

  // Waits until the tray shows the look, then compares all of it.
  void expect_tray(const StatusNotifierView& view, bool signed_in) {
    const TrayLook want = tray_look(signed_in);
    pump_until([&] { return view.property("Title") == want.title; }, 60s);
    EXPECT_EQ(view.property("Title"), want.title);
    EXPECT_EQ(view.property("IconName"), want.icon);
    EXPECT_EQ(view.menu_rows(), want.menu);
  }

  CleanProxyEnv no_proxies;
  Sandbox sandbox;
  std::unique_ptr<AccountServer> server;
  std::vector<std::string> env;
  DbusMock watcher{TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                   "/StatusNotifierWatcher"};
  GDBusConnection* desktop = open_desktop_connection();
};

TEST_F(SignInFlow, BrowserSignInIsStoredRestoredBySecondStartAndSignedOutFromTheTray) {
  // --- Sign-in, started from the page of the launcher's host. ---
  install_tessary_handler(TESSARY_TEST_HOST);
  std::optional<HostProcess> host;
  host.emplace(sandbox, std::vector<std::string>{},
               std::map<std::string, std::string>{{"TESSARY_ACCOUNT_URL", server->base_url()}});
  const auto host_tray = wait_for_tray(0);
  ASSERT_TRUE(host_tray.has_value()) << "the host's tray never registered";
  expect_tray(*host_tray, false);

  host->eval(R"(
    window.heard = [];
    window.signedIn = new Promise((resolve) => {
      const note = (e) => {
        window.heard.push({event: e.event, payload: e.payload});
        if (e.event === 'session-changed') resolve(window.heard);
      };
      window.listening = Promise.all([__TESSARY__.event.listen('cloud-auth-changed', note),
                                      __TESSARY__.event.listen('session-changed', note)]);
    });
    await window.listening;
    return null;)");
  ASSERT_TRUE(host->request("close").ok);
  ASSERT_EQ(wait_visible(*host, false)["visible"], false);

  EXPECT_EQ(host->eval("return await __TESSARY__.invoke('start_relay', {redirectAfter: '/dashboard'});"), nullptr);
  const json heard = host->eval("return await window.signedIn;");

  // The browser was sent to the start page and on to the callback, which a second start handed over.
  EXPECT_EQ(lines_of(opened_file()), std::vector<std::string>{server->base_url() + "/auth/relay/start?" + kStartQuery});
  const auto sent_on = lines_of(sent_on_file());
  ASSERT_EQ(sent_on.size(), 1u);
  ASSERT_TRUE(sent_on[0].starts_with(kCallback)) << "the browser was not sent to the callback";
  const std::string relay_token = sent_on[0].substr(kCallback.size());
  const auto links = host->notices("deep-link", 1);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0]["urls"] == json::array({sent_on[0]})) << "the second start handed over another address";

  // The page heard the sign-in, in order, and reads the session.
  ASSERT_EQ(heard.size(), 2u) << heard.size();
  EXPECT_EQ(heard[0]["event"], "cloud-auth-changed");
  EXPECT_EQ(heard[0]["payload"]["type"], "Connected");
  EXPECT_EQ(heard[0]["payload"]["email"], "ada@example.com");
  EXPECT_EQ(heard[0]["payload"]["provider"], "relay");
  EXPECT_EQ(heard[1], (json{{"event", "session-changed"}, {"payload", nullptr}}));
  const json session = host->eval("return await __TESSARY__.invoke('get_session');");
  ASSERT_TRUE(session.is_object()) << "no session";
  // The session is made from the stored record, which keeps no creation date.
  EXPECT_EQ(session["user"],
            (json{{"id", "user-1"}, {"email", "ada@example.com"}, {"email_verified", true}, {"created_at", ""}}));
  EXPECT_EQ(session["expires_at"], heard[0]["payload"]["expires_at"]);
  EXPECT_EQ(wait_visible(*host, true)["visible"], true) << "the sign-in did not bring the window back";

  // The account site redeemed the token of the callback once.
  std::vector<AccountServer::Request> redeems;
  for (const auto& r : server->requests())
    if (r.target == "/api/auth/relay/redeem") redeems.push_back(r);
  ASSERT_EQ(redeems.size(), 1u);
  EXPECT_EQ(redeems[0].method, "POST");
  EXPECT_EQ(redeems[0].content_type, "application/json");
  EXPECT_TRUE(json::parse(redeems[0].body, nullptr, false) == json({{"token", relay_token}}))
      << "the redeemed token is not the callback's";

  // The keyring holds the record the session came from.
  const json record = stored_record();
  ASSERT_TRUE(record.is_object()) << "no record in the keyring";
  EXPECT_EQ(record["provider"], "relay");
  EXPECT_EQ(record["user_email"], "ada@example.com");
  EXPECT_EQ(record["expires_at"], session["expires_at"]);
  EXPECT_EQ(record["supabase_url"], server->auth_url());
  EXPECT_EQ(record["supabase_publishable_key"], "pk-test");
  EXPECT_TRUE(record["access_token"] == session["access_token"]) << "the stored access token is not the session's";
  expect_tray(*host_tray, true);
  EXPECT_EQ(host->exit(0), 0);
  host.reset();

  // --- The real launcher restores the stored session, and its tray signs out. ---
  install_tessary_handler(TESSARY_LAUNCHER);
  const size_t registrations = watcher.calls("RegisterStatusNotifierItem").size();
  Launcher launcher(TESSARY_LAUNCHER, env);
  const auto tray = wait_for_tray(registrations);
  ASSERT_TRUE(tray.has_value()) << "the launcher's tray never registered";
  expect_tray(*tray, true);
  EXPECT_TRUE(stored_record() == record) << "restoring an unexpired session changed the record";

  tray->click_row("Sign out");
  expect_tray(*tray, false);
  EXPECT_TRUE(stored_record().is_null()) << "the record outlived the sign-out";
  tray->click_row("Quit Tessary");
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

// Only a sign-in this launcher started may complete: a callback out of the blue is ignored.
TEST_F(SignInFlow, ACallbackNobodyAskedForDoesNotSignIn) {
  install_tessary_handler(TESSARY_LAUNCHER);
  Launcher launcher(TESSARY_LAUNCHER, env);
  const auto tray = wait_for_tray(0);
  ASSERT_TRUE(tray.has_value()) << "the launcher's tray never registered";
  expect_tray(*tray, false);

  server->add_relay_token("unasked-for");
  // A second start ends once the running launcher has taken the link.
  const ProgramRun second = run_program({TESSARY_LAUNCHER, kCallback + "unasked-for"}, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;

  // Redeemed here, the token can no longer sign anybody in; that it was still unused shows the
  // launcher never sent it.
  auto client = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps});
  ASSERT_TRUE(client.ok());
  const auto redeemed = client->send_read_whole(HttpRequest{"POST",
                                                            server->base_url() + "/api/auth/relay/redeem",
                                                            {{"Content-Type", "application/json"}},
                                                            R"({"token":"unasked-for"})"});
  ASSERT_TRUE(redeemed.ok()) << redeemed.error().text;
  EXPECT_EQ(redeemed->first.status, 200) << "the launcher redeemed a token it never asked for";
  EXPECT_EQ(server->requests().size(), 1u) << "the launcher called the account site";

  EXPECT_TRUE(stored_record().is_null()) << "a record was stored";
  expect_tray(*tray, false);
  tray->click_row("Quit Tessary");
  EXPECT_EQ(launcher.wait_exit(60s), 0);
}

}  // namespace
}  // namespace tessary::testing
