/*
 * Turns icon names into decoded pixbufs for GTK windows. window_icon_list walks the names in order
 * and looks each one up in the embedded table. It decodes each match with decode_png and keeps
 * only the images no larger than kLargestWindowIcon on either side.
 */
#include "desktop/linux/app_icons.hpp"

#include "app_icons_data.hpp"

namespace tessary::desktop {

namespace {
// Window managers copy every size into each window's _NET_WM_ICON, and taskbars pass over the
// huge ones.
constexpr int kLargestWindowIcon = 256;

GdkPixbuf* decode_png(const EmbeddedFile& file) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  bool decoded = gdk_pixbuf_loader_write(loader, file.data, file.size, nullptr);
  // Close runs even after a failed write, and the image counts only if both steps succeed.
  decoded = gdk_pixbuf_loader_close(loader, nullptr) && decoded;
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so this reference keeps the image alive after the loader is
  // released and hands it to the caller.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}
}  // namespace

GList* window_icon_list(const std::vector<std::string>& names) {
  GList* icons = nullptr;
  for (const auto& name : names) {
    for (const auto& file : kAppIconFiles) {
      if (file.name != name) continue;
      GdkPixbuf* pixbuf = decode_png(file);
      if (pixbuf == nullptr) {
        g_warning("the application icon %s is not a PNG image", name.c_str());
      } else if (gdk_pixbuf_get_width(pixbuf) > kLargestWindowIcon ||
                 gdk_pixbuf_get_height(pixbuf) > kLargestWindowIcon) {
        // An oversized image drops the reference that decode_png handed over.
        g_object_unref(pixbuf);
      } else {
        icons = g_list_append(icons, pixbuf);
      }
    }
  }
  return icons;
}

}  // namespace tessary::desktop
