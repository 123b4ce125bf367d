#include "src/app/commands.hpp"

#include "src/account/relay.hpp"
#include "src/account/session.hpp"
#include "src/app/external_links.hpp"
#include "src/app/rate_limit.hpp"
#include "src/app/update_notifications.hpp"
#include "src/bridge/bridge_logs.hpp"
#include "src/bridge/bridge_manager.hpp"
#include "src/bridge/bridge_request.hpp"
#include "src/bridge/diagnostics_export.hpp"
#include "src/bridge/health_probe.hpp"
#include "src/install/downloads.hpp"
#include "src/install/fetch_text.hpp"
#include "src/install/installers.hpp"
#include "src/install/product_links.hpp"
#include "src/install/products.hpp"

namespace tessary {

namespace {

// The managed states command bodies take, named after their types. The quoted texts are the names
// the refusal of an unmanaged state gives the page, and stay as they are.
constexpr StateNeed kRateLimitState = state_need<RateLimitState>("rate");
constexpr StateNeed kSessionState = state_need<SessionState>("sess");
constexpr StateNeed kBridgeOpsState = state_need<BridgeOpsState>("state");

constexpr Admit kRateLimited = admit_within_rate_limit;

}  // namespace

std::span<const CommandSpec> launcher_commands() {
  // notify_update_available and open_external_url are never rate-limited, and neither is
  // bridge_request: it carries the page's own polling of every bridge (the runs of each product
  // every few seconds, the journeys, the AI settings), which a limit per second would cut at
  // random; it bounds the requests in flight instead.
  static const std::vector<CommandSpec> table = {
      command<get_session>("get_session", {kRateLimitState, kSessionState}, kRateLimited),
      command<sign_out>("sign_out", {kRateLimitState, kSessionState}, kRateLimited),
      command<start_relay>("start_relay", {kRateLimitState}, kRateLimited),
      command<complete_relay>("complete_relay", {kRateLimitState}, kRateLimited),
      command<is_installed>("is_installed", {kRateLimitState}, kRateLimited),
      command<download_artifact>("download_artifact", {kRateLimitState}, kRateLimited),
      command<verify_checksum>("verify_checksum", {kRateLimitState}, kRateLimited),
      command<run_installer>("run_installer", {kRateLimitState}, kRateLimited),
      command<run_uninstaller>("run_uninstaller", {kRateLimitState}, kRateLimited),
      command<open_product_url>("open_product_url", {kRateLimitState}, kRateLimited),
      command<sideload_import>("sideload_import", {kRateLimitState}, kRateLimited),
      command<fetch_text>("fetch_text", {kRateLimitState}, kRateLimited),
      command<restart_bridge>("restart_bridge", {kRateLimitState, kBridgeOpsState}, kRateLimited),
      command<tail_bridge_log>("tail_bridge_log", {kRateLimitState}, kRateLimited),
      command<tessary_health_probe>("tessary_health_probe", {kRateLimitState}, kRateLimited),
      command<export_diagnostics>("export_diagnostics", {kRateLimitState}, kRateLimited),
      command<bridge_request>("bridge_request"),
      command<notify_update_available>("notify_update_available"),
      command<open_external_url>("open_external_url"),
  };
  return table;
}

std::span<const std::string_view> launcher_events() {
  static constexpr std::string_view events[] = {kInstallProgressEvent, kInstallerEndedEvent, kSessionChangedEvent,
                                                kCloudAuthChangedEvent};
  return events;
}

}  // namespace tessary
