#include "src/commands.hpp"

#include <algorithm>

#include "src/bridge_logs.hpp"
#include "src/bridge_manager.hpp"
#include "src/diagnostics_export.hpp"
#include "src/downloads.hpp"
#include "src/external_links.hpp"
#include "src/fetch_text.hpp"
#include "src/health_probe.hpp"
#include "src/installers.hpp"
#include "src/product_links.hpp"
#include "src/products.hpp"
#include "src/relay.hpp"
#include "src/session.hpp"
#include "src/update_notifications.hpp"

namespace tessary {

Status<> check_rate_limit(RateLimitState& state, std::string_view command) {
  // The clock is read before the lock: a caller that waited may record an earlier instant than
  // the one before it, which is fine since each instant is judged on its own.
  return check_rate_limit(state, command, std::chrono::steady_clock::now());
}

Status<> check_rate_limit(RateLimitState& state, std::string_view command,
                          std::chrono::steady_clock::time_point now) {
  const bool admitted = state.with([&](auto& calls) {
    auto it = calls.find(command);
    if (it == calls.end()) it = calls.emplace(std::string(command), std::vector<std::chrono::steady_clock::time_point>{}).first;
    auto& instants = it->second;
    // An instant later than now has age 0 and stays.
    std::erase_if(instants, [&](auto t) { return now > t && now - t >= kRateWindow; });
    if (instants.size() >= kRateLimit) return false;
    instants.push_back(now);
    return true;
  });
  if (admitted) return ok_unit;
  std::string text = "rate-limited: max ";
  text.append(std::to_string(kRateLimit)).append(" calls/sec for `").append(command).append("`");
  return err(std::move(text));
}

std::span<const CommandSpec> launcher_commands() {
  // notify_update_available and open_external_url are never rate-limited.
  static const std::vector<CommandSpec> table = {
      {"get_session", {}, 0, kNeedsRate | kNeedsSession, true, MainBody(get_session)},
      {"sign_out", {}, 0, kNeedsHandle | kNeedsRate | kNeedsSession, true, MainBody(sign_out)},
      {"start_relay", {{{"redirectAfter", ArgKind::Text, true}}}, 1, kNeedsHandle | kNeedsRate, true,
       TaskBody(start_relay)},
      {"complete_relay", {{{"token", ArgKind::Text}}}, 1, kNeedsHandle | kNeedsRate, true, TaskBody(complete_relay)},
      {"is_installed", {{{"bundleId", ArgKind::Text}}}, 1, kNeedsRate, true, MainBody(is_installed)},
      {"download_artifact",
       {{{"url", ArgKind::Text}, {"expectedSize", ArgKind::U64}, {"filename", ArgKind::Text}, {"proxy", ArgKind::Proxy, true}}},
       4, kNeedsHandle | kNeedsRate, true, TaskBody(download_artifact)},
      {"verify_checksum", {{{"path", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}}, 2, kNeedsRate, true,
       MainBody(verify_checksum)},
      {"run_installer", {{{"path", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}}, 2, kNeedsRate, true,
       MainBody(run_installer)},
      {"run_uninstaller", {{{"bundleId", ArgKind::Text}}}, 1, kNeedsRate, true, MainBody(run_uninstaller)},
      {"open_product_url", {{{"url", ArgKind::Text}}}, 1, kNeedsRate, true, MainBody(open_product_url)},
      {"sideload_import", {{{"bundlePath", ArgKind::Text}, {"expectedSha256", ArgKind::Text}}}, 2, kNeedsRate, true,
       TaskBody(sideload_import)},
      {"fetch_text", {{{"url", ArgKind::Text}, {"proxy", ArgKind::Proxy, true}}}, 2, kNeedsRate, true,
       TaskBody(fetch_text)},
      {"restart_bridge", {{{"port", ArgKind::U16}}}, 1, kNeedsHandle | kNeedsRate | kNeedsBridgeOps, true,
       TaskBody(restart_bridge)},
      {"tail_bridge_log", {{{"port", ArgKind::U16}, {"lines", ArgKind::Count, true}}}, 2, kNeedsRate, true,
       MainBody(tail_bridge_log)},
      {"tessary_health_probe", {{{"port", ArgKind::U16}}}, 1, kNeedsRate, true, TaskBody(tessary_health_probe)},
      {"export_diagnostics", {{{"payloadJson", ArgKind::Text}, {"path", ArgKind::Text}}}, 2, kNeedsRate, true,
       TaskBody(export_diagnostics)},
      {"notify_update_available", {{{"product", ArgKind::Text}, {"version", ArgKind::Text}}}, 2, kNeedsHandle, false,
       MainBody(notify_update_available)},
      {"open_external_url", {{{"url", ArgKind::Text}}}, 1, 0, false, MainBody(open_external_url)},
  };
  return table;
}

}  // namespace tessary
