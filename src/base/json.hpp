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

// A value's kind as error texts name it ("a string", "an integer", ...).
inline const char* json_kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "an unsupported value";
  }
}

}  // namespace tessary
