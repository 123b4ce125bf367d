/*
 * Decides whether the web view composites on the GPU. has_hardware_render_node scans the DRM class
 * folder for render nodes backed by a real driver. choose_compositing lets WebKit's environment
 * variables override that finding, and description words the choice.
 */
#include "desktop/linux/compositing.hpp"

#include <system_error>

namespace tessary::desktop {

namespace fs = std::filesystem;

bool has_hardware_render_node(const fs::path& drm_class) {
  std::error_code ec;
  // A listing error ends the scan without throwing, and the result is false.
  for (fs::directory_iterator it(drm_class, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    std::error_code link_ec;
    const fs::path driver = fs::read_symlink(it->path() / "device" / "driver", link_ec);
    if (link_ec) continue;
    const std::string name = driver.filename().string();
    if (name != "vgem" && name != "vkms") return true;
  }
  return false;
}

CompositingChoice choose_compositing(bool disable_set, bool force_set, bool hardware) {
  // When both variables are set, disable wins and composite is false.
  if (disable_set || force_set) return {.set_by_environment = true, .composite = force_set && !disable_set};
  return {.set_by_environment = false, .composite = hardware};
}

std::string CompositingChoice::description() const {
  if (set_by_environment) return composite ? "on (forced by the environment)" : "off (set by the environment)";
  return composite ? "on (hardware renderer)" : "off (no hardware renderer)";
}

}  // namespace tessary::desktop
