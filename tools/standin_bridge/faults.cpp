/*
 * Turns the fault list text into settings and decides which requests a fault reaches. Both name
 * lookups walk the one table `kNames`. `parse_faults` handles items one at a time and strips their
 * suffixes from the right (/PATH, then @PORT, then =MS), so only the kind name is left to look up.
 */
#include "tools/standin_bridge/faults.hpp"

#include <charconv>

namespace standin {

namespace {

struct Named {
  FaultKind kind;
  std::string_view name;
};
constexpr Named kNames[] = {
    {FaultKind::None, "none"},
    {FaultKind::Html, "html"},
    {FaultKind::NonEnvelope, "non-envelope"},
    {FaultKind::WrongShape, "wrong-shape"},
    {FaultKind::DataNull, "data-null"},
    {FaultKind::Hang, "hang"},
    {FaultKind::Endless, "endless"},
    {FaultKind::Delay, "delay"},
    {FaultKind::Reset, "reset"},
    {FaultKind::Closed, "closed"},
    {FaultKind::CorsOff, "cors-off"},
};

// Refuses empty text, any trailing characters (`"15x"` stops before `'x'`) and values above `max`.
std::optional<unsigned long> number(std::string_view text, unsigned long max) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<FaultKind> fault_kind(std::string_view name) {
  for (const auto& n : kNames)
    if (n.name == name) return n.kind;
  return std::nullopt;
}

std::string_view fault_name(FaultKind kind) {
  for (const auto& n : kNames)
    if (n.kind == kind) return n.name;
  return "none";
}

std::variant<std::vector<FaultSetting>, std::string> parse_faults(std::string_view text) {
  std::vector<FaultSetting> out;
  // A trailing comma ends the loop with nothing left, but `"html,,delay"` yields an empty item,
  // read as unknown fault `''`.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::string bad = "fault '" + std::string(item) + "' does not read as KIND[=MS][@PORT][/PATH]";
    FaultSetting setting;
    // The path is cut off first, so an `'@'` or `'='` inside it stays in the path; the prefix
    // keeps its leading slash.
    if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
      setting.fault.path_prefix = std::string(item.substr(slash));
      item = item.substr(0, slash);
    }
    if (const size_t at = item.find('@'); at != std::string_view::npos) {
      const auto port = number(item.substr(at + 1), 65535);
      if (!port) return bad;
      setting.port = static_cast<std::uint16_t>(*port);
      item = item.substr(0, at);
    }
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      // The cap is one day: 24 × 3600 × 1000 = 86,400,000 ms.
      const auto ms = number(item.substr(eq + 1), 24ul * 3600 * 1000);
      if (!ms) return bad;
      setting.fault.delay = std::chrono::milliseconds(*ms);
      item = item.substr(0, eq);
    }
    const auto kind = fault_kind(item);
    if (!kind) return "unknown fault '" + std::string(item) + "'";
    setting.fault.kind = *kind;
    if (*kind == FaultKind::Closed && !setting.port) return "the closed fault needs a port: closed@PORT";
    // Compares "is Delay" with "had =MS", so both `"delay"` and `"html=5"` are refused.
    if ((*kind == FaultKind::Delay) != (eq != std::string_view::npos))
      return "delay, and only delay, takes =MS: delay=1500";
    out.push_back(std::move(setting));
  }
  return out;
}

bool fault_applies(const Fault& fault, std::string_view path) {
  if (fault.kind == FaultKind::None) return false;
  // These two kinds act on the whole port, whatever the path.
  if (fault.kind == FaultKind::Closed || fault.kind == FaultKind::CorsOff) return true;
  if (!path.starts_with("/api/ai/")) return false;
  return fault.path_prefix.empty() || path.starts_with(fault.path_prefix);
}

}  // namespace standin
