/*
 * Decodes a call's JSON arguments against ArgSpec rows into ArgValue variants. decode_args checks
 * that the whole is an object or null, then calls decode_command_arg for each spec in order,
 * stopping at the first error. Each kind has its own check: integers go through unsigned_number,
 * and proxies and file filters through their own decoders. Every error text is built by invalid,
 * so it names the key, the callee and what was found.
 */
#include "src/channel/args.hpp"

#include <algorithm>
#include <limits>

namespace tessary {

namespace {

const char* kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "a string";
    case ArgKind::U64: return "an unsigned 64-bit integer";
    case ArgKind::U16: return "an unsigned 16-bit integer";
    case ArgKind::Count: return "an unsigned integer";
    case ArgKind::Proxy: return "struct ProxyConfig";
    case ArgKind::Bool: return "a boolean";
    case ArgKind::Any: return "a value";
    case ArgKind::FileFilters: return "a list of {name, extensions}";
  }
  return "?";
}

// With key `port`, callee kind "command" and name "probe", and why "a negative number", the text
// is "invalid argument `port` for command `probe`: expected an unsigned 16-bit integer, found a
// negative number".
std::string invalid(Callee callee, const ArgSpec& spec, std::string_view why, std::string_view expected = {}) {
  std::string s = "invalid argument `";
  s.append(spec.key).append("` for ").append(callee.kind).append(" `").append(callee.name).append("`: expected ");
  s.append(expected.empty() ? kind_name(spec.kind) : expected).append(", found ").append(why);
  return s;
}

// An unsigned integer up to `max`; else what was found instead. The JSON kind and range are
// checked here, never narrowed silently.
Result<std::uint64_t> unsigned_number(const json& value, std::uint64_t max) {
  std::uint64_t n;
  // Unsigned JSON numbers are taken as they are, and signed ones only when not negative, so -1
  // fails rather than wrapping to 2^64-1. Floats, strings and others fail with their kind name.
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() < 0) return err("a negative number");
    n = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return err(json_kind_name(value));
  }
  // For U16 the limit is 65535, so 70000 fails here as out of range.
  if (n > max) return err("a number out of range");
  return n;
}

// An object with the keys scheme, host and port (others ignored), or an array of exactly these
// three values in that order.
Result<ArgValue> decode_proxy(Callee command, const ArgSpec& spec, const json& value) {
  // These are pointers into `value`, filled from either shape so the field checks below run once
  // for both.
  const json* fields[3] = {};
  static constexpr const char* kNames[3] = {"scheme", "host", "port"};
  if (value.is_object()) {
    for (int i = 0; i < 3; ++i) {
      auto it = value.find(kNames[i]);
      if (it == value.end()) return err(invalid(command, spec, std::string("an object without `") + kNames[i] + "`"));
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) {
      const std::string found =
          "an array of " + std::to_string(value.size()) + (value.size() == 1 ? " element" : " elements");
      return err(invalid(command, spec, found, "struct ProxyConfig with 3 elements"));
    }
    for (int i = 0; i < 3; ++i) fields[i] = &value[i];
  } else {
    return err(invalid(command, spec, json_kind_name(value)));
  }
  const auto field_error = [&](int i, std::string_view found) {
    std::string why(found);
    why.append(" for `").append(kNames[i]).append("`");
    return err(invalid(command, spec, why));
  };
  for (int i = 0; i < 2; ++i)
    if (!fields[i]->is_string()) return field_error(i, json_kind_name(*fields[i]));
  // The port goes through the same unsigned check with a 65535 limit, and its error text gets "for
  // `port`" appended.
  auto port = unsigned_number(*fields[2], std::numeric_limits<std::uint16_t>::max());
  if (!port.ok()) return field_error(2, port.error());
  return ArgValue{ProxyConfig{fields[0]->get<std::string>(), fields[1]->get<std::string>(),
                              static_cast<std::uint16_t>(port.value())}};
}

// True only for an object whose name is a string and whose extensions is an array of strings; an
// empty extensions array passes.
bool is_file_filter(const json& f) {
  if (!f.is_object()) return false;
  auto name = f.find("name");
  auto extensions = f.find("extensions");
  return name != f.end() && name->is_string() && extensions != f.end() && extensions->is_array() &&
         std::all_of(extensions->begin(), extensions->end(), [](const json& e) { return e.is_string(); });
}

Result<ArgValue> decode_file_filters(Callee callee, const ArgSpec& spec, const json& value) {
  if (!value.is_array()) return err(invalid(callee, spec, json_kind_name(value)));
  std::vector<platform::FileFilter> out;
  for (const auto& f : value) {
    // One malformed element rejects the whole list, and no partial list is returned.
    if (!is_file_filter(f)) return err(invalid(callee, spec, "an element of another shape"));
    out.push_back({f["name"].get<std::string>(), f["extensions"].get<std::vector<std::string>>()});
  }
  return ArgValue{std::move(out)};
}

}  // namespace

Result<ArgValue> decode_command_arg(Callee command, const ArgSpec& spec, const json& args) {
  const json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(spec.key);
    if (it != args.end()) value = &*it;
  }
  const auto missing = [&] {
    std::string s(command.kind);
    s.append(" `").append(command.name).append("` is missing required argument `").append(spec.key).append("`");
    return err(std::move(s));
  };
  // A value of any kind may be null; only its absence counts as not given.
  if (spec.kind == ArgKind::Any) {
    if (value != nullptr) return ArgValue{*value};
    if (spec.optional) return ArgValue{};
    return missing();
  }
  // For the other kinds, an explicit null counts as not given when the argument is optional. When
  // it is required, null is an error naming null, while an absent key is reported as missing.
  if (value == nullptr || value->is_null()) {
    if (spec.optional) return ArgValue{};
    if (value != nullptr) return err(invalid(command, spec, "null"));
    return missing();
  }
  switch (spec.kind) {
    case ArgKind::Text:
      if (!value->is_string()) return err(invalid(command, spec, json_kind_name(*value)));
      return ArgValue{value->get<std::string>()};
    case ArgKind::Bool:
      if (!value->is_boolean()) return err(invalid(command, spec, json_kind_name(*value)));
      return ArgValue{value->get<bool>()};
    case ArgKind::Proxy: return decode_proxy(command, spec, *value);
    case ArgKind::FileFilters: return decode_file_filters(command, spec, *value);
    default: break;
  }
  // The remaining kinds, U64, U16 and Count, are all unsigned integers, and only U16 gets a
  // narrower limit.
  auto n = unsigned_number(*value, spec.kind == ArgKind::U16 ? std::numeric_limits<std::uint16_t>::max()
                                                             : std::numeric_limits<std::uint64_t>::max());
  if (!n.ok()) return err(invalid(command, spec, n.error()));
  return ArgValue{n.value()};
}

Result<std::vector<ArgValue>> decode_args(Callee callee, std::span<const ArgSpec> specs, const json& args) {
  // Null is allowed for a call that sends nothing. Each spec then sees no value, which succeeds
  // only when every argument is optional.
  if (!args.is_object() && !args.is_null()) {
    std::string s = "invalid arguments for ";
    s.append(callee.kind).append(" `").append(callee.name).append("`: expected a JSON object");
    return err(std::move(s));
  }
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const auto& arg : specs) {
    auto v = decode_command_arg(callee, arg, args);
    if (!v.ok()) return err(std::move(v).error());
    values.push_back(std::move(v).value());
  }
  return values;
}

}  // namespace tessary
