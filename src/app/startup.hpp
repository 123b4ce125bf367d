#pragma once
// Start-up wiring: the managed states, the setup step and the window behaviour.
#include <string>
#include <vector>

#include "platform/window.hpp"
#include "src/channel/app.hpp"

namespace tessary {

// Registers the six managed states, in this order: AuthState, SessionState, RateLimitState,
// BridgeOpsState, SignInState and DownloadDigests.
void register_managed_states(App& app);

// Runs once after the window exists.
void setup(App& app);

// Closing a window only hides it; the launcher lives on in the tray. Where the desktop shows no
// tray the window is minimised instead, so it can always be found again.
void hide_on_close(App& app, platform::Window& window, platform::WindowEvent& event);

// The desktop starts or stops showing trays: a window hidden behind a tray that is gone comes
// back minimised.
void on_trays_shown_changed(App& app, bool shown);

// A second start: its arguments go to the deep-link service, then the window comes forward.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Builds the configuration on a thread with an 8 MiB stack, as start-up requires.
AppConfig build_config_on_large_stack();

}  // namespace tessary
