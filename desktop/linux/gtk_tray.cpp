#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>
#include <string>

#include "desktop/linux/desktop.hpp"
#include "desktop/linux/status_notifier_host.hpp"
#include "platform/regular_file.hpp"

namespace tessary::desktop {

namespace {

// What an indicator needs to show an icon: the folder it lies in and its name there.
struct IconRef {
  std::string folder;
  std::string name;
};

// Indicators name their icon, they do not carry pixels, so the file must be one a desktop can
// load by that name: a decodable PNG whose name ends in ".png".
Result<IconRef> check_icon(const std::filesystem::path& file) {
  if (file.extension() != ".png") return err("tray icon " + file.string() + " is not a .png file");
  // Tray images are a few KiB; anything this large is not one.
  auto read = platform::read_regular_file(file, 16 * 1024 * 1024);
  if (!read.ok()) return err("cannot read tray icon " + file.string());
  const std::string bytes = std::move(read).value();

  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool decoded = loader != nullptr &&
                 gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close() finishes the decode and reports truncated images; it must run even after a failure.
  if (loader != nullptr) decoded = gdk_pixbuf_loader_close(loader, decoded ? &error : nullptr) && decoded;
  decoded = decoded && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  if (loader != nullptr) g_object_unref(loader);
  if (!decoded) {
    std::string text = "tray icon " + file.string() + " is not a PNG image";
    if (error != nullptr) text += std::string(": ") + error->message;
    g_clear_error(&error);
    return err(std::move(text));
  }
  auto folder = std::filesystem::absolute(file).parent_path();
  return IconRef{folder.string(), file.stem().string()};
}

class IndicatorTray final : public platform::Tray {
 public:
  IndicatorTray(AppIndicator* indicator, platform::TrayHost::MenuHandler on_menu_event)
      : indicator_(indicator), menu_(GTK_MENU(gtk_menu_new())), on_menu_event_(std::move(on_menu_event)) {
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, menu_);
  }
  ~IndicatorTray() override {
    g_object_unref(indicator_);
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  // Everything is checked before anything changes, and then all parts change in this one call on
  // the main thread, so a desktop never reads half a redraw. A bad icon keeps the shown icon
  // while the other parts still change, and is reported.
  Status<> apply(const platform::TrayLook& look) override {
    std::optional<IconRef> icon;
    std::optional<std::string> icon_error;
    if (look.icon) {
      auto checked = check_icon(*look.icon);
      if (checked)
        icon = std::move(*checked);
      else
        icon_error = std::move(checked).error();
    }
    if (icon) {
      app_indicator_set_icon_theme_path(indicator_, icon->folder.c_str());
      app_indicator_set_icon_full(indicator_, icon->name.c_str(), nullptr);
    }
    if (look.tooltip) app_indicator_set_title(indicator_, look.tooltip->c_str());
    if (look.menu) rebuild_menu(*look.menu);
    if (icon_error) return err(std::move(*icon_error));
    return ok_unit;
  }

 private:
  // The menu object stays; its items are replaced, which the indicator passes on as a new layout.
  void rebuild_menu(const std::vector<platform::TrayMenuEntry>& entries) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* w = old; w != nullptr; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
    g_list_free(old);

    for (const auto& entry : entries) {
      GtkWidget* item;
      if (entry.kind == platform::TrayMenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "tessary-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
    }
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    // A copy: the handler may redraw the menu and so destroy the item that holds the id.
    const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessary-item-id"));
    if (tray->on_menu_event_) tray->on_menu_event_(id);
  }

  AppIndicator* indicator_;
  GtkMenu* menu_;
  platform::TrayHost::MenuHandler on_menu_event_;
};

class IndicatorTrayHost final : public platform::TrayHost {
 public:
  IndicatorTrayHost()
      : host_watch_([this](bool shown) {
          if (on_shown_changed_) on_shown_changed_(shown);
        }) {}

  Result<platform::Tray*> create_tray(const std::string& id, const platform::TrayLook& look,
                                      MenuHandler on_menu_event) override {
    if (id.empty()) return err("a tray needs an id");
    if (trays_.contains(id)) return err("a tray with the id " + id + " exists");
    AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return err("cannot create the tray " + id);
    auto tray = std::make_unique<IndicatorTray>(indicator, std::move(on_menu_event));
    // A first look whose icon cannot be shown makes no tray.
    auto applied = tray->apply(look);
    if (!applied) return Err{std::move(applied).error()};
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return trays_.emplace(id, std::move(tray)).first->second.get();
  }

  platform::Tray* tray_by_id(const std::string& id) override {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
  }

  bool trays_shown() const override { return host_watch_.host_registered(); }
  void on_trays_shown_changed(std::function<void(bool)> listener) override { on_shown_changed_ = std::move(listener); }

 private:
  std::function<void(bool)> on_shown_changed_;
  StatusNotifierHostWatch host_watch_;
  std::map<std::string, std::unique_ptr<IndicatorTray>> trays_;
};

}  // namespace

std::unique_ptr<platform::TrayHost> make_tray_host() { return std::make_unique<IndicatorTrayHost>(); }

}  // namespace tessary::desktop
