#pragma once
// A launcher started in the test's session, ended (killed) with the object unless it ended.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session.hpp"

namespace tessary::testing {

class Launcher {
 public:
  // `environment`: the whole environment of the launcher ("NAME=value" each); ours when none.
  explicit Launcher(const std::filesystem::path& program,
                    const std::optional<std::vector<std::string>>& environment = std::nullopt) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    if (environment) {
      std::vector<const gchar*> envp;
      for (const auto& entry : *environment) envp.push_back(entry.c_str());
      envp.push_back(nullptr);
      g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
    }
    g_subprocess_launcher_setenv(launcher, "WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, program.c_str(), nullptr);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start " << program << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Launcher() {
    if (process_ == nullptr) return;
    if (!ended_) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
    }
    g_object_unref(process_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The exit code once it has ended; -1 if it is still running after `timeout`.
  int wait_exit(std::chrono::milliseconds timeout) {
    if (process_ == nullptr) return -1;
    g_subprocess_wait_async(
        process_, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended_);
    if (!pump_until([&] { return ended_; }, timeout)) return -1;
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }

 private:
  GSubprocess* process_ = nullptr;
  bool ended_ = false;
};

}  // namespace tessary::testing
