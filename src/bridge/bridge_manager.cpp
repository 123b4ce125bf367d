#include "src/bridge/bridge_manager.hpp"

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "src/base/env.hpp"
#include "src/base/posix/files.hpp"
#include "src/bridge/bridge_logs.hpp"
#include "src/bridge/port_owner.hpp"
#include "src/net/http_client.hpp"

namespace tessary {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProgramName = "Tessary.Bridge";

bool has_metadata(const fs::path& path) { return posix::status_of(path).ok(); }

#if TESSARY_DEV_BUILD
// The bridge's own build outputs beside this source tree and beside the working folder. A release
// launcher never runs a program found relative to where it happens to be.
std::vector<fs::path> development_candidates() {
  std::vector<fs::path> candidates;
  const fs::path from_sources = fs::path(TESSARY_CORE_SOURCE_DIR) / "../../.." / "tessary-cli/src/Tessary.Bridge/bin";
  for (const char* output : {"Release/net8.0/publish", "Debug", "Release", "Debug/net8.0", "Release/net8.0"})
    candidates.push_back(from_sources / output / kProgramName);
  for (const char* base : {"../../../tessary-cli/src/Tessary.Bridge/bin", "../../tessary-cli/src/Tessary.Bridge/bin"})
    for (const char* output : {"Release/net8.0/publish", "Debug/net8.0", "Release/net8.0"})
      candidates.push_back(fs::path(base) / output / kProgramName);
  return candidates;
}
#endif

// The log opened for appending, its duplicate for standard error, and the program started with
// both; the descriptors are ours to close once the child has its copies.
Result<BridgeChild> start_bridge(const fs::path& program, const fs::path& log, std::uint16_t port) {
  const auto out = posix::open(log, posix::kWriteOnly | posix::kAppend | posix::kCreate, 0600);
  if (!out) return err("Cannot open log file: " + posix::error_text(out.error()));
  const auto errors = posix::duplicate(out->get());
  if (!errors) return err("Cannot clone log handle: " + posix::error_text(errors.error()));
  platform::SpawnOptions options;
  options.extra_env = {{"TESSARY_BRIDGE_PORT", std::to_string(port)},
                       {"TESSARY_BRIDGE_REGISTRY_MODE", "sidecar"},
                       {"ASPNETCORE_ENVIRONMENT", read_env_var("TESSARY_BRIDGE_ENVIRONMENT").value_or("Production")}};
  options.stdout_fd = out->get();
  options.stderr_fd = errors->get();
  auto child = platform::spawn_process(program, options);
  if (!child) return err("Failed to spawn Bridge: " + child.error().text);
  return std::move(child).value();
}

// A handle of its own on the port's registered child, to look at outside the registry's lock.
std::optional<BridgeChild> registered_child(BridgeOpsState& state, std::uint16_t port) {
  return state.with([port](auto& children) -> std::optional<BridgeChild> {
    auto it = children.find(port);
    if (it == children.end()) return std::nullopt;
    auto pidfd = posix::duplicate(it->second.pidfd.get());
    if (!pidfd) return std::nullopt;
    return BridgeChild{it->second.pid, std::move(*pidfd)};
  });
}

}  // namespace

Result<fs::path> resolve_bridge_binary(const std::optional<fs::path>& resource_dir,
                                       const std::optional<fs::path>& helper_dir) {
  if (auto configured = read_env_var("TESSARY_BRIDGE_BIN")) {
    if (has_metadata(*configured)) return fs::path(*configured);
    return err("TESSARY_BRIDGE_BIN is set to '" + *configured + "' but the file does not exist");
  }
  std::vector<fs::path> candidates;
  if (helper_dir) candidates.push_back(*helper_dir / kProgramName);
  if (resource_dir) candidates.push_back(*resource_dir / "resources" / "bridge" / kProgramName);
#if TESSARY_DEV_BUILD
  for (auto& candidate : development_candidates()) candidates.push_back(std::move(candidate));
#endif
  for (const auto& candidate : candidates)
    if (has_metadata(candidate)) return candidate;
  return err(std::string("Bridge binary not found. Set TESSARY_BRIDGE_BIN or run 'dotnet build' for Tessary.Bridge."));
}

std::optional<BridgeChild> take_bridge_child(BridgeOpsState& state, std::uint16_t port) {
  return state.with([port](auto& children) -> std::optional<BridgeChild> {
    auto node = children.extract(port);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
}

void register_bridge_child(BridgeOpsState& state, std::uint16_t port, BridgeChild child) {
  // The displaced record is dropped outside the lock.
  std::optional<BridgeChild> displaced = state.with([port, &child](auto& children) -> std::optional<BridgeChild> {
    auto [it, inserted] = children.try_emplace(port, std::move(child));
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(child));
  });
}

Task<void> stop_bridge_child(BridgeChild child) {
  // An ended child answers ESRCH; its stop is done all the same.
  (void)child.kill();
  // A killed process ends within moments. Looking at its pidfd between short sleeps holds no
  // thread, whatever keeps the process from ending.
  while (!child.wait_for_end(0ms)) co_await async_sleep(10ms);
}

Task<bool> wait_for_bridge_health(std::uint16_t port, BridgeOpsState& state, BridgeHealthBudget budget) {
  auto client = build_http_client(
      std::nullopt, {.schemes = HttpSchemes::HttpAndHttps, .never_proxy = true, .total_timeout = budget.request});
  if (!client) co_return false;
  const HttpRequest request{"GET", "http://localhost:" + std::to_string(port) + "/api/health", {}, {}};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= budget.total) co_return false;
    auto child = registered_child(state, port);
    // Ended and still the port's record: nothing will answer as our bridge. (A later restart may
    // have put its own in its place meanwhile.)
    if (child && child->wait_for_end(0ms)) {
      auto now = registered_child(state, port);
      if (now && now->pid == child->pid) co_return false;
    }
    // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
    auto ask = [http = &client.value(), &request] {
      // The status is all we need: the body is never read.
      HttpSink sink{[](const HttpResponseHead&) { return false; },
                    [](std::string_view) -> Status<> { return ok_unit; }};
      auto head = http->send(request, sink);
      return head.ok() && head->status >= 200 && head->status <= 299;
    };
    const bool answered = co_await run_blocking(std::move(ask));
    if (answered && child && child_owns_port(*child, port)) co_return true;
    co_await async_sleep(budget.pause);
  }
}

Task<Outcome> restart_bridge_on_port(App& app, std::uint16_t port, BridgeHealthBudget budget) {
  if (port < kBridgePortFirst || port > kBridgePortLast)
    co_return err("Port " + std::to_string(port) + " is outside the Bridge range " + std::to_string(kBridgePortFirst) +
                  "-" + std::to_string(kBridgePortLast) + ".");
  auto program = resolve_bridge_binary(app.services().resource_dir, app.services().helper_dir);
  if (!program) co_return err(std::move(program).error());
  const fs::path log = bridge_log_path(port);

  auto& state = app.state<BridgeOpsState>();
  {
    auto held = co_await state.restart_lock(port).acquire();
    if (auto earlier = take_bridge_child(state, port)) co_await stop_bridge_child(std::move(*earlier));
    auto child = start_bridge(*program, log, port);
    if (!child) co_return err(std::move(child).error());
    register_bridge_child(state, port, std::move(child).value());
  }

  const bool healthy = co_await wait_for_bridge_health(port, state, budget);
  const std::string where = std::to_string(port);
  std::string message = healthy ? "Bridge on :" + where + " restarted and healthy."
                                : "Bridge on :" + where +
                                      " was (re)started but has not answered /api/health yet. If a product app "
                                      "already owns this port, quit it and try again.";
  co_return ordered_json{{"spawned", true}, {"healthy", healthy}, {"message", std::move(message)}};
}

Task<Outcome> restart_bridge(App& app, PortArgs args) {
  co_return co_await restart_bridge_on_port(app, args.port, BridgeHealthBudget{});
}

}  // namespace tessary
