#include "src/app/commands.hpp"

#include "src/account/relay.hpp"
#include "src/account/session.hpp"
#include "src/app/external_links.hpp"
#include "src/app/rate_limit.hpp"
#include "src/app/update_notifications.hpp"
#include "src/bridge/bridge_logs.hpp"
#include "src/bridge/bridge_manager.hpp"
#include "src/bridge/diagnostics_export.hpp"
#include "src/bridge/health_probe.hpp"
#include "src/bridge/port_owner.hpp"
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
      {"get_session", {}, 0, {kRate, kSession}, kRateLimited, TaskBody(get_session)},
      {"sign_out", {}, 0, {kRate, kSession}, kRateLimited, TaskBody(sign_out)},
      {"start_relay", {{{"redirectAfter", ArgKind::Text, true}}}, 1, {kRate}, kRateLimited, TaskBody(start_relay)},
      {"complete_relay", {{{"token", ArgKind::Text}}}, 1, {kRate}, kRateLimited, TaskBody(complete_relay)},
      {"is_installed", {{{"bundleId", ArgKind::Text}}}, 1, {kRate}, kRateLimited, MainBody(is_installed)},
      {"download_artifact",
       {{{"url", ArgKind::Text},
         {"expectedSize", ArgKind::U64},
         {"filename", ArgKind::Text},
         {"proxy", ArgKind::Proxy, true}}},
       4,
       {kRate},
       kRateLimited,
       TaskBody(download_artifact)},
      {"verify_checksum",
       {{{"path", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}},
       2,
       {kRate},
       kRateLimited,
       MainBody(verify_checksum)},
      {"run_installer",
       {{{"path", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}},
       2,
       {kRate},
       kRateLimited,
       MainBody(run_installer)},
      {"run_uninstaller", {{{"bundleId", ArgKind::Text}}}, 1, {kRate}, kRateLimited, MainBody(run_uninstaller)},
      {"open_product_url", {{{"url", ArgKind::Text}}}, 1, {kRate}, kRateLimited, MainBody(open_product_url)},
      {"sideload_import",
       {{{"bundlePath", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}},
       2,
       {kRate},
       kRateLimited,
       TaskBody(sideload_import)},
      {"fetch_text",
       {{{"url", ArgKind::Text}, {"proxy", ArgKind::Proxy, true}}},
       2,
       {kRate},
       kRateLimited,
       TaskBody(fetch_text)},
      {"restart_bridge", {{{"port", ArgKind::U16}}}, 1, {kRate, kBridgeOps}, kRateLimited, TaskBody(restart_bridge)},
      {"tail_bridge_log",
       {{{"port", ArgKind::U16}, {"lines", ArgKind::Count, true}}},
       2,
       {kRate},
       kRateLimited,
       MainBody(tail_bridge_log)},
      {"tessary_health_probe", {{{"port", ArgKind::U16}}}, 1, {kRate}, kRateLimited, TaskBody(tessary_health_probe)},
      {"bridge_port_owner", {{{"port", ArgKind::U16}}}, 1, {kRate}, kRateLimited, TaskBody(bridge_port_owner)},
      {"export_diagnostics",
       {{{"payloadJson", ArgKind::Text}, {"path", ArgKind::Text}}},
       2,
       {kRate},
       kRateLimited,
       TaskBody(export_diagnostics)},
      {"notify_update_available",
       {{{"product", ArgKind::Text}, {"version", ArgKind::Text}}},
       2,
       {},
       nullptr,
       MainBody(notify_update_available)},
      {"open_external_url", {{{"url", ArgKind::Text}}}, 1, {}, nullptr, MainBody(open_external_url)},
  };
  return table;
}

}  // namespace tessary
