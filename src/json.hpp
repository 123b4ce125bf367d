#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tessary {

using json = nlohmann::json;
// For records whose key order is part of their form.
using ordered_json = nlohmann::ordered_json;

// Compact JSON text that never throws: invalid UTF-8 in strings becomes U+FFFD.
inline std::string dump_json(const json& value, int indent = -1) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_json(const ordered_json& value, int indent = -1) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tessary
