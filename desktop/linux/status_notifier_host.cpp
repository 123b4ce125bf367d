/*
 * Tracks whether a StatusNotifier host is registered by watching the watcher's bus name. When the
 * name appears, it keeps a reference to the connection, subscribes to the watcher's own signals
 * and to its PropertiesChanged, and reads IsStatusNotifierHostRegistered asynchronously. Each
 * relevant signal starts a fresh read and cancels any read still in flight. set() passes only real
 * changes to the listener. When the name vanishes or the object is destroyed, forget_watcher drops
 * the subscriptions, the pending read and the connection, and a vanished watcher counts as no
 * host.
 */
#include "desktop/linux/status_notifier_host.hpp"

#include <cstring>

namespace tessary::desktop {

namespace {
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(Listener on_change) : on_change_(std::move(on_change)) {
  // GDBus calls on_appeared or on_vanished once the name's first state is known, then again on
  // each change of owner.
  name_watch_ =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       &StatusNotifierHostWatch::on_appeared, &StatusNotifierHostWatch::on_vanished, this, nullptr);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
  // Unwatched first, so no appearance callback can subscribe again after forget_watcher has
  // released everything.
  g_bus_unwatch_name(name_watch_);
  forget_watcher();
}

void StatusNotifierHostWatch::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<StatusNotifierHostWatch*>(data);
  // Any earlier watcher's subscriptions and read are dropped before the new owner's are taken, so
  // none are left behind.
  self->forget_watcher();
  self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  self->owner_ = owner;
  // Subscribed before the first read, so no change between the two is missed. Watchers announce
  // hosts with their own signals; some also send PropertiesChanged.
  self->signal_subscription_ = g_dbus_connection_signal_subscribe(
      bus, owner, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &StatusNotifierHostWatch::on_watcher_signal, self, nullptr);
  self->properties_subscription_ = g_dbus_connection_signal_subscribe(
      bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherInterface,
      G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierHostWatch::on_watcher_signal, self, nullptr);
  self->read_host_property();
}

void StatusNotifierHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierHostWatch*>(data);
  self->forget_watcher();
  self->set(false);
}

void StatusNotifierHostWatch::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar* signal, GVariant*, gpointer data) {
  // Items coming and going say nothing about hosts.
  if (std::strstr(signal, "StatusNotifierItem") != nullptr) return;
  static_cast<StatusNotifierHostWatch*>(data)->read_host_property();
}

void StatusNotifierHostWatch::read_host_property() {
  // Only the newest read may report: the older one is cancelled, and its reply callback returns
  // early on the cancelled error.
  if (reading_ != nullptr) {
    g_cancellable_cancel(reading_);
    g_object_unref(reading_);
  }
  reading_ = g_cancellable_new();
  // The raw `this` is reached only by uncancelled replies, and forget_watcher cancels reading_
  // before the object goes.
  g_dbus_connection_call(
      bus_, owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, reading_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled: a newer read replaced this one, or the watch is gone with `data`.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        auto* self = static_cast<StatusNotifierHostWatch*>(data);
        bool registered = false;
        if (reply != nullptr) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // A value of any other type than boolean counts as false, as does a missing reply.
          registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        // A watcher that cannot answer counts as one without a host.
        g_clear_error(&error);
        self->set(registered);
      },
      this);
}

void StatusNotifierHostWatch::forget_watcher() {
  if (reading_ != nullptr) {
    g_cancellable_cancel(reading_);
    g_clear_object(&reading_);
  }
  if (bus_ != nullptr) {
    if (signal_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, signal_subscription_);
    if (properties_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, properties_subscription_);
    g_clear_object(&bus_);
  }
  // Reset even when no bus was held, so a later forget_watcher never unsubscribes stale ids.
  signal_subscription_ = properties_subscription_ = 0;
  owner_.clear();
}

void StatusNotifierHostWatch::set(bool registered) {
  // Repeated reads with the same outcome notify once: a PropertiesChanged and a host signal that
  // both read true give one call.
  if (registered == registered_) return;
  registered_ = registered;
  if (on_change_) on_change_(registered);
}

}  // namespace tessary::desktop
