// The tray as a desktop panel sees it: a StatusNotifierItem found through the watcher, its
// properties, and its menu read and clicked over com.canonical.dbusmenu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/linux/desktop.hpp"
#include "session.hpp"
#include "solid_png.hpp"
#include "status_notifier.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using testing::call;
using testing::pump_until;

using testing::MenuRow;
// Short names for the shared MenuRow builders, used to write the expected rows below.
MenuRow item(std::string label, bool enabled = true) { return testing::menu_item(std::move(label), enabled); }
MenuRow separator() { return testing::menu_separator(); }

// Creates trays through the real desktop tray host and reads them back as a panel would, via a
// mocked StatusNotifierWatcher and a StatusNotifierView.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two solid 22-pixel icons in one directory, gray for signed out and green for signed in, so
    // IconThemePath stays the same when the icon changes.
    tessary::testing::write_solid_png(icons.path() / "tray-gray.png", 22, 0x808080ff);
    tessary::testing::write_solid_png(icons.path() / "tray-green.png", 22, 0x00ff00ff);
    // Opened in SetUp rather than as a member initialiser, so ASSERT_NE can stop the test when no
    // connection is available.
    desktop = testing::open_desktop_connection();
    ASSERT_NE(desktop, nullptr);
  }
  void TearDown() override {
    if (desktop != nullptr) g_object_unref(desktop);
  }

  // The look handed to create_tray: icon path, tooltip and menu entries carrying ids;
  // signed_out_rows is what a panel should read back from it.
  TrayLook signed_out_look() {
    return {icons.path() / "tray-gray.png", "Tessary — Signed out",
            std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "status_info", "Not signed in", false},
                                       TrayMenuEntry::separator(),
                                       {TrayMenuEntry::Kind::Item, "open_dashboard", "Show Dashboard", true},
                                       {TrayMenuEntry::Kind::Item, "sign_out", "Sign out", false},
                                       TrayMenuEntry::separator(),
                                       {TrayMenuEntry::Kind::Item, "quit", "Quit Tessary", true}}};
  }
  std::vector<MenuRow> signed_out_rows() {
    return {item("Not signed in", false), separator(), item("Show Dashboard"),
            item("Sign out", false),      separator(), item("Quit Tessary")};
  }

  // Creates the tray with a handler that appends each clicked entry id to clicked, then locates
  // the registered item; returns nullptr on failure so callers can ASSERT_NE.
  Tray* create(const TrayLook& look) {
    auto tray =
        host->create_tray("tessary-launcher-tray", look, [this](const std::string& id) { clicked.push_back(id); });
    EXPECT_TRUE(tray.ok()) << tray.error();
    if (!tray.ok()) return nullptr;
    find_item();
    return *tray;
  }

  // Where the item lives, as the watcher was told at registration: this process's connection.
  void find_item() {
    // The watcher's log holds whatever the tray passed to RegisterStatusNotifierItem, which is
    // either a bus name or an object path on this process's connection.
    const std::string registered = testing::wait_for_registration(watcher);
    ASSERT_FALSE(registered.empty()) << "the tray never registered with the watcher";
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    view.emplace(desktop, registered, g_dbus_connection_get_unique_name(own));
    g_object_unref(own);
  }

  // These helpers read through view, so they may only be called after find_item has filled it.
  std::string item_property(const char* name) { return view->property(name); }
  std::vector<std::pair<int, MenuRow>> layout() { return view->layout(); }
  std::vector<MenuRow> menu_rows() { return view->menu_rows(); }
  void click(int id) { ASSERT_TRUE(view->click(id)); }

  tessary::testing::TempDir icons;
  testing::DbusMock watcher{TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                            "/StatusNotifierWatcher"};
  // Declared after watcher, so the watcher is already running when the tray host is made and is
  // destroyed only after it.
  std::unique_ptr<TrayHost> host = desktop::make_tray_host();
  GDBusConnection* desktop = nullptr;
  std::optional<testing::StatusNotifierView> view;
  std::vector<std::string> clicked;
};

TEST_F(TrayTest, DesktopSeesTheFirstLook) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);
  // Lookup is by exact id: the created tray is found and any other id finds nothing.
  EXPECT_EQ(host->tray_by_id("tessary-launcher-tray"), tray);
  EXPECT_EQ(host->tray_by_id("another-tray"), nullptr);

  EXPECT_EQ(item_property("Id"), "tessary-launcher-tray");
  EXPECT_EQ(item_property("Category"), "ApplicationStatus");
  EXPECT_EQ(item_property("Status"), "Active");
  EXPECT_EQ(item_property("Title"), "Tessary — Signed out");
  EXPECT_EQ(item_property("IconName"), "tray-gray");
  // The panel receives the icon's directory as IconThemePath and its file stem as IconName, for
  // example tray-gray.png in that directory becomes IconName tray-gray.
  EXPECT_EQ(item_property("IconThemePath"), icons.path().string());
  EXPECT_EQ(menu_rows(), signed_out_rows());
}

TEST_F(TrayTest, ApplyChangesEveryGivenPartAndKeepsTheAbsentOnes) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);

  auto applied =
      tray->apply({icons.path() / "tray-green.png", "Tessary — Signed in",
                   std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "status_info", "Signed in to Tessary", false},
                                              TrayMenuEntry::separator(),
                                              {TrayMenuEntry::Kind::Item, "launch_ardel", "Open Ardel", true},
                                              {TrayMenuEntry::Kind::Item, "sign_out", "Sign out", true}}});
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(item_property("IconName"), "tray-green");
  EXPECT_EQ(item_property("Title"), "Tessary — Signed in");
  const std::vector<MenuRow> signed_in = {item("Signed in to Tessary", false), separator(), item("Open Ardel"),
                                          item("Sign out")};
  EXPECT_EQ(menu_rows(), signed_in);

  // nullopt leaves that part of the look unchanged, so only the title moves here.
  ASSERT_TRUE(tray->apply({std::nullopt, "Only the tooltip", std::nullopt}).ok());
  EXPECT_EQ(item_property("Title"), "Only the tooltip");
  EXPECT_EQ(item_property("IconName"), "tray-green");
  EXPECT_EQ(menu_rows(), signed_in);

  ASSERT_TRUE(tray->apply({icons.path() / "tray-gray.png", std::nullopt, std::nullopt}).ok());
  EXPECT_EQ(item_property("IconName"), "tray-gray");
  EXPECT_EQ(item_property("Title"), "Only the tooltip");
  EXPECT_EQ(menu_rows(), signed_in);

  // An empty vector differs from nullopt: it clears the menu rather than keeping it.
  ASSERT_TRUE(tray->apply({std::nullopt, std::nullopt, std::vector<TrayMenuEntry>{}}).ok());
  EXPECT_EQ(menu_rows(), std::vector<MenuRow>{});
}

TEST_F(TrayTest, ClickReachesTheHandlerWithTheItemId) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);
  const auto rows = layout();
  ASSERT_EQ(rows.size(), 6u);
  // Pairs of a row index in the signed-out layout and the entry id its click must report; row 3 is
  // the disabled Sign out, and its click is still expected to reach the handler.
  const std::vector<std::pair<size_t, std::string>> clicks = {{5, "quit"}, {2, "open_dashboard"}, {3, "sign_out"}};
  for (const auto& [row, id] : clicks) {
    clicked.clear();
    click(rows[row].first);
    // Events travel over D-Bus, so the loop is pumped until the handler has run.
    EXPECT_TRUE(pump_until([&] { return !clicked.empty(); })) << id;
    EXPECT_EQ(clicked, std::vector<std::string>{id});
  }
}

TEST_F(TrayTest, HandlerMayRedrawTheMenuItWasCalledFrom) {
  Tray* tray = nullptr;
  // The handler captures tray by reference; tray is only assigned after create_tray returns, which
  // happens before any click can arrive.
  auto created = host->create_tray("tessary-launcher-tray", signed_out_look(), [&](const std::string& id) {
    clicked.push_back(id);
    ASSERT_TRUE(
        tray->apply({std::nullopt, std::nullopt,
                     std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "again", "Redrawn by " + id, true}}})
            .ok());
  });
  ASSERT_TRUE(created.ok()) << created.error();
  tray = *created;
  find_item();
  // Row 2 is Show Dashboard; its handler replaces the whole menu with a single entry whose label
  // names the clicked id.
  click(layout()[2].first);
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"open_dashboard"});
  EXPECT_EQ(menu_rows(), std::vector<MenuRow>{item("Redrawn by open_dashboard")});
  // After the redraw the menu holds only the new entry, so row 0 is that entry and its click
  // reports "again".
  click(layout()[0].first);
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked.back(), "again");
}

TEST_F(TrayTest, IconThatCannotBeShownKeepsTheCurrentIcon) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);
  const std::string png = tessary::testing::read_file(icons.path() / "tray-green.png");
  tessary::testing::write_file(icons.path() / "garbage.png", "this is not an image");
  tessary::testing::write_file(icons.path() / "truncated.png", png.substr(0, 40));
  // A real PNG under a .jpg name, and below a BMP under a .png name, so neither the name nor the
  // content alone can pass.
  tessary::testing::write_file(icons.path() / "picture.jpg", png);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (icons.path() / "bitmap.png").c_str(), "bmp", nullptr, nullptr));
  g_object_unref(pixbuf);
  // Not files at all: a folder must not throw, a FIFO must not wait for a writer.
  std::filesystem::create_directories(icons.path() / "folder.png");
  // Created with owner read and write only; opening a FIFO for reading blocks until a writer
  // appears, which is what the tray must not wait on.
  ASSERT_EQ(mkfifo((icons.path() / "fifo.png").c_str(), 0600), 0);

  for (const char* name :
       {"missing.png", "garbage.png", "truncated.png", "picture.jpg", "bitmap.png", "folder.png", "fifo.png"}) {
    SCOPED_TRACE(name);
    const std::string tooltip = std::string("after ") + name;
    // Each apply carries a bad icon together with a new tooltip and menu; it must fail with an
    // error naming the file, keep the gray icon and still apply the tooltip and menu.
    auto applied = tray->apply(
        {icons.path() / name, tooltip, std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "x", tooltip, true}}});
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().find(name), std::string::npos) << applied.error();
    EXPECT_EQ(item_property("IconName"), "tray-gray");
    EXPECT_EQ(item_property("IconThemePath"), icons.path().string());
    // The rest of the look still changes.
    EXPECT_EQ(item_property("Title"), tooltip);
    EXPECT_EQ(menu_rows(), std::vector<MenuRow>{item(tooltip)});
  }
}

TEST_F(TrayTest, NoTrayFromABadFirstIconOrATakenId) {
  auto look = signed_out_look();
  look.icon = icons.path() / "missing.png";
  // A missing first icon makes create_tray fail and leaves the id unregistered, which is why the
  // create below may reuse it.
  auto bad = host->create_tray("tessary-launcher-tray", look, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("missing.png"), std::string::npos) << bad.error();
  EXPECT_EQ(host->tray_by_id("tessary-launcher-tray"), nullptr);

  ASSERT_NE(create(signed_out_look()), nullptr);
  // Creating a second tray under an id that is already taken must fail.
  auto twice = host->create_tray("tessary-launcher-tray", signed_out_look(), nullptr);
  EXPECT_FALSE(twice.ok());
}

}  // namespace
}  // namespace tessary::platform
