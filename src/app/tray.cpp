/*
 * Builds and refreshes the launcher's tray (icon, tooltip and menu for the signed-in or signed-out
 * state) and handles its menu clicks. follow_session_in_tray makes the SignInState follower call
 * refresh_tray. refresh_tray builds a new look on the caller's thread and applies it on the main
 * thread, only if the tray exists and the change is still wanted. The menu item ids tie
 * build_tray_menu to on_tray_menu_event: launch_<product key>, open_dashboard, sign_out and quit.
 */
#include "src/app/tray.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "src/account/session.hpp"
#include "src/install/products.hpp"

namespace tessary {

namespace fs = std::filesystem;
using platform::TrayMenuEntry;

std::string tray_tooltip(bool signed_in) {
  return signed_in ? "Tessary \u2014 Signed in" : "Tessary \u2014 Signed out";
}

namespace {

// A path is used when its metadata can be read; reading the file itself is the tray's step.
bool usable(const fs::path& file) {
  // A filesystem error counts as not usable instead of throwing.
  std::error_code ec;
  return fs::exists(file, ec) && !ec;
}

platform::TrayLook look_of(App& app, bool signed_in) {
  // A missing icon leaves the look without one instead of failing the refresh.
  auto icon = load_tray_icon(app, signed_in);
  return {icon ? std::optional(std::move(icon).value()) : std::nullopt, tray_tooltip(signed_in),
          build_tray_menu(app, signed_in)};
}

}  // namespace

Result<fs::path> load_tray_icon(App& app, bool signed_in) {
  const char* name = signed_in ? "tray-green.png" : "tray-gray.png";
  const fs::path relative = fs::path("icons") / "tray" / name;
  // The resource directory is tried first, then the same path relative to the working directory;
  // when signed in that path is icons/tray/tray-green.png.
  if (const auto& resources = app.services().resource_dir; resources && usable(*resources / relative))
    return *resources / relative;
  if (usable(relative)) return relative;
  return err(std::string("Tray icon not found: ") + name);
}

std::vector<TrayMenuEntry> build_tray_menu(App& app, bool signed_in) {
  using Kind = TrayMenuEntry::Kind;
  std::vector<TrayMenuEntry> menu;
  menu.push_back({Kind::Item, "status_info", signed_in ? "Signed in to Tessary" : "Not signed in", false});
  menu.push_back(TrayMenuEntry::separator());
  for (const auto& product : PRODUCT_TABLE) {
    // Installation is read when the menu is built; on_tray_menu_event checks it again on a click.
    const bool installed = installation_status(product.bundleId) == kInstalled;
    std::string text = "Open " + std::string(product.name);
    if (!installed) text += " (not installed)";
    menu.push_back({Kind::Item, "launch_" + std::string(product.key), std::move(text), installed});
  }
  menu.push_back(TrayMenuEntry::separator());
  menu.push_back({Kind::Item, "open_dashboard", "Show Dashboard", true});
  menu.push_back({Kind::Item, "sign_out", "Sign out", signed_in});
  menu.push_back(TrayMenuEntry::separator());
  menu.push_back({Kind::Item, "quit", "Quit Tessary", true});
  return menu;
}

void refresh_tray(App& app, bool signed_in, const std::function<bool()>& still_wanted) {
  const auto tray_exists = [&app] {
    platform::TrayHost* trays = app.services().trays;
    return trays != nullptr && trays->tray_by_id(kTrayId) != nullptr;
  };
  // Here dispatch_to_main_thread gives back the check's result; with no tray, no look is built.
  if (!app.dispatch_to_main_thread(tray_exists)) return;
  // Built here, on the caller's thread; only the change itself runs on the main thread.
  const platform::TrayLook look = look_of(app, signed_in);
  app.dispatch_to_main_thread([&app, &look, &still_wanted] {
    // An empty still_wanted always applies; otherwise the look is dropped if it answers false at
    // the moment of applying.
    if (still_wanted && !still_wanted()) return;
    platform::TrayHost* trays = app.services().trays;
    platform::Tray* tray = trays != nullptr ? trays->tray_by_id(kTrayId) : nullptr;
    // An icon the tray cannot show keeps the current one; the rest changes all the same.
    if (tray != nullptr) (void)tray->apply(look);
  });
}

void follow_session_in_tray(App& app) {
  // The follower keeps app by reference, so app must outlive the SignInState that calls it.
  app.state<SignInState>().set_follower([&app](bool signed_in, const std::function<bool()>& still_wanted) {
    refresh_tray(app, signed_in, still_wanted);
  });
}

void on_tray_menu_event(App& app, const std::string& id) {
  for (const auto& product : PRODUCT_TABLE) {
    // Each product's launch_<key> is compared in turn; the first match ends the handling whether
    // or not the product opened.
    if (id != "launch_" + std::string(product.key)) continue;
    // The menu shows the state of the last redraw; the product may have gone since.
    if (installation_status(product.bundleId) == kInstalled) {
      platform::Opener* opener = app.services().opener;
      if (opener == nullptr) std::abort();
      (void)opener->open(std::string(product.scheme) + "://");
    }
    return;
  }
  if (id == "open_dashboard") {
    platform::Window* window = app.get_main_window();
    if (window == nullptr) return;
    (void)app.dispatch_to_main_thread([window] { return window->show(); });
    (void)app.dispatch_to_main_thread([window] { return window->set_focus(); });
  } else if (id == "quit") {
    // The application's exit service is used when set; otherwise stdio buffers are flushed by
    // hand, since _Exit does not flush them.
    if (app.services().exit) {
      app.services().exit(0);
    } else {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  } else if (id == "sign_out") {
    start_sign_out(app);
  }
}

}  // namespace tessary
