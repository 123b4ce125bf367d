/*
 * Switches the launcher's start at login on and off through an XDG autostart desktop entry named
 * after the identifier. entry_file works out the entry's path on each call. is_enabled reads the
 * entry with GKeyFile, enable writes a fresh entry whose Exec line points at the running
 * executable, and disable deletes it. make_autostart hands the object out as a
 * platform::Autostart.
 */
#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "desktop/linux/desktop.hpp"
#include "platform/atomic_file.hpp"
#include "src/base/env.hpp"

namespace tessary::desktop {

namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One quoted argument of an Exec line: the characters the Exec rules reserve inside quotes get a
// backslash, and "%" is doubled so that no part of a path is read as a field code.
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // For example, a$b becomes a\$b and 100% becomes 100%%, all inside one pair of double quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  auto value = read_env_var(name);
  // Only an absolute path counts: an unset, empty or relative value gives nullopt, and entry_file
  // then falls back to HOME.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

class XdgAutostart final : public platform::Autostart {
 public:
  XdgAutostart(std::string identifier, std::string name) : identifier_(std::move(identifier)), name_(std::move(name)) {}

  Result<bool> is_enabled() override {
    auto file = entry_file();
    if (!file) return Err{std::move(file).error()};
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file->c_str(), G_KEY_FILE_NONE, &error)) {
      const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      std::string text = error->message;
      g_error_free(error);
      // No entry file means autostart is off, not an error.
      if (missing) return false;
      return err("cannot read the autostart entry: " + text);
    }
    // Hidden=true is how a user switches off an entry without deleting it; any other value,
    // or none, leaves it on.
    const gboolean hidden =
        g_key_file_get_boolean(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &error);
    // A missing Hidden key, or one that is not a boolean, sets error; the entry then counts as
    // enabled.
    if (error != nullptr) {
      g_error_free(error);
      return true;
    }
    return !hidden;
  }

  Status<> enable() override {
    auto file = entry_file();
    if (!file) return Err{std::move(file).error()};
    std::error_code ec;
    // The entry starts whichever executable is running when enable is called.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return err("cannot find the launcher's executable: " + ec.message());
    if (!is_valid_utf8(exe.native())) return err("the launcher's path is not valid UTF-8");
    // The path is escaped twice: first by the Exec quoting rules, then as a string value, so one
    // backslash in the path becomes four in the file.
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        escape_value(name_) +
        "\n"
        "Exec=" +
        escape_value(quote_exec_argument(exe.native())) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return platform::write_file_atomically(*file, entry);
  }

  Status<> disable() override {
    auto file = entry_file();
    if (!file) return Err{std::move(file).error()};
    std::error_code ec;
    // A file that is already gone is not an error here, so disabling twice succeeds.
    std::filesystem::remove(*file, ec);
    if (ec) return err("cannot remove the autostart entry: " + ec.message());
    return ok_unit;
  }

 private:
  Result<std::filesystem::path> entry_file() const {
    auto config = absolute_env_path("XDG_CONFIG_HOME");
    if (!config) {
      auto home = absolute_env_path("HOME");
      if (!home) return err("cannot find the user's configuration folder: HOME is not set");
      // With HOME=/home/u and no XDG_CONFIG_HOME, the entry is
      // /home/u/.config/autostart/<identifier>.desktop.
      config = *home / ".config";
    }
    return *config / "autostart" / (identifier_ + ".desktop");
  }

  const std::string identifier_;
  const std::string name_;
};

}  // namespace

std::unique_ptr<platform::Autostart> make_autostart(const std::string& identifier, const std::string& name) {
  return std::make_unique<XdgAutostart>(identifier, name);
}

}  // namespace tessary::desktop
