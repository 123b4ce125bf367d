#pragma once
// Whether the desktop has a StatusNotifier host, the panel part that shows tray items. Stock GNOME
// has none, and then an indicator is registered but never seen.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace tessary::desktop {

// Follows org.kde.StatusNotifierWatcher's IsStatusNotifierHostRegistered: read when the watcher
// appears and again whenever it announces that a host came or went; false while no watcher runs.
// Main thread only; changes are reported there.
class StatusNotifierHostWatch {
 public:
  using Listener = std::function<void(bool registered)>;
  explicit StatusNotifierHostWatch(Listener on_change);
  ~StatusNotifierHostWatch();
  StatusNotifierHostWatch(const StatusNotifierHostWatch&) = delete;
  StatusNotifierHostWatch& operator=(const StatusNotifierHostWatch&) = delete;

  bool host_registered() const { return registered_; }

 private:
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer self);
  void read_host_property();
  void forget_watcher();
  void set(bool registered);

  Listener on_change_;
  guint name_watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string owner_;
  guint signal_subscription_ = 0;
  guint properties_subscription_ = 0;
  // Cancels an outstanding read when the watcher goes or this object does.
  GCancellable* reading_ = nullptr;
  bool registered_ = false;
};

}  // namespace tessary::desktop
