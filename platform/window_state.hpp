#pragma once
// Saved placement of windows across runs, in `.window-state.json` of the launcher's data folder.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/result.hpp"

namespace tessary::platform {

struct WindowState {
  int width = 0, height = 0;
  int x = 0, y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Reads the states of all windows by label; a missing or unreadable file is no saved state.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);
// Writes atomically (temporary file, then rename), creating the folder when it is missing.
Status<> save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states);

// What a restore may apply: never hidden at start; at least the minimum size and no larger than
// the work area of its monitor; and a position that keeps a usable part of the title bar on one
// of the monitors (else none, letting the window manager place it). `monitors` are work areas,
// the primary monitor first.
struct Placement {
  int width, height;
  std::optional<std::pair<int, int>> position;
  bool maximized;
  bool fullscreen;
};
Placement placement_to_restore(const WindowState& saved, int min_width, int min_height,
                               const std::vector<Rect>& monitors);

}  // namespace tessary::platform
