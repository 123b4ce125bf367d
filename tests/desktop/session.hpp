#pragma once
// Helpers for tests that run inside the private desktop session made by run-isolated: the main
// loop pumped by the test, D-Bus calls as another program would make them, and D-Bus services
// played by python-dbusmock.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessary::testing {

// Runs the default main context until `done` holds; false after `timeout`.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// A D-Bus method call whose reply is awaited while the main loop runs, so that objects exported
// by this very process (the tray's item and menu) can answer it. Null on error, with `error` set.
inline GVariant* call(GDBusConnection* connection, const std::string& dest, const std::string& path,
                      const std::string& iface, const std::string& method, GVariant* params,
                      std::string* error = nullptr) {
  struct Reply {
    bool done = false;
    GVariant* value = nullptr;
    std::string error;
  } reply;
  g_dbus_connection_call(
      connection, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr, G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* e = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
        if (e != nullptr) {
          r->error = e->message;
          g_error_free(e);
        }
        r->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; }, std::chrono::seconds(15));
  if (error != nullptr) *error = reply.error;
  return reply.value;
}

// A second connection to the session bus: the desktop side, apart from the one the code under
// test uses.
inline GDBusConnection* open_desktop_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return connection;
}

inline bool name_has_owner(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The unique name of the connection that owns `name`; empty when none does.
inline std::string owner_of(GDBusConnection* bus, const char* name) {
  GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", name));
  if (reply == nullptr) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// A D-Bus service played by python-dbusmock from a template, for the life of the object.
class DbusMock {
 public:
  DbusMock(const std::string& template_name, const std::string& bus_name, const std::string& object_path,
           const std::string& parameters_json = "")
      : bus_name_(bus_name), object_path_(object_path), connection_(open_desktop_connection()) {
    gchar* log = nullptr;
    const int log_fd = g_file_open_tmp("dbusmock-XXXXXX.log", &log, nullptr);
    if (log_fd >= 0) g_close(log_fd, nullptr);
    log_path_ = log != nullptr ? log : "";
    g_free(log);
    std::vector<const char*> argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", template_name.c_str()};
    if (!log_path_.empty()) {
      argv.push_back("--logfile");
      argv.push_back(log_path_.c_str());
    }
    if (!parameters_json.empty()) {
      argv.push_back("--parameters");
      argv.push_back(parameters_json.c_str());
    }
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start dbusmock: " << error->message;
      g_error_free(error);
      return;
    }
    if (!pump_until([&] { return name_has_owner(connection_, bus_name_); }))
      ADD_FAILURE() << "dbusmock did not take " << bus_name_;
  }
  ~DbusMock() {
    if (process_ != nullptr) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    if (connection_ != nullptr) g_object_unref(connection_);
    if (!log_path_.empty()) g_unlink(log_path_.c_str());
  }
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // The recorded calls of `method`, each as its argument tuple.
  std::vector<GVariant*> calls(const std::string& method) {
    std::vector<GVariant*> out;
    GVariant* reply = call(connection_, bus_name_, object_path_, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                           g_variant_new("(s)", method.c_str()));
    if (reply == nullptr) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &timestamp, &args)) {
      std::vector<GVariant*> items;
      GVariant* arg = nullptr;
      while (g_variant_iter_next(args, "v", &arg)) items.push_back(arg);
      out.push_back(g_variant_new_tuple(items.data(), items.size()));
      g_variant_ref_sink(out.back());
      for (auto* a : items) g_variant_unref(a);
      g_variant_iter_free(args);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }

  // How often the service's log names `text` after the last line naming `since` (in the whole log
  // when `since` is empty). Property reads are logged there, never in the calls.
  size_t logged(const std::string& text, const std::string& since = "") const {
    gchar* contents = nullptr;
    if (!g_file_get_contents(log_path_.c_str(), &contents, nullptr, nullptr)) return 0;
    const std::string log = contents;
    g_free(contents);
    const size_t from = since.empty() ? 0 : log.rfind(since);
    size_t count = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }

  GDBusConnection* connection() const { return connection_; }

 private:
  std::string bus_name_;
  std::string object_path_;
  std::string log_path_;
  GDBusConnection* connection_;
  GSubprocess* process_ = nullptr;
};

}  // namespace tessary::testing
