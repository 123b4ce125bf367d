#pragma once
// Whether the web view composites its pages on the GPU. Without a GPU WebKit composites through
// Mesa's software rasteriser, which paints slower and costs more memory than not compositing at
// all, so the launcher composites only where a hardware renderer exists.
#include <filesystem>
#include <string>

namespace tessary::desktop {

// True when the kernel offers a DRM render node backed by a real graphics driver (the virtual
// ones, vgem and vkms, render nothing). `drm_class` is /sys/class/drm.
bool has_hardware_render_node(const std::filesystem::path& drm_class);

struct CompositingChoice {
  bool set_by_environment = false;  // WebKit's own WEBKIT_{DISABLE,FORCE}_COMPOSITING_MODE decide
  bool composite = false;           // otherwise: composite on the GPU
  std::string description() const;  // for the first-paint report
};

// WebKit's own environment variables win; otherwise a hardware render node decides.
CompositingChoice choose_compositing(bool disable_set, bool force_set, bool hardware);

}  // namespace tessary::desktop
