#pragma once
// Faults a test picks for a port: answers a client must survive. They touch the bridge's /api/ai/
// paths only (health and the control paths keep working), except `closed`, which stops the port
// listening, and `cors-off`, which drops every CORS header on the port.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin {

enum class FaultKind {
  None,
  Html,         // 502 with an HTML page; the request is not handled
  NonEnvelope,  // 200 with JSON that is not {success, data, error}; handled
  WrongShape,   // a success envelope whose data misses the expected shape by one field; handled
  DataNull,     // a success envelope with data null; handled
  Hang,         // the request is read and never answered; not handled
  Endless,      // 200 and the start of an envelope whose body never ends; not handled
  Delay,        // handled and answered normally after the delay
  Reset,        // the connection is reset after the request is read; not handled
  Closed,       // the port does not listen
  CorsOff,      // no CORS headers, preflights included
};

struct Fault {
  FaultKind kind = FaultKind::None;
  std::chrono::milliseconds delay{0};  // Delay only
  std::string path_prefix;             // empty: every /api/ai/ path
};

// A fault for one port, or for every port when `port` is empty.
struct FaultSetting {
  std::optional<std::uint16_t> port;
  Fault fault;
};

std::optional<FaultKind> fault_kind(std::string_view name);
std::string_view fault_name(FaultKind kind);

// The text form of the environment and the command line: a comma-separated list of
// KIND[=MS][@PORT][/PATH-PREFIX], e.g. "html", "delay=1500@5000", "closed@5101,wrong-shape/api/ai/journeys".
// An error text when the list does not read.
std::variant<std::vector<FaultSetting>, std::string> parse_faults(std::string_view text);

// Whether `fault` touches a request for `path` (which begins /api/ai/ or not).
bool fault_applies(const Fault& fault, std::string_view path);

}  // namespace standin
