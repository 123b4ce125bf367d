#pragma once
// The launcher's command table on a pumped main thread, with the install-progress events it sends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/commands.hpp"
#include "src/startup.hpp"
#include "support/fake_main_thread.hpp"

namespace tessary::testing {

struct Progress {
  std::uint64_t downloaded, total;
  friend bool operator==(const Progress&, const Progress&) = default;
};

struct CommandAnswer {
  bool ok;
  std::string payload;  // JSON text, or the error text
};

class DownloadHarness {
 public:
  DownloadHarness() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
    app.listen("install-progress", [this](const json& payload) {
      events.push_back({payload.at("downloaded").get<std::uint64_t>(), payload.at("total").get<std::uint64_t>()});
    });
  }

  // Calls a command and pumps the main thread until it answers. Every event sent before the
  // answer has been delivered by then: both travel through the same queue. Each call gets a fresh
  // rate-limit budget and event list, since the tests' tables make more than ten calls.
  CommandAnswer call(const std::string& name, const json& args) {
    events.clear();
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    auto answer = std::make_shared<std::optional<CommandAnswer>>();
    InvokeCall c{name, args,
                 Responder(main, [answer](bool ok, std::string p) { *answer = CommandAnswer{ok, std::move(p)}; })};
    if (!invoke_handler(app, c)) return {false, "not taken"};
    main.pump_until([&] { return answer->has_value(); }, std::chrono::minutes(10));
    return answer->value_or(CommandAnswer{false, "no answer"});
  }

  FakeMainThread main;
  App app;
  std::vector<Progress> events;
};

}  // namespace tessary::testing
