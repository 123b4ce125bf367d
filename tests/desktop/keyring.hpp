#pragma once
// gnome-keyring's Secret Service on the private session bus of run-isolated, unlocked with a
// throwaway password, and secret-tool to look at it as another program would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "session.hpp"

namespace tessary::testing {

struct SecretToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs secret-tool with `input` on its standard input (the secret, for `store`). The output of
// `lookup` and `search` holds secrets: callers compare it, they do not print it.
inline SecretToolRun secret_tool(const std::vector<std::string>& args, std::string_view input = {}) {
  std::vector<const char*> argv = {"secret-tool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  SecretToolRun run;
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error);
  if (process == nullptr) {
    run.err = error->message;
    g_error_free(error);
    return run;
  }
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  if (g_subprocess_communicate(process, in, nullptr, &out, &err, &error)) {
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(out, &n));
    run.out.assign(data != nullptr ? data : "", n);
    data = static_cast<const char*>(g_bytes_get_data(err, &n));
    run.err.assign(data != nullptr ? data : "", n);
    run.exit_code = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  } else {
    run.err = error->message;
    g_error_free(error);
  }
  g_bytes_unref(in);
  if (out != nullptr) g_bytes_unref(out);
  if (err != nullptr) g_bytes_unref(err);
  g_object_unref(process);
  return run;
}

// One keyring daemon for the whole test process: libsecret keeps its connection to the service
// for the life of the process, so the daemon must not change under it. It is stopped at exit.
class Keyring {
 public:
  static Keyring& shared() {
    static Keyring keyring;
    return keyring;
  }

  bool running() const { return pid_ > 0; }

  ~Keyring() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (connection_ != nullptr) {
      pump_until([&] { return !name_has_owner(connection_, kBusName); });
      g_object_unref(connection_);
    }
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

 private:
  static constexpr const char* kBusName = "org.freedesktop.secrets";

  Keyring() {
    connection_ = open_desktop_connection();
    if (connection_ == nullptr) {
      ADD_FAILURE() << "no session bus";
      return;
    }
    if (name_has_owner(connection_, kBusName)) {
      ADD_FAILURE() << "a Secret Service already runs on this bus";
      return;
    }
    // The daemon reads the password of the login keyring on its standard input; it creates the
    // keyring, unlocked, under the session's XDG data folder.
    gchar* password = g_uuid_string_random();
    const char* argv[] = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize", nullptr};
    GError* error = nullptr;
    GSubprocess* daemon = g_subprocess_newv(
        argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (daemon == nullptr) {
      ADD_FAILURE() << "cannot start gnome-keyring-daemon: " << error->message;
      g_error_free(error);
      g_free(password);
      return;
    }
    gchar* err_text = nullptr;
    const bool ran = g_subprocess_communicate_utf8(daemon, password, nullptr, nullptr, &err_text, &error);
    g_free(password);
    const bool ok = ran && g_subprocess_get_successful(daemon);
    if (!ok) ADD_FAILURE() << "gnome-keyring-daemon failed: " << (error != nullptr ? error->message : err_text);
    g_clear_error(&error);
    g_free(err_text);
    g_object_unref(daemon);
    if (!ok) return;

    // The daemon writes its new keyring to disk first: behind a parallel build's writes that can take
    // far longer than the usual ten seconds.
    if (!pump_until([&] { return name_has_owner(connection_, kBusName); }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "gnome-keyring-daemon did not take " << kBusName;
      return;
    }
    // The daemon forked away from its starter; its id comes from the bus.
    GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", kBusName));
    if (reply == nullptr) {
      ADD_FAILURE() << "cannot learn the keyring daemon's process id";
      return;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    pid_ = static_cast<pid_t>(pid);
  }

  GDBusConnection* connection_ = nullptr;
  pid_t pid_ = 0;
};

}  // namespace tessary::testing
