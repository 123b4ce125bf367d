// The tray as a desktop panel sees it: a StatusNotifierItem found through the watcher, its
// properties, and its menu read and clicked over com.canonical.dbusmenu.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "platform/linux/desktop.hpp"
#include "session.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using testing::call;
using testing::pump_until;

void write_png(const std::filesystem::path& file, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
  gdk_pixbuf_fill(pixbuf, rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

struct MenuRow {
  std::string type;  // "separator" or "standard"
  std::string label;
  bool enabled = true;
  bool operator==(const MenuRow&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MenuRow& r) {
  return os << "{" << r.type << ", \"" << r.label << "\", " << (r.enabled ? "enabled" : "disabled") << "}";
}
// dbusmenu labels mark a mnemonic with "_" and write a plain underscore as "__".
std::string shown_text(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') out += label[i];
    else if (i + 1 < label.size() && label[i + 1] == '_') out += label[++i];
  }
  return out;
}

MenuRow item(std::string label, bool enabled = true) { return {"standard", std::move(label), enabled}; }
MenuRow separator() { return {"separator", "", true}; }

std::string string_prop(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (v == nullptr) return "<absent>";
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<not a string>";
  g_variant_unref(v);
  return out;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_png(icons.path() / "tray-gray.png", 0x808080ff);
    write_png(icons.path() / "tray-green.png", 0x00ff00ff);
    desktop = testing::open_desktop_connection();
    ASSERT_NE(desktop, nullptr);
  }
  void TearDown() override {
    for (auto* v : registrations) g_variant_unref(v);
    if (desktop != nullptr) g_object_unref(desktop);
  }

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
    return {item("Not signed in", false), separator(),   item("Show Dashboard"),
            item("Sign out", false),      separator(),   item("Quit Tessary")};
  }

  Tray* create(const TrayLook& look) {
    auto tray = host->create_tray("tessary-launcher-tray", look, [this](const std::string& id) { clicked.push_back(id); });
    EXPECT_TRUE(tray.ok()) << tray.error();
    if (!tray.ok()) return nullptr;
    find_item();
    return *tray;
  }

  // Where the item lives, as the watcher was told at registration.
  void find_item() {
    ASSERT_TRUE(pump_until([&] {
      for (auto* v : registrations) g_variant_unref(v);
      registrations = watcher.calls("RegisterStatusNotifierItem");
      return !registrations.empty();
    })) << "the tray never registered with the watcher";
    std::string service;
    GVariant* arg = g_variant_get_child_value(registrations.back(), 0);
    service = g_variant_get_string(arg, nullptr);
    g_variant_unref(arg);
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!service.empty() && service[0] == '/') {
      item_bus = g_dbus_connection_get_unique_name(own);
      item_path = service;
    } else {
      item_bus = service;
      item_path = "/StatusNotifierItem";
    }
    g_object_unref(own);
  }

  std::string item_property(const char* name) {
    GVariant* reply = call(desktop, item_bus, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (reply == nullptr) return "<no reply>";
    GVariant* dict = g_variant_get_child_value(reply, 0);
    std::string value = string_prop(dict, name);
    g_variant_unref(dict);
    g_variant_unref(reply);
    return value;
  }

  // The top level of the menu layout, with the dbusmenu ids of its rows.
  std::vector<std::pair<int, MenuRow>> layout() {
    std::vector<std::pair<int, MenuRow>> rows;
    const char* no_props[] = {nullptr};
    GVariant* reply = call(desktop, item_bus, item_property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_props));
    if (reply == nullptr) return rows;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      gboolean visible = TRUE;
      g_variant_lookup(props, "visible", "b", &visible);
      if (visible) {
        MenuRow row;
        const std::string type = string_prop(props, "type");
        row.type = type == "<absent>" ? "standard" : type;
        if (row.type != "separator") row.label = shown_text(string_prop(props, "label"));
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        row.enabled = row.type == "separator" || enabled;
        rows.emplace_back(id, row);
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
  }
  std::vector<MenuRow> menu_rows() {
    std::vector<MenuRow> rows;
    for (auto& [id, row] : layout()) rows.push_back(row);
    return rows;
  }

  void click(int id) {
    GVariant* reply = call(desktop, item_bus, item_property("Menu"), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  tessary::testing::TempDir icons;
  testing::DbusMock watcher{TESSARY_TEST_DATA_DIR "/status_notifier_watcher.py", "org.kde.StatusNotifierWatcher",
                            "/StatusNotifierWatcher"};
  std::unique_ptr<TrayHost> host = linux_desktop::make_tray_host();
  GDBusConnection* desktop = nullptr;
  std::vector<GVariant*> registrations;
  std::string item_bus, item_path;
  std::vector<std::string> clicked;
};

TEST_F(TrayTest, DesktopSeesTheFirstLook) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(host->tray_by_id("tessary-launcher-tray"), tray);
  EXPECT_EQ(host->tray_by_id("another-tray"), nullptr);

  EXPECT_EQ(item_property("Id"), "tessary-launcher-tray");
  EXPECT_EQ(item_property("Category"), "ApplicationStatus");
  EXPECT_EQ(item_property("Status"), "Active");
  EXPECT_EQ(item_property("Title"), "Tessary — Signed out");
  EXPECT_EQ(item_property("IconName"), "tray-gray");
  EXPECT_EQ(item_property("IconThemePath"), icons.path().string());
  EXPECT_EQ(menu_rows(), signed_out_rows());
}

TEST_F(TrayTest, ApplyChangesEveryGivenPartAndKeepsTheAbsentOnes) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);

  auto applied = tray->apply({icons.path() / "tray-green.png", "Tessary — Signed in",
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

  ASSERT_TRUE(tray->apply({std::nullopt, "Only the tooltip", std::nullopt}).ok());
  EXPECT_EQ(item_property("Title"), "Only the tooltip");
  EXPECT_EQ(item_property("IconName"), "tray-green");
  EXPECT_EQ(menu_rows(), signed_in);

  ASSERT_TRUE(tray->apply({icons.path() / "tray-gray.png", std::nullopt, std::nullopt}).ok());
  EXPECT_EQ(item_property("IconName"), "tray-gray");
  EXPECT_EQ(item_property("Title"), "Only the tooltip");
  EXPECT_EQ(menu_rows(), signed_in);

  ASSERT_TRUE(tray->apply({std::nullopt, std::nullopt, std::vector<TrayMenuEntry>{}}).ok());
  EXPECT_EQ(menu_rows(), std::vector<MenuRow>{});
}

TEST_F(TrayTest, ClickReachesTheHandlerWithTheItemId) {
  Tray* tray = create(signed_out_look());
  ASSERT_NE(tray, nullptr);
  const auto rows = layout();
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::pair<size_t, std::string>> clicks = {{5, "quit"}, {2, "open_dashboard"}, {3, "sign_out"}};
  for (const auto& [row, id] : clicks) {
    clicked.clear();
    click(rows[row].first);
    EXPECT_TRUE(pump_until([&] { return !clicked.empty(); })) << id;
    EXPECT_EQ(clicked, std::vector<std::string>{id});
  }
}

TEST_F(TrayTest, HandlerMayRedrawTheMenuItWasCalledFrom) {
  Tray* tray = nullptr;
  auto created = host->create_tray("tessary-launcher-tray", signed_out_look(), [&](const std::string& id) {
    clicked.push_back(id);
    ASSERT_TRUE(tray->apply({std::nullopt, std::nullopt,
                             std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "again", "Redrawn by " + id, true}}})
                    .ok());
  });
  ASSERT_TRUE(created.ok()) << created.error();
  tray = *created;
  find_item();
  click(layout()[2].first);
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<std::string>{"open_dashboard"});
  EXPECT_EQ(menu_rows(), std::vector<MenuRow>{item("Redrawn by open_dashboard")});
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
  tessary::testing::write_file(icons.path() / "picture.jpg", png);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (icons.path() / "bitmap.png").c_str(), "bmp", nullptr, nullptr));
  g_object_unref(pixbuf);

  for (const char* name : {"missing.png", "garbage.png", "truncated.png", "picture.jpg", "bitmap.png"}) {
    SCOPED_TRACE(name);
    const std::string tooltip = std::string("after ") + name;
    auto applied = tray->apply({icons.path() / name, tooltip,
                                std::vector<TrayMenuEntry>{{TrayMenuEntry::Kind::Item, "x", tooltip, true}}});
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
  auto bad = host->create_tray("tessary-launcher-tray", look, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("missing.png"), std::string::npos) << bad.error();
  EXPECT_EQ(host->tray_by_id("tessary-launcher-tray"), nullptr);

  ASSERT_NE(create(signed_out_look()), nullptr);
  auto twice = host->create_tray("tessary-launcher-tray", signed_out_look(), nullptr);
  EXPECT_FALSE(twice.ok());
}

}  // namespace
}  // namespace tessary::platform
