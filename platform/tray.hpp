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
};

}  // namespace tessary::platform
