/*
 * Parses JSON while keeping, in a stack of frames, which object is open and which member is being
 * read, so every key repeated within one object is recorded by its slash-joined path. StrictObject
 * is a view that holds pointers into a StrictJson, so that document must outlive every
 * StrictObject made from it. Each member lookup first checks the document's duplicate set for the
 * member's path, then the member's kind. Errors name paths and kinds only.
 */
#include "src/base/strict_json.hpp"

#include <limits>
#include <vector>

namespace tessary {

namespace {

struct Frame {
  bool is_object = false;
  std::set<std::string> keys;
  // The key set is per object, so equal keys in sibling objects are not reported as duplicates.
  std::string current;  // the member being read; "[]" for any element of an array
};

std::string join(const std::vector<Frame>& frames, std::string_view last) {
  std::string path;
  // The outermost frame is the top value itself; each frame below names its member.
  for (size_t i = 0; i + 1 < frames.size(); ++i) path.append(frames[i].current).push_back('/');
  path.append(last);
  return path;
}

}  // namespace

Result<StrictJson> parse_strict_json(std::string_view text) {
  // The reader takes a NUL byte for the end of the input, which would let anything follow it;
  // JSON text never holds one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("invalid JSON at byte " + std::to_string(nul + 1));
  StrictJson doc;
  std::vector<Frame> frames;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // An array's elements share the "[]" segment; an object replaces it at each key.
        frames.push_back(Frame{event == json::parse_event_t::object_start, {}, "[]"});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: frames.pop_back(); break;
      case json::parse_event_t::key: {
        Frame& top = frames.back();
        std::string key = parsed.get<std::string>();
        // A third copy of a key adds nothing new, because the path is already in the set.
        if (!top.keys.insert(key).second) doc.duplicated.insert(join(frames, key));
        top.current = std::move(key);
        break;
      }
      case json::parse_event_t::value: break;
    }
    // Returning true keeps every value, so parsing itself is unchanged.
    return true;
  };
  try {
    doc.value = json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& e) {
    // The library's own message quotes the input; only the position is kept.
    return err("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const json::exception&) {
    return err("invalid JSON");
  }
  return doc;
}

Result<StrictObject> StrictObject::of(const StrictJson& doc, const json& value, std::string path) {
  if (!value.is_object())
    return err((path.empty() ? std::string("the answer") : "`" + path + "`") + " is " + json_kind_name(value) +
               ", not an object");
  return StrictObject(doc, value, std::move(path));
}

std::string StrictObject::path_of(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "/" + std::string(key);
}

Result<const json*> StrictObject::find(std::string_view key) const {
  // The duplicate check comes first, so a key given twice fails even though find would return one
  // of its values. The path is built as join builds it, for example "a/b" for key "b" under "a".
  if (doc_->duplicated.contains(path_of(key))) return err("`" + path_of(key) + "` is given twice");
  const auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

Result<const json*> StrictObject::required(std::string_view key) const {
  auto found = find(key);
  if (!found) return found;
  if (*found == nullptr) return err("`" + path_of(key) + "` is missing");
  return found;
}

Result<std::string> StrictObject::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  if (!(*v)->is_string()) return err("`" + path_of(key) + "` is " + json_kind_name(**v) + ", not a string");
  return (*v)->get<std::string>();
}

Result<std::int64_t> StrictObject::int64(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  const json& n = **v;
  // An unsigned value above the int64 maximum, such as 9223372036854775808, counts as out of
  // range. A fraction like 1.5 is rejected by its kind name.
  const bool whole =
      n.is_number_integer() &&
      (!n.is_number_unsigned() || n.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
  if (!whole)
    return err("`" + path_of(key) + "` is " + (n.is_number_integer() ? "out of range" : json_kind_name(n)) +
               ", not a whole signed 64-bit number");
  return n.get<std::int64_t>();
}

Result<bool> StrictObject::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  if (!(*v)->is_boolean()) return err("`" + path_of(key) + "` is " + json_kind_name(**v) + ", not a boolean");
  return (*v)->get<bool>();
}

Result<std::optional<std::string>> StrictObject::optional_text(std::string_view key, bool null_ok) const {
  auto v = find(key);
  if (!v) return err(std::move(v).error());
  // A null value when null_ok is false falls through to the not-a-string error.
  if (*v == nullptr || (null_ok && (*v)->is_null())) return std::optional<std::string>{};
  if (!(*v)->is_string()) return err("`" + path_of(key) + "` is " + json_kind_name(**v) + ", not a string");
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<StrictObject> StrictObject::object(std::string_view key) const {
  auto v = required(key);
  if (!v) return err(std::move(v).error());
  // The child's path extends this one, so the duplicate checks inside it match the paths join
  // recorded.
  return of(*doc_, **v, path_of(key));
}

}  // namespace tessary
