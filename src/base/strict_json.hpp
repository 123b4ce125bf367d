#pragma once
// JSON read strictly for records and wire answers: a key given twice is noticed (the default
// reader silently keeps the later one), whole numbers are told from fractions, and errors name
// a position and a kind, never the input text, which may hold tokens.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "src/base/json.hpp"
#include "src/base/result.hpp"

namespace tessary {

struct StrictJson {
  json value;
  // Paths of object members given more than once: the keys from the top joined by "/".
  std::set<std::string> duplicated;
};

// One JSON value, white space around it allowed, nothing after it.
Result<StrictJson> parse_strict_json(std::string_view text);

// Members of one object of a strictly read document.
class StrictObject {
 public:
  // Fails unless `value` is an object; `path` names it in errors and duplicate lookups ("" for
  // the top).
  static Result<StrictObject> of(const StrictJson& doc, const json& value, std::string path);

  // The member, null when absent; an error when it was given twice.
  Result<const json*> find(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;    // a required string
  Result<std::int64_t> int64(std::string_view key) const;  // a required whole signed 64-bit number
  Result<bool> boolean(std::string_view key) const;        // a required boolean
  // An optional string: absent, or null when `null_ok`, is none.
  Result<std::optional<std::string>> optional_text(std::string_view key, bool null_ok) const;
  Result<StrictObject> object(std::string_view key) const;  // a required object
  std::string path_of(std::string_view key) const;

 private:
  StrictObject(const StrictJson& doc, const json& value, std::string path)
      : doc_(&doc), value_(&value), path_(std::move(path)) {}
  Result<const json*> required(std::string_view key) const;
  const StrictJson* doc_;
  const json* value_;
  std::string path_;
};

}  // namespace tessary
