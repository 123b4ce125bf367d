#include "platform/window_state.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "src/base/json.hpp"

namespace tessary::platform {

namespace {

// A field of the saved form; a value of the wrong kind or out of range makes the window's
// state unreadable rather than half-restored.
bool read_int(const json& object, const char* key, int& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  const auto value = it->get<std::int64_t>();
  if (value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

bool read_bool(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<WindowState> read_state(const json& object) {
  if (!object.is_object()) return std::nullopt;
  WindowState s;
  const bool complete = read_int(object, "width", s.width) && read_int(object, "height", s.height) &&
                        read_int(object, "x", s.x) && read_int(object, "y", s.y) &&
                        read_bool(object, "maximized", s.maximized) && read_bool(object, "visible", s.visible) &&
                        read_bool(object, "decorated", s.decorated) && read_bool(object, "fullscreen", s.fullscreen);
  if (!complete || s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace

std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file) {
  std::map<std::string, WindowState> states;
  std::ifstream in(file, std::ios::binary);
  if (!in) return states;
  std::ostringstream text;
  text << in.rdbuf();
  const json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return states;
  for (const auto& [label, value] : doc.items()) {
    if (auto s = read_state(value)) states.emplace(label, *s);
  }
  return states;
}

Status<> save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states) {
  ordered_json doc = ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  return write_file_atomically(file, dump_json(doc, 2) + "\n");
}

Placement placement_to_restore(const WindowState& saved, int min_width, int min_height,
                               const std::vector<Rect>& monitors) {
  Placement p{std::max(saved.width, min_width), std::max(saved.height, min_height), std::nullopt, saved.maximized,
              saved.fullscreen};
  // The front end's title bar runs along the top edge from the left corner: the saved position
  // is kept only when that corner lies on a monitor that exists now, so the window can always
  // be grabbed and moved.
  for (const Rect& m : monitors) {
    const bool on = saved.x >= m.x && saved.y >= m.y && saved.x - m.x < m.width && saved.y - m.y < m.height;
    if (on) {
      p.position = std::make_pair(saved.x, saved.y);
      break;
    }
  }
  return p;
}

}  // namespace tessary::platform
