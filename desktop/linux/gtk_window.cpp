/*
 * Implements a GTK top-level window that remembers its placement, and WindowStateFile, the
 * per-label map of saved window states that is written to disk on every store. The constructor
 * restores size, position, maximized and full-screen state from that map or the config, and signal
 * handlers then keep normal_, maximized_ and fullscreen_ current; configure and state events
 * debounce a save through schedule_save, while hiding saves at once. An undecorated resizable
 * window gets a thin border whose press and motion handlers start resize drags and set edge
 * cursors. Presses on the content are recorded so start_dragging can begin a move drag; after the
 * destroy signal window_ is null and every command reports the window gone.
 */
#include "desktop/linux/gtk_window.hpp"

#include <glib.h>

namespace tessary::desktop {

namespace {
// Moves and resizes come in bursts; the file is written once they settle.
constexpr guint kSaveDelayMs = 500;
// Without a frame from the window manager, this strip around the page is where the window is
// grabbed to resize it. Its colour is the page's own background.
constexpr guint kResizeBorder = 4;
// Applied only to windows that draw the resize border, so the strip blends into the page.
constexpr const char* kBorderCss = "window { background-color: rgb(17, 17, 20); }";
}  // namespace

// The file is read once here; later reads come from memory, so changes others make to the file are
// not seen and are overwritten by the next store.
WindowStateFile::WindowStateFile(std::filesystem::path file)
    : file_(std::move(file)), states_(platform::load_window_states(file_)) {}

// A label never stored gives nullopt.
std::optional<platform::WindowState> WindowStateFile::saved(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// Each store rewrites the whole map; a failed write is only logged, and the new state stays in
// memory for the next attempt.
void WindowStateFile::store(const std::string& label, const platform::WindowState& state) {
  states_[label] = state;
  if (auto saved = platform::save_window_states(file_, states_); !saved.ok()) g_warning("%s", saved.error().c_str());
}

GtkAppWindow::GtkAppWindow(GtkApplication* application, const WindowConfig& config, WindowStateFile& states,
                           Listener listener)
    : label_(config.label), states_(states), listener_(std::move(listener)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference keeps window_ valid until on_destroy or the destructor releases it.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_keep_above(window_, config.always_on_top);
  // Zeroed hints with only the minimum-size flag, so the other fields are ignored.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // Saved placement over the configured one.
  const platform::WindowState fallback{config.width,       config.height,    0, 0, config.maximized, true,
                                       config.decorations, config.fullscreen};
  const auto saved = states_.saved(label_);
  // Work areas (without panels), the primary monitor first.
  std::vector<platform::Rect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    // Inserting the primary monitor at the front keeps it first; the others follow in display
    // order.
    monitors.insert(monitor == primary ? monitors.begin() : monitors.end(),
                    platform::Rect{r.x, r.y, r.width, r.height});
  }
  // placement_to_restore gets the saved state with the work areas, or else the configured size and
  // flags at 0,0 with an empty monitor list.
  const platform::Placement placement = platform::placement_to_restore(
      saved.value_or(fallback), config.min_width, config.min_height, saved ? monitors : std::vector<platform::Rect>{});
  gtk_window_set_default_size(window_, placement.width, placement.height);
  // normal_ is the geometry outside maximized and full-screen states; its position stays 0,0 when
  // the placement gives none, until the first configure event.
  normal_ = {0, 0, placement.width, placement.height};
  if (placement.position) {
    gtk_window_move(window_, placement.position->first, placement.position->second);
    normal_.x = placement.position->first;
    normal_.y = placement.position->second;
  }
  // normal_ already holds the restored size, so a window opened maximized still saves its normal
  // geometry.
  if (placement.maximized) gtk_window_maximize(window_);
  if (placement.fullscreen) gtk_window_fullscreen(window_);

  if (!config.decorations && config.resizable) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kBorderCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so dropping ours does not remove
    // it.
    g_object_unref(css);
    // Without these masks the window itself would not receive the press and motion events on its
    // border strip.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(&GtkAppWindow::on_border_press), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(&GtkAppWindow::on_border_motion), this);
    // Set before update_border, which does nothing while it is false.
    resize_border_ = true;
    update_border();
  }

  gtk_application_add_window(application, window_);
  // Every handler gets this as its data, which lets the destructor and on_destroy disconnect them
  // all by that pointer.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkAppWindow::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkAppWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkAppWindow::on_state), this);
  g_signal_connect(window_, "hide", G_CALLBACK(&GtkAppWindow::on_hide), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkAppWindow::on_destroy), this);
}

// The timer goes first so a pending save cannot run on an object being destroyed; disconnecting
// before gtk_widget_destroy keeps on_destroy and on_hide from running for this object.
GtkAppWindow::~GtkAppWindow() {
  if (save_timer_ != 0) g_source_remove(save_timer_);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    // The content's button handlers carry this too and must not outlive it.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) g_signal_handlers_disconnect_by_data(child, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

// The child's presses and releases are recorded for start_dragging; the handlers return FALSE, so
// the page still sees them.
void GtkAppWindow::set_content(GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(window_), child);
  g_signal_connect(child, "button-press-event", G_CALLBACK(&GtkAppWindow::on_button), this);
  g_signal_connect(child, "button-release-event", G_CALLBACK(&GtkAppWindow::on_button), this);
}

// Width, height and position come from normal_, so a maximized or full-screen window reports the
// geometry it would return to.
platform::WindowState GtkAppWindow::current_state() const {
  return {normal_.width,
          normal_.height,
          normal_.x,
          normal_.y,
          maximized_,
          window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)),
          window_ != nullptr && gtk_window_get_decorated(window_),
          fullscreen_};
}

// Cancels a pending debounced save, so the state written now is not written again.
void GtkAppWindow::save_state() {
  if (save_timer_ != 0) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  states_.store(label_, current_state());
}

// Each call restarts the 500 ms wait: configure events at 0, 100 and 200 ms give one save, at 700
// ms.
void GtkAppWindow::schedule_save() {
  if (save_timer_ != 0) g_source_remove(save_timer_);
  save_timer_ = g_timeout_add(
      kSaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkAppWindow*>(data);
        // Cleared before save_state, which would otherwise remove the very source that is running;
        // returning G_SOURCE_REMOVE ends it.
        self->save_timer_ = 0;
        self->save_state();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The listener may set close_prevented; returning TRUE then stops GTK from destroying the window.
gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  platform::WindowEvent event{platform::WindowEvent::Kind::CloseRequested};
  self->listener_(*self, event);
  return event.close_prevented ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // While maximized or full screen the size and position are not recorded, so normal_ keeps the
  // geometry to return to.
  if (!self->maximized_ && !self->fullscreen_) {
    gtk_window_get_size(self->window_, &self->normal_.width, &self->normal_.height);
    gtk_window_get_position(self->window_, &self->normal_.x, &self->normal_.y);
  }
  self->schedule_save();
  return FALSE;
}

// new_window_state carries the whole state, so both flags are set afresh on each event, not
// toggled.
gboolean GtkAppWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->update_border();
  self->schedule_save();
  return FALSE;
}

// A release clears the press, so start_dragging works only while a button is still held on the
// content.
gboolean GtkAppWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = Press{event->button, event->x_root, event->y_root, event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->press_.reset();
  }
  return FALSE;  // the page gets every click
}

void GtkAppWindow::update_border() {
  if (!resize_border_ || window_ == nullptr) return;
  // A maximized or full-screen window has no edge to drag.
  gtk_container_set_border_width(GTK_CONTAINER(window_), maximized_ || fullscreen_ ? 0 : kResizeBorder);
}

// x and y are relative to the window. With 800x600 and a 4 px border the corner grip is 16 px: (2,
// 10) is left and near the top, so NORTH_WEST; (2, 300) is WEST; (100, 2) is NORTH.
std::optional<GdkWindowEdge> GtkAppWindow::edge_at(double x, double y) const {
  if (!resize_border_ || maximized_ || fullscreen_) return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window_));
  // Corners get a larger grip than the border itself.
  const double grip = 4.0 * kResizeBorder;
  const bool left = x < kResizeBorder, right = x >= width - static_cast<double>(kResizeBorder);
  const bool top = y < kResizeBorder, bottom = y >= height - static_cast<double>(kResizeBorder);
  const bool near_left = x < grip, near_right = x >= width - grip;
  const bool near_top = y < grip, near_bottom = y >= height - grip;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Only a primary press on an edge starts a resize; TRUE then keeps the press from going further.
gboolean GtkAppWindow::on_border_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = self->edge_at(event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean GtkAppWindow::on_border_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  static constexpr struct {
    GdkWindowEdge edge;
    const char* cursor;
  } cursors[] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
  };
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // Only motion over the window's own GdkWindow, the border strip, counts; its coordinates are
  // what edge_at expects.
  if (gdk_window == nullptr || event->window != gdk_window) return FALSE;
  const auto edge = self->edge_at(event->x, event->y);
  const char* name = nullptr;
  for (const auto& c : cursors)
    if (edge && c.edge == *edge) name = c.cursor;
  // Away from any edge name stays null, and a null cursor makes the window use its parent's cursor
  // again.
  GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name) : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);
  // The GdkWindow keeps its own reference to the cursor.
  if (cursor != nullptr) g_object_unref(cursor);
  return FALSE;
}

// Hiding saves at once instead of waiting for the debounce, so the state is on disk while the
// window is hidden.
void GtkAppWindow::on_hide(GtkWidget*, gpointer data) { static_cast<GtkAppWindow*>(data)->save_state(); }

// GTK has destroyed the window: the timer and handlers go, our reference is dropped and window_
// becomes null, which makes each later command return gone() and lets the destructor skip the
// window.
void GtkAppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  if (self->save_timer_ != 0) {
    g_source_remove(self->save_timer_);
    self->save_timer_ = 0;
  }
  g_signal_handlers_disconnect_by_data(self->window_, self);
  g_object_unref(self->window_);
  self->window_ = nullptr;
}

namespace {
Status<> gone() { return err("the window no longer exists"); }
}  // namespace

Status<> GtkAppWindow::show() {
  if (window_ == nullptr) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return ok_unit;
}

Status<> GtkAppWindow::hide() {
  if (window_ == nullptr) return gone();
  gtk_widget_hide(GTK_WIDGET(window_));
  return ok_unit;
}

Status<> GtkAppWindow::set_focus() {
  if (window_ == nullptr) return gone();
  // Raises the window and gives it keyboard focus.
  gtk_window_present(window_);
  return ok_unit;
}

Status<> GtkAppWindow::minimize() {
  if (window_ == nullptr) return gone();
  gtk_window_iconify(window_);
  return ok_unit;
}

// maximized_ follows the last window-state event, so two quick toggles can both see the same
// state.
Status<> GtkAppWindow::toggle_maximize() {
  if (window_ == nullptr) return gone();
  if (maximized_) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return ok_unit;
}

Status<> GtkAppWindow::request_close() {
  if (window_ == nullptr) return gone();
  // The same road as the window manager's close: a delete event the listener decides on.
  gtk_window_close(window_);
  return ok_unit;
}

// The move drag starts from the press recorded on the content, with its root coordinates and time,
// as GTK expects for a drag begun by a held button.
Status<> GtkAppWindow::start_dragging() {
  if (window_ == nullptr) return gone();
  if (!press_) return err("no mouse button is held down");
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button), static_cast<gint>(press_->x_root),
                             static_cast<gint>(press_->y_root), press_->time);
  return ok_unit;
}

bool GtkAppWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

}  // namespace tessary::desktop
