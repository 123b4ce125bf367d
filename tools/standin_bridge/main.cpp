// The stand-in bridge: a local HTTP service that speaks the bridge's interface with sample data,
// for the launcher's tests and for developers who have no real bridge at hand. See README, "The
// local bridge".
//
// Two ways to start it:
// - as the bridge program, the way restart_bridge starts it: one port from TESSARY_BRIDGE_PORT;
// - for page tests, several ports at once: --ports or STANDIN_BRIDGE_PORTS (used only when
//   TESSARY_BRIDGE_PORT is unset), a comma-separated list of PORT[:PRODUCT]; port 0 lets the
//   system pick; 5100-5103 are Kesta, Ardel, Sibbe and Velmo unless named otherwise.
//
// Also read:
//   STANDIN_BRIDGE_MODE       serve (default): /api/health answers 200, after the delay if one is set
//                             never-ready: /api/health always answers 503
//                             hang: connections are accepted and never answered
//                             exit: /api/health answers 503 until it ends, with status 0, after the delay
//   STANDIN_BRIDGE_DELAY_MS   the delay of `serve` and `exit` in milliseconds (default 0)
//   --fault, STANDIN_BRIDGE_FAULT                 faults at start (faults.hpp for the form)
//   --request-log, STANDIN_BRIDGE_REQUEST_LOG     the request log file (request_log.hpp)
//   STANDIN_BRIDGE_ACCESS_TOKEN                   the one bearer token admin calls accept
//   TESSARY_BRIDGE_REGISTRY_MODE, ASPNETCORE_ENVIRONMENT   echoed at start
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/standin_bridge/bridge_state.hpp"
#include "tools/standin_bridge/faults.hpp"
#include "tools/standin_bridge/output.hpp"
#include "tools/standin_bridge/request_log.hpp"
#include "tools/standin_bridge/server.hpp"

namespace {

using namespace standin;

struct Options {
  std::vector<PortSpec> ports;
  HealthMode health = HealthMode::Serve;
  std::chrono::milliseconds delay{0};
  std::vector<FaultSetting> faults;
  std::optional<std::string> request_log;
  std::optional<std::string> access_token;
};

constexpr std::pair<std::uint16_t, std::string_view> kProductPorts[] = {
    {5100, "kesta"}, {5101, "ardel"}, {5102, "sibbe"}, {5103, "velmo"}};

std::optional<unsigned long> whole_number(std::string_view text, unsigned long max) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> default_product(std::uint16_t port) {
  for (const auto& [p, product] : kProductPorts)
    if (p == port) return std::string(product);
  return std::nullopt;
}

std::variant<std::vector<PortSpec>, std::string> parse_ports(std::string_view text) {
  std::vector<PortSpec> out;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    PortSpec spec;
    const size_t colon = item.find(':');
    const auto port = whole_number(item.substr(0, colon), 65535);
    if (!port) return "'" + std::string(item) + "' is not PORT or PORT:PRODUCT";
    spec.port = static_cast<std::uint16_t>(*port);
    if (colon != std::string_view::npos) {
      const std::string product(item.substr(colon + 1));
      bool known = false;
      for (const auto& [p, name] : kProductPorts) known = known || name == product;
      if (!known) return "unknown product '" + product + "' (velmo, kesta, ardel or sibbe)";
      spec.product = product;
    } else {
      spec.product = default_product(spec.port);
    }
    out.push_back(std::move(spec));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return out;
}

// An error text, after which the program ends with status 2.
std::variant<Options, std::string> read_options(int argc, char** argv) {
  Options options;
  std::optional<std::string> ports_arg, faults_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return "option " + std::string(arg) + " needs a value";
    if (arg == "--ports")
      ports_arg = argv[++i];
    else if (arg == "--fault")
      faults_arg = argv[++i];
    else if (arg == "--request-log")
      options.request_log = argv[++i];
    else
      return "unknown option " + std::string(arg) + " (--ports, --fault, --request-log)";
  }

  // The launcher always sets TESSARY_BRIDGE_PORT for its child, which must then serve that one
  // port even when the test that started the launcher had set STANDIN_BRIDGE_PORTS.
  const auto bridge_port = env("TESSARY_BRIDGE_PORT");
  if (!ports_arg && !bridge_port) ports_arg = env("STANDIN_BRIDGE_PORTS");
  if (ports_arg) {
    auto ports = parse_ports(*ports_arg);
    if (auto* error = std::get_if<std::string>(&ports)) return "ports: " + *error;
    options.ports = std::get<std::vector<PortSpec>>(ports);
  } else {
    const auto port = whole_number(bridge_port.value_or(""), 65535);
    if (!port || *port == 0) return "TESSARY_BRIDGE_PORT must be a port number from 1 to 65535";
    options.ports = {{static_cast<std::uint16_t>(*port), default_product(static_cast<std::uint16_t>(*port))}};
  }

  const std::string mode = env("STANDIN_BRIDGE_MODE").value_or("serve");
  if (mode == "serve")
    options.health = HealthMode::Serve;
  else if (mode == "never-ready")
    options.health = HealthMode::NeverReady;
  else if (mode == "hang")
    options.health = HealthMode::Hang;
  else if (mode == "exit")
    options.health = HealthMode::Exit;
  else
    return "STANDIN_BRIDGE_MODE must be serve, never-ready, hang or exit";
  if (const auto delay = env("STANDIN_BRIDGE_DELAY_MS")) {
    const auto ms = whole_number(*delay, 24ul * 3600 * 1000);
    if (!ms) return "STANDIN_BRIDGE_DELAY_MS must be a whole number of milliseconds";
    options.delay = std::chrono::milliseconds(*ms);
  }

  if (!faults_arg) faults_arg = env("STANDIN_BRIDGE_FAULT");
  if (faults_arg) {
    auto faults = parse_faults(*faults_arg);
    if (auto* error = std::get_if<std::string>(&faults)) return "faults: " + *error;
    options.faults = std::get<std::vector<FaultSetting>>(faults);
  }
  if (!options.request_log) options.request_log = env("STANDIN_BRIDGE_REQUEST_LOG");
  options.access_token = env("STANDIN_BRIDGE_ACCESS_TOKEN");
  return options;
}

void echo_environment() {
  for (const char* name : {"TESSARY_BRIDGE_PORT", "TESSARY_BRIDGE_REGISTRY_MODE", "ASPNETCORE_ENVIRONMENT"}) {
    const auto value = env(name);
    log(Severity::Info, value ? std::string("env ") + name + "=" + *value : std::string("env ") + name + " is unset");
  }
}

}  // namespace

int main(int argc, char** argv) {
  log(Severity::Info, "Tessary stand-in bridge starting, pid " + std::to_string(::getpid()));
  log(Severity::Warn, "this is the stand-in bridge: its AI answers come from sample data on this machine");
  echo_environment();
  auto read = read_options(argc, argv);
  if (auto* error = std::get_if<std::string>(&read)) {
    log(Severity::Error, *error);
    return 2;
  }
  const Options& options = std::get<Options>(read);

  RequestLog request_log;
  if (options.request_log) {
    if (const std::string error = request_log.open(*options.request_log); !error.empty()) {
      log(Severity::Error, error);
      return 2;
    }
  }
  BridgeState bridge;
  if (options.access_token) bridge.require_access_token(*options.access_token);

  asio::io_context io;
  Server server(io, bridge, request_log, options.health, options.delay);
  if (!server.listen(options.ports)) return 1;
  for (const auto& fault : options.faults) {
    if (const std::string error = server.set_fault(fault); !error.empty()) {
      log(Severity::Error, "faults: " + error);
      return 2;
    }
  }

  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const std::error_code& error, int signal) {
    if (error) return;
    log(Severity::Info, "stopping on signal " + std::to_string(signal));
    io.stop();
  });
  asio::steady_timer exit_timer(io);
  if (options.health == HealthMode::Exit) {
    exit_timer.expires_after(options.delay);
    exit_timer.async_wait([&io](const std::error_code& error) {
      if (error) return;
      log(Severity::Info, "exiting as STANDIN_BRIDGE_MODE=exit asks");
      io.stop();
    });
  }
  io.run();
  return 0;
}
