/*
 * Wires the launcher up at start: it registers the managed states, then setup creates the tray,
 * subscribes to tray visibility and deep links, and starts the session tasks. The window handlers
 * keep the launcher alive when its window closes, bring back a hidden window when trays vanish,
 * and bring the window forward on a second start. Work that touches the tray or the window is sent
 * to the main thread through dispatch_to_main_thread.
 */
#include "src/app/startup.hpp"

#include <cstdio>
#include <cstring>

#include "src/account/auth.hpp"
#include "src/account/relay.hpp"
#include "src/account/session.hpp"
#include "src/app/commands.hpp"
#include "src/app/tray.hpp"
#include "src/base/posix/system.hpp"
#include "src/bridge/bridge_ops.hpp"
#include "src/install/downloads.hpp"

namespace tessary {

void register_managed_states(App& app) {
  app.manage<AuthState>();
  app.manage<SessionState>();
  app.manage<RateLimitState>();
  app.manage<BridgeOpsState>();
  app.manage<SignInState>();
  app.manage<DownloadDigests>();
}

void setup(App& app) {
  follow_session_in_tray(app);
  // The tray in the signed-out look; any failure means the launcher runs without one.
  if (auto icon = load_tray_icon(app, false)) {
    const platform::TrayLook look{std::move(icon).value(), tray_tooltip(false), build_tray_menu(app, false)};
    app.dispatch_to_main_thread([&app, &look] {
      platform::TrayHost* trays = app.services().trays;
      // No tray host: no tray is created, and start-up goes on.
      if (trays == nullptr) return;
      (void)trays->create_tray(kTrayId, look, [&app](const std::string& id) { on_tray_menu_event(app, id); });
    });
  }
  // This subscription is made even when the icon failed to load.
  app.dispatch_to_main_thread([&app] {
    if (platform::TrayHost* trays = app.services().trays)
      trays->on_trays_shown_changed([&app](bool shown) { on_trays_shown_changed(app, shown); });
  });

  // Sign-in callbacks; a link that started the launcher is handed over here.
  if (auto* links = app.services().deep_links)
    links->subscribe([&app](const json& urls) { handle_deep_link(app, urls); });

  // The stored session: restore first, then the refresh loop.
  spawn_task(restore_session(app));
  spawn_task(token_refresh_loop(app));
}

void hide_on_close(App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // The close is cancelled before anything else, so the window stays open even if hiding fails;
  // the dispatched result is discarded.
  event.prevent_close();
  (void)app.dispatch_to_main_thread([&app, &window] {
    const platform::TrayHost* trays = app.services().trays;
    // When there is no tray host, or its trays are not shown, the window is minimised instead of
    // hidden.
    return trays != nullptr && trays->trays_shown() ? window.hide() : window.minimize();
  });
}

void on_trays_shown_changed(App& app, bool shown) {
  // Only the moment trays disappear matters; trays appearing change nothing.
  if (shown) return;
  platform::Window* window = app.get_main_window();
  if (window == nullptr) return;
  (void)app.dispatch_to_main_thread([window]() -> Status<> {
    if (window->is_visible()) return ok_unit;
    // Minimised before it is shown, so it appears in the taskbar only.
    (void)window->minimize();
    return window->show();
  });
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  // The arguments reach the deep-link service before the window is shown; the second start's
  // working directory is not used.
  if (auto* links = app.services().deep_links) links->handle_args(args);
  platform::Window* window = app.get_main_window();
  if (window == nullptr) return;
  (void)app.dispatch_to_main_thread([window] { return window->show(); });
  (void)app.dispatch_to_main_thread([window] { return window->set_focus(); });
}

AppConfig build_config_on_large_stack() {
  AppConfig config;
  // The configuration is built inside the other thread and read here only after it has run; on
  // failure ran carries an error number for strerror.
  const auto ran = posix::run_with_stack(8u * 1024 * 1024, [&config] { config = build_app_config(); });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(ran.error()));
    // _Exit ends the process at once, without running exit handlers.
    std::_Exit(1);
  }
  return config;
}

}  // namespace tessary
