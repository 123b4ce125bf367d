#include "platform/window_state.hpp"

#include <algorithm>
#include <climits>
#include "platform/atomic_file.hpp"
#include "platform/regular_file.hpp"
#include "src/json.hpp"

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
  // A few hundred bytes are expected; anything else under the name is no saved state.
  const auto text = read_regular_file(file, 1024 * 1024);
  if (!text.ok()) return states;
  const json doc = json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return states;
  for (const auto& [label, value] : doc.items()) {
    if (auto s = read_state(value)) states.emplace(label, *s);
  }
  return states;
}

Status<> save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states) {
  ordered_json doc = ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},         {"height", s.height},       {"x", s.x},
                  {"y", s.y},                 {"maximized", s.maximized}, {"visible", s.visible},
                  {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  return write_file_atomically(file, dump_json(doc, 2) + "\n");
}

namespace {

// The front end's title bar: 44 px high along the top edge, the whole width a drag region but for
// its buttons. At least this much of it must lie on a monitor for the window to be grabbed.
constexpr int kTitleBarHeight = 44;
constexpr int kGrabWidth = 100;

// How much of the title bar lies on the monitor, as a width; zero when not all of its height does.
long long title_bar_on(const Rect& m, int x, int y, int width) {
  if (y < m.y || static_cast<long long>(y) + kTitleBarHeight > static_cast<long long>(m.y) + m.height) return 0;
  const long long left = std::max<long long>(x, m.x);
  const long long right = std::min<long long>(static_cast<long long>(x) + width, static_cast<long long>(m.x) + m.width);
  return std::max<long long>(0, right - left);
}

}  // namespace

Placement placement_to_restore(const WindowState& saved, int min_width, int min_height,
                               const std::vector<Rect>& monitors) {
  Placement p{saved.width, saved.height, std::nullopt, saved.maximized, saved.fullscreen};
  // The saved position is kept only when enough of the title bar lies on a monitor that exists
  // now, so the window can always be grabbed and moved.
  const Rect* home = monitors.empty() ? nullptr : &monitors.front();
  long long best = 0;
  for (const Rect& m : monitors) {
    const long long on = title_bar_on(m, saved.x, saved.y, saved.width);
    if (on > best) {
      best = on;
      home = &m;
    }
  }
  if (best >= std::min(kGrabWidth, saved.width)) p.position = std::make_pair(saved.x, saved.y);
  // No larger than the work area of its monitor (the first one when the position is not kept).
  if (home != nullptr) {
    p.width = std::min(p.width, home->width);
    p.height = std::min(p.height, home->height);
  }
  p.width = std::max(p.width, min_width);
  p.height = std::max(p.height, min_height);
  return p;
}

}  // namespace tessary::platform
