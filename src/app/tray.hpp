#pragma once
// The tray: its two looks (signed in, signed out), redraws and the menu's actions.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tray.hpp"
#include "src/base/result.hpp"
#include "src/channel/app.hpp"

namespace tessary {

inline constexpr const char* kTrayId = "tessary-launcher-tray";

// The look's tooltip: "Tessary — Signed in" or "Tessary — Signed out".
std::string tray_tooltip(bool signed_in);

// The look's icon file, tray-green.png or tray-gray.png, from icons/tray/ in the resource folder,
// else from icons/tray/ under the working directory: the first whose metadata can be read;
// "Tray icon not found: <file name>" when neither can. Reading and decoding the image is the
// tray's own step, which reports a file that cannot be read or is no PNG.
Result<std::filesystem::path> load_tray_icon(App& app, bool signed_in);

// The look's menu. Reads each product's installed state once, on the caller's thread.
std::vector<platform::TrayMenuEntry> build_tray_menu(App& app, bool signed_in);

// Redraws the tray in the look, from any thread: icon, tooltip and menu change in one step on
// the main thread, before this returns. Without a tray it does nothing; failures keep what is
// shown (a missing icon keeps the current icon). `still_wanted`, when given, is asked on the
// main thread just before the change, which is skipped when it says no.
void refresh_tray(App& app, bool signed_in, const std::function<bool()>& still_wanted = nullptr);

// From now on the tray follows the session: every sign-in, refresh and sign-out that takes effect
// redraws it as refresh_tray does.
void follow_session_in_tray(App& app);

// The tray's menu handler, on the main thread.
void on_tray_menu_event(App& app, const std::string& id);

}  // namespace tessary
