// The core's notification, link and tray code on the real desktop services: libnotify against a
// notification server, GIO's default handlers, the indicator tray under a watcher.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "desktop/linux/desktop.hpp"
#include "desktop/linux/main_thread.hpp"
#include "recording_handler.hpp"
#include "session.hpp"
#include "solid_png.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/app/tray.hpp"
#include "src/channel/dispatcher.hpp"
#include "status_notifier.hpp"
#include "support/command_call.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using testing::pump_until;

using testing::Answer;

// Fixture that builds an App from build_app_config() and launcher_commands(), registers its
// managed states and wires a GLib main thread in as its main-thread service; each test then drives
// commands through call().
class ShellOnTheDesktop : public ::testing::Test {
 protected:
  // The application outlives the test: setup starts tasks that hold on to it.
  ShellOnTheDesktop() : app(*new App(build_app_config(), launcher_commands())) {
    register_managed_states(app);
    // main is declared before app, so it already exists when its address is stored here.
    app.services().main_thread = &main;
  }

  // Runs the named command through testing::call_command and, while waiting, pumps the GLib loop
  // with pump_until until the completion flag is set, so replies posted to that loop can arrive; a
  // reply of null comes back as Answer{true, "null"}.
  Answer call(const std::string& name, const json& args) {
    return testing::call_command(app, name, args, [](auto done) { return pump_until(done); });
  }

  desktop::GlibMainThread main;
  App& app;
};

// One notification's summary and body, compared by value; the operator<< below lets gtest print a
// mismatch.
struct Shown {
  std::string summary, body;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << "{" << s.summary << " | " << s.body << "}"; }

// Waits for `count` Notify calls to the mock server and answers their summaries and bodies.
std::vector<Shown> notifications(testing::DbusMock& server, size_t count) {
  std::vector<Shown> out;
  // The predicate runs again on each pump: it reads every Notify call logged so far and rebuilds
  // out from scratch, so an earlier read adds no duplicates; it stops once count calls were seen,
  // and if pump_until gives up, out holds whatever had arrived.
  pump_until([&] {
    auto calls = server.calls("Notify");
    out.clear();
    for (auto* c : calls) {
      const gchar *summary = nullptr, *body = nullptr;
      // Notify's arguments are app_name, replaces_id, app_icon, summary, body and so on, so
      // children 3 and 4 are summary and body; "&s" borrows the string from c, which is why it is
      // copied into out before c is released.
      g_variant_get_child(c, 3, "&s", &summary);
      g_variant_get_child(c, 4, "&s", &body);
      out.push_back({summary, body});
      g_variant_unref(c);
    }
    return out.size() >= count;
  });
  return out;
}

TEST_F(ShellOnTheDesktop, UpdateNotificationsReachTheServer) {
  struct Case {
    const char* capabilities;
    std::vector<std::pair<std::string, std::string>> calls;  // product, version
    std::vector<Shown> shown;
  };
  // capabilities is handed to the mock server as its JSON config, calls are sent in order as
  // product/version pairs, and shown is the expected Notify summaries and bodies in that same
  // order.
  const Case cases[] = {
      {"body", {{"Ardel", "2.4.1"}}, {{"Ardel update available", "Version 2.4.1 is ready to install."}}},
      // Each call is a notification of its own.
      {"body",
       {{"Kesta", "1.0.0"}, {"Kesta", "1.0.0"}},
       {{"Kesta update available", "Version 1.0.0 is ready to install."},
        {"Kesta update available", "Version 1.0.0 is ready to install."}}},
      // A server that reads markup gets the text escaped, so it shows literally.
      {"body body-markup",
       {{"Sibbe", "<b>1.0</b> & co"}},
       {{"Sibbe update available", "Version &lt;b&gt;1.0&lt;/b&gt; &amp; co is ready to install."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    // The server lives for one case only, so its call log starts empty and the notifier created
    // next runs against this case's capabilities.
    testing::DbusMock server("notification_daemon", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             std::string("{\"capabilities\": \"") + c.capabilities + "\"}");
    auto notifier = desktop::make_notifier("orvane.launcher");
    app.services().notifier = notifier.get();
    for (const auto& [product, version] : c.calls)
      EXPECT_EQ(call("notify_update_available", {{"product", product}, {"version", version}}), (Answer{true, "null"}));
    EXPECT_EQ(notifications(server, c.shown.size()), c.shown);
    // Cleared before notifier goes out of scope at the end of the iteration, so the app never
    // keeps a pointer to a destroyed notifier.
    app.services().notifier = nullptr;
  }
}

// No notification server is started here, yet both commands must still answer ok with null.
TEST_F(ShellOnTheDesktop, UpdateNotificationWithoutAServerStillAnswersNull) {
  auto notifier = desktop::make_notifier("orvane.launcher");
  app.services().notifier = notifier.get();
  EXPECT_EQ(call("notify_update_available", {{"product", "Velmo"}, {"version", "3"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("notify_update_available", {{"product", "Velmo"}, {"version", "4"}}), (Answer{true, "null"}));
  // The hand-overs end rather than hang: destroying the notifier waits for them.
  app.services().notifier = nullptr;
  // Reset explicitly after the pointer is cleared, so the wait for pending hand-overs happens
  // inside the test body.
  notifier.reset();
}

TEST_F(ShellOnTheDesktop, ExternalLinksReachTheBrowserInTheirParsedForm) {
  // Stands in as the desktop's http and https handler and records each address it is asked to
  // open.
  testing::RecordingHandler browser({"http", "https"});
  auto opener = desktop::make_opener();
  app.services().opener = opener.get();
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://evil.example/", std::nullopt},
      {"HTTP://LocalHost:3104/a b?q=1#top", "http://localhost:3104/a%20b?q=1#top"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://localhost\\@evil.example/", "http://localhost/@evil.example/"},
      {std::string("https://") + TESSARY_VELMO_SUBDOMAIN + "/x/../pricing",
       std::string("https://") + TESSARY_VELMO_SUBDOMAIN + "/pricing"},
      {"file:///etc/passwd", std::nullopt},
  };
  // Only accepted addresses are added, so the final comparison also proves refused ones never
  // reached the browser and the order matched.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const Answer answer = call("open_external_url", {{"url", c.url}});
    EXPECT_EQ(answer.ok, c.opened.has_value()) << c.url << ": " << answer;
    if (c.opened) expected.push_back(*c.opened);
    // The opener returns once the handler is started; its note follows.
    EXPECT_TRUE(pump_until([&] { return browser.opened().size() >= expected.size(); })) << c.url;
  }
  EXPECT_EQ(browser.opened(), expected);
}

// Adds a tray host, a temporary resource directory, a mocked StatusNotifierWatcher and a desktop
// bus connection to the shell fixture.
class TrayOnTheDesktop : public ShellOnTheDesktop {
 protected:
  TrayOnTheDesktop() {
    app.services().trays = trays.get();
    // Set before any test calls setup(app), which looks for the tray icons under this directory.
    app.services().resource_dir = resources.path();
  }
  ~TrayOnTheDesktop() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // The tray icons live under icons/tray in the resource directory; the tests write files here to
  // choose what setup and refresh_tray find.
  std::filesystem::path icon(const char* name) { return resources.path() / "icons" / "tray" / name; }

  testing::DbusMock watcher{TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                            "/StatusNotifierWatcher"};
  std::unique_ptr<platform::TrayHost> trays = desktop::make_tray_host();
  tessary::testing::TempDir resources;
  // Released in the destructor.
  GDBusConnection* desktop = testing::open_desktop_connection();
};

TEST_F(TrayOnTheDesktop, AnIconThatIsNoPngKeepsTheCurrentOne) {
  // The signed-out gray icon is a valid 22-pixel PNG, while the signed-in green one is not an
  // image at all.
  tessary::testing::write_solid_png(icon("tray-gray.png"), 22, 0x808080ff);
  tessary::testing::write_file(icon("tray-green.png"), "not an image");
  setup(app);
  ASSERT_NE(trays->tray_by_id("tessary-launcher-tray"), nullptr);
  // The registration may be an object path on this process's connection, so the process's own
  // unique name is passed as the sender.
  const std::string registered = testing::wait_for_registration(watcher);
  ASSERT_FALSE(registered.empty());
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const testing::StatusNotifierView view(desktop, registered, g_dbus_connection_get_unique_name(own));
  g_object_unref(own);
  EXPECT_EQ(view.property("IconName"), "tray-gray");

  // Switching to signed in cannot load the green icon, so IconName stays tray-gray while the title
  // and menu still change.
  refresh_tray(app, true);
  EXPECT_EQ(view.property("IconName"), "tray-gray");
  EXPECT_EQ(view.property("Title"), "Tessary \xE2\x80\x94 Signed in");
  const auto rows = view.menu_rows();
  // Row 0 is the disabled status line and row 8 is Sign out, enabled once signed in.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], testing::menu_item("Signed in to Tessary", false));
  EXPECT_EQ(rows[8], testing::menu_item("Sign out", true));

  // A valid PNG under the green name lets the next refresh switch the icon.
  tessary::testing::write_solid_png(icon("tray-green.png"), 22, 0x808080ff);
  refresh_tray(app, true);
  EXPECT_EQ(view.property("IconName"), "tray-green");
}

// With no usable signed-out icon, setup creates no tray, and a later refresh_tray does not create
// one either.
TEST_F(TrayOnTheDesktop, NoTrayWhenTheSignedOutIconIsNoPng) {
  tessary::testing::write_file(icon("tray-gray.png"), "not an image");
  setup(app);
  EXPECT_EQ(trays->tray_by_id("tessary-launcher-tray"), nullptr);
  refresh_tray(app, false);
  EXPECT_EQ(trays->tray_by_id("tessary-launcher-tray"), nullptr);
}

}  // namespace
}  // namespace tessary
