#pragma once
// The launcher's command table on a pumped main thread, with the install-progress and
// installer-ended events it sends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/installers.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"

namespace tessary::testing {

struct Progress {
  std::uint64_t downloaded, total;
  friend bool operator==(const Progress&, const Progress&) = default;
};

class DownloadHarness {
 public:
  DownloadHarness() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
    app.listen("install-progress", [this](const json& payload) {
      events.push_back({payload.at("downloaded").get<std::uint64_t>(), payload.at("total").get<std::uint64_t>()});
    });
    app.listen(std::string(kInstallerEndedEvent), [this](const json& payload) { installer_ends.push_back(payload); });
  }

  // The next installer-ended payload, pumping the main thread until it has come.
  std::optional<json> next_installer_end(std::chrono::milliseconds within = std::chrono::seconds(30)) {
    if (!main.pump_until([&] { return installer_ends.size() > ends_taken; }, within)) return std::nullopt;
    return installer_ends[ends_taken++];
  }

  // Calls a command and pumps the main thread until it answers. Every event sent before the
  // answer has been delivered by then: both travel through the same queue. Each call gets a fresh
  // rate-limit budget and event list, since the tests' tables make more than ten calls.
  Answer call(const std::string& name, const json& args) {
    events.clear();
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    return call_command(app, name, args, [this](auto done) { return main.pump_until(done, std::chrono::minutes(10)); });
  }

  FakeMainThread main;
  App app;
  std::vector<Progress> events;
  std::vector<json> installer_ends;  // kept across calls: an installer ends on its own time
  size_t ends_taken = 0;
};

}  // namespace tessary::testing
