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

// The managed states command bodies take, as decoding errors name them.
constexpr StateNeed kRate = state_need<RateLimitState>("rate");
constexpr StateNeed kSession = state_need<SessionState>("sess");
constexpr StateNeed kBridgeOps = state_need<BridgeOpsState>("state");

constexpr Admit kRateLimited = admit_within_rate_limit;

}  // namespace

std::span<const CommandSpec> launcher_commands() {
  // notify_update_available and open_external_url are never rate-limited.
  static const std::vector<CommandSpec> table = {
      command<get_session>("get_session", {kRate, kSession}, kRateLimited),
      command<sign_out>("sign_out", {kRate, kSession}, kRateLimited),
      command<start_relay>("start_relay", {kRate}, kRateLimited),
      command<complete_relay>("complete_relay", {kRate}, kRateLimited),
      command<is_installed>("is_installed", {kRate}, kRateLimited),
      command<download_artifact>("download_artifact", {kRate}, kRateLimited),
      command<verify_checksum>("verify_checksum", {kRate}, kRateLimited),
      command<run_installer>("run_installer", {kRate}, kRateLimited),
      command<run_uninstaller>("run_uninstaller", {kRate}, kRateLimited),
      command<open_product_url>("open_product_url", {kRate}, kRateLimited),
      command<sideload_import>("sideload_import", {kRate}, kRateLimited),
      command<fetch_text>("fetch_text", {kRate}, kRateLimited),
      command<restart_bridge>("restart_bridge", {kRate, kBridgeOps}, kRateLimited),
      command<tail_bridge_log>("tail_bridge_log", {kRate}, kRateLimited),
      command<tessary_health_probe>("tessary_health_probe", {kRate}, kRateLimited),
      command<bridge_request>("bridge_request", {kRate}, kRateLimited),
      command<export_diagnostics>("export_diagnostics", {kRate}, kRateLimited),
      command<notify_update_available>("notify_update_available"),
      command<open_external_url>("open_external_url"),
  };
  return table;
}

}  // namespace tessary
