#pragma once
// The application icon list for windows, from the icons compiled into the program.
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tessary::desktop {

// The pixbufs of the configuration's icons (names such as "icons/32x32.png") that a taskbar can use:
// those at most 256 px on a side. Names with no compiled-in PNG are passed over. Free the list
// with g_list_free_full(list, g_object_unref).
GList* window_icon_list(const std::vector<std::string>& names);

}  // namespace tessary::desktop
