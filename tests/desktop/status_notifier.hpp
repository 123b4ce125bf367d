#pragma once
// A tray as a desktop panel sees it: the StatusNotifierItem a watcher was told about, its
// properties, and its menu read and clicked over com.canonical.dbusmenu.
#include <gio/gio.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "session.hpp"

namespace tessary::testing {

struct MenuRow {
  std::string type;  // "separator" or "standard"
  std::string label;
  bool enabled = true;
  bool operator==(const MenuRow&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const MenuRow& r) {
  return os << "{" << r.type << ", \"" << r.label << "\", " << (r.enabled ? "enabled" : "disabled") << "}";
}
inline MenuRow menu_item(std::string label, bool enabled = true) { return {"standard", std::move(label), enabled}; }
inline MenuRow menu_separator() { return {"separator", "", true}; }

// dbusmenu labels mark a mnemonic with "_" and write a plain underscore as "__".
inline std::string shown_text(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_')
      out += label[i];
    else if (i + 1 < label.size() && label[i + 1] == '_')
      out += label[++i];
  }
  return out;
}

inline std::string string_prop(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (v == nullptr) return "<absent>";
  std::string out =
      g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(v, nullptr)
          : "<not a string>";
  g_variant_unref(v);
  return out;
}

class StatusNotifierView {
 public:
  // `registered` is the argument of RegisterStatusNotifierItem: a bus name, or an object path on
  // the connection `sender` (which the watcher would know; the test names it).
  StatusNotifierView(GDBusConnection* desktop, const std::string& registered, const std::string& sender)
      : desktop_(desktop) {
    if (!registered.empty() && registered[0] == '/') {
      bus_ = sender;
      path_ = registered;
    } else {
      bus_ = registered;
      path_ = "/StatusNotifierItem";
    }
  }

  std::string property(const char* name) const {
    GVariant* reply = call(desktop_, bus_, path_, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (reply == nullptr) return "<no reply>";
    GVariant* dict = g_variant_get_child_value(reply, 0);
    std::string value = string_prop(dict, name);
    g_variant_unref(dict);
    g_variant_unref(reply);
    return value;
  }

  // The top level of the menu layout, with the dbusmenu ids of its rows.
  std::vector<std::pair<int, MenuRow>> layout() const {
    std::vector<std::pair<int, MenuRow>> rows;
    const char* no_props[] = {nullptr};
    GVariant* reply = call(desktop_, bus_, property("Menu"), "com.canonical.dbusmenu", "GetLayout",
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
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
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

  std::vector<MenuRow> menu_rows() const {
    std::vector<MenuRow> rows;
    for (auto& [id, row] : layout()) rows.push_back(row);
    return rows;
  }

  // Clicks the row with dbusmenu id `id`, as a panel does.
  bool click(int id) const {
    GVariant* reply = call(desktop_, bus_, property("Menu"), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // Clicks the row labelled `label`.
  void click_row(const std::string& label) const {
    for (const auto& [id, row] : layout())
      if (row.label == label) {
        click(id);
        return;
      }
    ADD_FAILURE() << "no menu row " << label;
  }

  const std::string& bus() const { return bus_; }

 private:
  GDBusConnection* desktop_;
  std::string bus_, path_;
};

// The argument of the latest RegisterStatusNotifierItem call the watcher took, once it has taken
// more than `after` of them.
inline std::string wait_for_registration(DbusMock& watcher,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                         size_t after = 0) {
  std::string registered;
  pump_until(
      [&] {
        auto calls = watcher.calls("RegisterStatusNotifierItem");
        if (calls.size() > after) {
          GVariant* arg = g_variant_get_child_value(calls.back(), 0);
          registered = g_variant_get_string(arg, nullptr);
          g_variant_unref(arg);
        }
        for (auto* c : calls) g_variant_unref(c);
        return !registered.empty();
      },
      timeout);
  return registered;
}

}  // namespace tessary::testing
