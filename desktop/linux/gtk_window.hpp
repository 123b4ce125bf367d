#pragma once
// A top-level GTK window of the launcher, with its saved placement.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/window.hpp"
#include "platform/window_state.hpp"

namespace tessary::desktop {

// `.window-state.json`: the saved state of every window by label, rewritten whole on each save.
class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path file);
  std::optional<platform::WindowState> saved(const std::string& label) const;
  void store(const std::string& label, const platform::WindowState& state);

 private:
  std::filesystem::path file_;
  std::map<std::string, platform::WindowState> states_;
};

class GtkAppWindow final : public platform::Window {
 public:
  using Listener = std::function<void(platform::Window&, platform::WindowEvent&)>;

  // Builds the window from the configuration over the saved placement, hidden; show() it.
  GtkAppWindow(GtkApplication* application, const WindowConfig& config, WindowStateFile& states, Listener listener);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  // The window's one child (the web view); its mouse presses are where dragging starts.
  void set_content(GtkWidget* child);
  // Writes this window's state to the file now.
  void save_state();

  std::string_view label() const override { return label_; }
  Status<> show() override;
  Status<> hide() override;
  Status<> set_focus() override;
  Status<> minimize() override;
  Status<> toggle_maximize() override;
  Status<> request_close() override;
  Status<> start_dragging() override;
  bool is_visible() const override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_border_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_border_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  // Which edge or corner of the frameless window a point in it lies on, if any.
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  void update_border();
  static void on_hide(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void schedule_save();
  platform::WindowState current_state() const;

  std::string label_;
  GtkWindow* window_ = nullptr;
  WindowStateFile& states_;
  Listener listener_;
  // The placement to save: the last size and position while neither maximized nor full screen,
  // so leaving those states restores the window as it was.
  platform::Rect normal_{};
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool resize_border_ = false;
  guint save_timer_ = 0;
  // The mouse press that a drag from the page's title bar continues.
  struct Press {
    guint button;
    gdouble x_root, y_root;
    guint32 time;
  };
  std::optional<Press> press_;
};

}  // namespace tessary::desktop
