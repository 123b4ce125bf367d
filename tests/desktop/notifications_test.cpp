// Notifications as a notification server receives them.
#include <gtest/gtest.h>

#include "desktop/linux/desktop.hpp"
#include "session.hpp"

namespace tessary::platform {
namespace {

using testing::pump_until;

// The parts of one Notify call the tests compare; the icon, the actions and every hint but
// desktop-entry are read and dropped.
struct Notify {
  std::string app_name;
  guint32 replaces_id = 0;
  std::string summary, body;
  std::string desktop_entry;
  gint32 timeout = 0;
};

// Unpacks one recorded Notify tuple in the order the notification spec gives it: app name,
// replaces id, icon, summary, body, actions, hints, timeout. The &s strings only point into args,
// so they are copied into std::string while the caller still holds args. The @as and @a{sv} parts
// come out as new references and are released here.
Notify parse_notify(GVariant* args) {
  Notify n;
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariant *actions = nullptr, *hints = nullptr;
  g_variant_get(args, "(&su&s&s&s@as@a{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions, &hints,
                &n.timeout);
  n.app_name = app;
  n.summary = summary;
  n.body = body;
  const gchar* entry = nullptr;
  // When the sender gave no desktop-entry hint, the field stays empty.
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
  g_variant_unref(actions);
  g_variant_unref(hints);
  return n;
}

// org.freedesktop.Notifications as played by dbusmock's notification_daemon template. The
// space-separated capabilities it advertises (for example "body body-markup") decide how the
// notifier has to format a body.
class NotificationServer {
 public:
  explicit NotificationServer(const std::string& capabilities)
      : mock_("notification_daemon", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "{\"capabilities\": \"" + capabilities + "\"}") {}

  // Waits for `count` Notify calls in all and answers them in order.
  std::vector<Notify> wait_for(size_t count) {
    std::vector<Notify> out;
    // Every poll fetches the whole list of recorded calls again, and every tuple is released
    // whether or not enough have arrived. out is filled only on the poll that succeeds, so no call
    // is counted twice. After the default ten seconds out stays empty, and the callers' size check
    // fails.
    pump_until([&] {
      auto calls = mock_.calls("Notify");
      if (calls.size() < count) {
        for (auto* c : calls) g_variant_unref(c);
        return false;
      }
      for (auto* c : calls) {
        out.push_back(parse_notify(c));
        g_variant_unref(c);
      }
      return true;
    });
    return out;
  }

 private:
  testing::DbusMock mock_;
};

TEST(NotificationsTest, TitleBodyAndSenderReachTheServerAsGiven) {
  NotificationServer server("body actions");
  auto notifier = desktop::make_notifier("orvane.launcher");
  notifier->show("Ardel update available", "Version 2.4.1 is ready to install.");
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app_name, "orvane.launcher");
  EXPECT_EQ(got[0].desktop_entry, "orvane.launcher");
  EXPECT_EQ(got[0].summary, "Ardel update available");
  EXPECT_EQ(got[0].body, "Version 2.4.1 is ready to install.");
  // A replaces_id of 0 asks for a fresh notification, and a timeout of -1 leaves its expiry to the
  // server.
  EXPECT_EQ(got[0].replaces_id, 0u);
  EXPECT_EQ(got[0].timeout, -1);
}

TEST(NotificationsTest, EachCallIsANotificationOfItsOwn) {
  NotificationServer server("body");
  auto notifier = desktop::make_notifier("orvane.launcher");
  // Two identical calls must still reach the server as two notifications, neither replacing the
  // other.
  notifier->show(" update available", "Version  is ready to install.");
  notifier->show(" update available", "Version  is ready to install.");
  auto got = server.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& n : got) {
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.summary, " update available");
    EXPECT_EQ(n.body, "Version  is ready to install.");
  }
}

// A server with body-markup would read the body as markup, so the five characters < > & " ' must
// arrive as entities, and "<b>" becomes "&lt;b&gt;". Without that capability the body arrives byte
// for byte.
TEST(NotificationsTest, BodyShowsLiterallyWhetherOrNotTheServerReadsMarkup) {
  const std::string body = "Version <b>2.0</b> & \"more\" is 'ready'";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"body body-markup", "Version &lt;b&gt;2.0&lt;/b&gt; &amp; &quot;more&quot; is &apos;ready&apos;"},
      {"body", body},
  };
  for (const auto& [caps, expected] : cases) {
    SCOPED_TRACE(caps);
    NotificationServer server(caps);
    auto notifier = desktop::make_notifier("orvane.launcher");
    notifier->show("<i>Kesta</i> & co update available", body);
    auto got = server.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, expected);
    // The title is never markup.
    EXPECT_EQ(got[0].summary, "<i>Kesta</i> & co update available");
  }
}

// D-Bus strings must be valid UTF-8. Each bad sequence becomes one U+FFFD (EF BF BD): the lone
// 0xff in the title and the 0xc3 lead byte left without a continuation byte in the body.
TEST(NotificationsTest, TextThatIsNotUtf8StillArrives) {
  NotificationServer server("body");
  auto notifier = desktop::make_notifier("orvane.launcher");
  notifier->show("Sibbe\xff update available", "Version 1.0\xc3 is ready to install.");
  auto got = server.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "Sibbe\xef\xbf\xbd update available");
  EXPECT_EQ(got[0].body, "Version 1.0\xef\xbf\xbd is ready to install.");
}

// No server owns the notification name during this test.
TEST(NotificationsTest, NoServerIsQuietlyIgnored) {
  auto notifier = desktop::make_notifier("orvane.launcher");
  notifier->show("Velmo update available", "Version 3 is ready to install.");
  notifier->show("Velmo update available", "Version 4 is ready to install.");
  // Destroying the notifier waits for both hand-overs, which must end rather than hang.
  notifier.reset();
  SUCCEED();
}

// A server that takes Notify calls and answers them only when told: show() must have returned
// long before, or this test never gets past it.
class HeldServer {
 public:
  // Exported on a second desktop connection of its own. Capabilities and server information are
  // answered at once, but each Notify invocation is kept unanswered in held_ until release(). The
  // RequestName reply is only released here, never checked.
  HeldServer() {
    connection_ = testing::open_desktop_connection();
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
        "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          // The handler runs on the default main context, so it sees calls only while the test
          // pumps it.
          if (g_strcmp0(method, "GetCapabilities") == 0) {
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
          } else if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "held", "tests", "1", "1.2"));
          } else {
            static_cast<HeldServer*>(self)->held_.push_back(invocation);
          }
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply =
        testing::call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u));
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Any call still held is answered before the object is unregistered and the connection dropped.
  ~HeldServer() {
    release();
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
    g_object_unref(connection_);
  }
  size_t held() const { return held_.size(); }
  void release() {
    // Each held call gets id 1 as its reply, which also hands the invocation back to GIO.
    for (auto* invocation : held_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    held_.clear();
  }

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_;
  guint registration_;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(NotificationsTest, ShowReturnsWhileTheServerIsStillBusy) {
  HeldServer server;
  auto notifier = desktop::make_notifier("orvane.launcher");
  notifier->show("Ardel update available", "first");
  notifier->show("Ardel update available", "second");
  // The count must be exactly 1 both times, so the two shows have to reach the server one at a
  // time. The first is held, release() answers it, and only then does the second arrive. If both
  // came together, held() would jump to 2 and the wait would time out.
  ASSERT_TRUE(pump_until([&] { return server.held() == 1; }));
  server.release();
  ASSERT_TRUE(pump_until([&] { return server.held() == 1; }));
  server.release();
}

}  // namespace
}  // namespace tessary::platform
