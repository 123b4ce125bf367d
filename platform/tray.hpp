#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/base/result.hpp"

namespace tessary::platform {

struct TrayMenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;

  static TrayMenuEntry separator() { return {Kind::Separator, {}, {}, false}; }
};

// One redraw of the tray. Absent parts keep what the tray shows now. A redraw is applied in one
// main-thread step so no mixed look is ever shown.
struct TrayLook {
  std::optional<std::filesystem::path> icon;  // a PNG file
  std::optional<std::string> tooltip;
  std::optional<std::vector<TrayMenuEntry>> menu;
};

// Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // An icon that cannot be shown (missing, not a PNG) is an error and keeps the current icon;
  // the other parts of the look are applied all the same.
  virtual Status<> apply(const TrayLook& look) = 0;
};

// Creates the application's trays. Main thread only. A tray whose first look has an icon that
// cannot be shown is not created.
class TrayHost {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;
  virtual ~TrayHost() = default;
  virtual Result<Tray*> create_tray(const std::string& id, const TrayLook& look, MenuHandler on_menu_event) = 0;
  virtual Tray* tray_by_id(const std::string& id) = 0;
  // Whether the desktop shows trays at all now. Some desktops have no place for them; a window
  // hidden there could not be found again. False until the desktop has answered.
  virtual bool trays_shown() const = 0;
  // Called on the main thread each time trays_shown() changes.
  virtual void on_trays_shown_changed(std::function<void(bool shown)> listener) = 0;
};

}  // namespace tessary::platform
