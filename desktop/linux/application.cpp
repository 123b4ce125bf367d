// run_application on GtkApplication: single instance over the session bus, the services, the
// window `main` with its web view, and the event loop.
#include "platform/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/linux/app_icons.hpp"
#include "desktop/linux/automation.hpp"
#include "desktop/linux/desktop.hpp"
#include "desktop/linux/gtk_window.hpp"
#include "desktop/linux/main_thread.hpp"
#include "desktop/linux/webview.hpp"
#include "platform/kv_store.hpp"
#include "src/app/deep_links.hpp"
#include "src/channel/app.hpp"

namespace tessary::desktop {

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuitFlag = "--quit";

// Services that tasks on other threads may reach at any time, even after the loop has ended: the
// application object owns them (as a managed state) and, like it, they last until the process
// ends.
struct LastingServices {
  std::unique_ptr<GlibMainThread> main_thread;
  std::unique_ptr<platform::Notifier> notifier;
  std::unique_ptr<platform::Opener> opener;
  std::unique_ptr<platform::CredentialStore> credentials;
};

struct Host {
  Host(App& a, const platform::ApplicationHooks& h) : app(a), hooks(h) {}
  App& app;
  const platform::ApplicationHooks& hooks;
  GtkApplication* application = nullptr;
  int exit_code = 0;
  bool automation = false;  // a WebDriver drives the window
  fs::path data_dir;
  fs::path cache_dir;
  // Main-thread services, gone with the loop; the lasting ones belong to the application.
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::Dialogs> dialogs;
  std::unique_ptr<DeepLinks> deep_links;
  std::unique_ptr<WindowStateFile> window_states;
  std::unique_ptr<platform::KvStoreFiles> stores;
  std::unique_ptr<platform::TrayHost> trays;
  std::unique_ptr<GtkAppWindow> window;
  std::unique_ptr<WebView> web_view;
};

// Installed, the resources lie in ../share/tessary-launcher beside the executable's folder (the
// usual prefix layout); in a build tree they lie beside the executable.
std::optional<fs::path> resolve_resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path installed = exe.parent_path().parent_path() / "share" / "tessary-launcher";
  if (fs::is_directory(installed, ec)) return installed;
  return exe.parent_path();
}

// Installed, helper programs such as the bridge lie in ../libexec/tessary-launcher.
std::optional<fs::path> resolve_helper_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().parent_path() / "libexec" / "tessary-launcher";
}

void first_start(Host& host, const std::vector<std::string>& args);

// `--quit` anywhere after the program's path, as the desktop entry's Quit action passes it.
bool asks_to_quit(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == kQuitFlag) return true;
  return false;
}

// Only in the primary instance, before any command line is handled: GTK is up from here on.
void on_startup(GApplication* application, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  Services& services = host.app.services();
  const AppConfig& config = host.app.config();

  auto& lasting = host.app.manage<LastingServices>();
  lasting.main_thread = std::make_unique<GlibMainThread>();
  services.main_thread = lasting.main_thread.get();
  services.exit = [&host](int code) {
    auto quit = [&host, code] {
      host.exit_code = code;
      g_application_quit(G_APPLICATION(host.application));
    };
    platform::MainThread* main = host.app.services().main_thread;
    if (main->is_current()) {
      quit();
    } else {
      main->post(quit);
    }
  };
  services.resource_dir = resolve_resource_dir();
  services.helper_dir = resolve_helper_dir();

  // Every window and dialog of the launcher carries the application icon.
  if (GList* icons = window_icon_list(config.icons)) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  // ${XDG_DATA_HOME:-~/.local/share}/<identifier>: window state, the store files (in stores/) and
  // the web view's site data (in webview/).
  host.data_dir = fs::path(g_get_user_data_dir()) / config.identifier;
  host.cache_dir = fs::path(g_get_user_cache_dir()) / config.identifier;
  if (g_mkdir_with_parents(host.data_dir.c_str(), 0700) != 0)
    g_warning("cannot create the data folder %s", host.data_dir.c_str());

  // The services in their start-up order.
  host.autostart = make_autostart(config.identifier, config.product_name);
  services.autostart = host.autostart.get();
  lasting.notifier = make_notifier(config.identifier);
  services.notifier = lasting.notifier.get();
  host.dialogs = make_dialogs([&host]() -> GtkWindow* { return host.window ? host.window->gtk_window() : nullptr; });
  services.dialogs = host.dialogs.get();
  host.deep_links = std::make_unique<DeepLinks>(config.deep_link_schemes);
  services.deep_links = host.deep_links.get();
  host.window_states = std::make_unique<WindowStateFile>(host.data_dir / ".window-state.json");
  // The page names its store files: they get a folder of their own, so no name can meet the
  // window state or the web view's data. Earlier versions kept them in the data folder itself.
  host.stores = std::make_unique<platform::KvStoreFiles>(host.data_dir / "stores", host.data_dir);
  services.stores = host.stores.get();
  lasting.opener = make_opener();
  services.opener = lasting.opener.get();
  lasting.credentials = make_credential_store();
  services.credentials = lasting.credentials.get();
  host.trays = make_tray_host();
  services.trays = host.trays.get();

  // The launcher lives in the tray: no window being shown is no reason to end.
  g_application_hold(application);

  // Logout, a service stop or Ctrl+C leave through the normal exit, which saves the store files
  // and the window's placement.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto& host = *static_cast<Host*>(data);
          host.app.services().exit(0);
          return G_SOURCE_CONTINUE;
        },
        &host);
  }

  // Started as a D-Bus service (--gapplication-service), GLib never emits a command line for the
  // first start: it starts here once the loop runs, unless a command line came first.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& host = *static_cast<Host*>(data);
        if (!host.window) first_start(host, {});
        return G_SOURCE_REMOVE;
      },
      &host);
}

void first_start(Host& host, const std::vector<std::string>& args) {
  App& app = host.app;
  const AppConfig& config = app.config();
  Services& services = app.services();

  // A link on the first start's command line waits in the service for its first subscriber.
  host.deep_links->handle_args(args);

  host.window = std::make_unique<GtkAppWindow>(host.application, config.window, *host.window_states,
                                               [&host](platform::Window& window, platform::WindowEvent& event) {
                                                 host.hooks.window_listener(host.app, window, event);
                                               });
  services.main_window = host.window.get();
  host.web_view = std::make_unique<WebView>(app, WebViewFolders{host.data_dir / "webview", host.cache_dir / "webview"},
                                            host.automation);
  host.window->set_content(host.web_view->widget());
  services.events = host.web_view.get();

  host.web_view->load_start_page();
  gtk_widget_show(host.web_view->widget());
  if (config.window.visible) {
    (void)host.window->show();
    if (config.window.focus) (void)host.window->set_focus();
  }
  host.hooks.setup(app);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (asks_to_quit(args)) {
    host.app.services().exit(0);
    return 0;
  }
  // The first command line starts the launcher even when it comes from another process: a start
  // as a D-Bus service has none of its own.
  if (!host.window) {
    first_start(host, args);
  } else {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    host.hooks.on_second_instance(host.app, args, cwd != nullptr ? cwd : "");
  }
  return 0;  // the exit code of a second start
}

std::string no_display_reason() {
  std::string tried;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = g_getenv(name);
    if (value == nullptr || *value == '\0') continue;
    tried += (tried.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  if (tried.empty()) return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot open a display (" + tried + ")";
}

// A start that can only hand over: without a display, or asked to quit. A plain GApplication
// passes the command line to a running launcher as GTK's would, without needing a display; with
// none running, a quit has nothing to end and any other start ends with the reason.
int hand_over_only(const std::string& identifier, bool quit, int argc, char** argv) {
  GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  int status = 0;
  if (!g_application_register(application, nullptr, &error)) {
    std::fprintf(stderr, "error while running Tessary launcher: %s\n", error->message);
    g_error_free(error);
    status = 1;
  } else if (g_application_get_is_remote(application)) {
    status = g_application_run(application, argc, argv);
  } else if (!quit) {
    std::fprintf(stderr, "error while running Tessary launcher: %s\n", no_display_reason().c_str());
    status = 1;
  }
  g_object_unref(application);
  return status;
}

}  // namespace

}  // namespace tessary::desktop

namespace tessary::platform {

int run_application(App& app, const ApplicationHooks& hooks, int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], desktop::kAutomationFlag) == 0;
  if (automation && !desktop::automation_built()) {
    std::fprintf(stderr, "error while running Tessary launcher: %s\n", desktop::automation_refusal().c_str());
    return 2;
  }

  // Without a session bus GApplication would quietly run as a second primary instance.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "error while running Tessary launcher: %s\n", error->message);
    g_error_free(error);
    return 1;
  }

  // GTK's own start-up would end the process with its own words when no display opens.
  const bool quit = desktop::asks_to_quit(std::vector<std::string>(argv, argv + argc));
  if (quit || !gtk_init_check(nullptr, nullptr)) {
    const int status = desktop::hand_over_only(app.config().identifier, quit, argc, argv);
    g_object_unref(bus);
    return status;
  }

  desktop::Host host(app, hooks);
  host.automation = automation;
  host.application = gtk_application_new(app.config().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GApplication* application = G_APPLICATION(host.application);
  g_signal_connect(application, "startup", G_CALLBACK(desktop::on_startup), &host);
  g_signal_connect(application, "command-line", G_CALLBACK(desktop::on_command_line), &host);

  // The desktop's menus (the entry's Quit action over D-Bus) and `gapplication action <id> quit`
  // end the launcher as the tray's quit item does; where no tray is shown they are the way out.
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto& host = *static_cast<desktop::Host*>(data);
                     if (host.app.services().exit) host.app.services().exit(0);
                   }),
                   &host);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit_action));
  g_object_unref(quit_action);

  // Registering settles the single instance: a second start learns here that it is remote and
  // never reaches startup.
  if (!g_application_register(application, nullptr, &error)) {
    std::fprintf(stderr, "error while running Tessary launcher: %s\n", error->message);
    g_error_free(error);
    g_object_unref(host.application);
    g_object_unref(bus);
    return 1;
  }
  const bool remote = g_application_get_is_remote(application);
  const int status = g_application_run(application, argc, argv);

  if (!remote) {
    // At exit the services save their files.
    if (host.window) host.window->save_state();
    host.stores->save_all();
    // What the host owns goes away with it; the main thread, the opener, the notifier and the
    // credential store stay.
    Services& services = app.services();
    services.events = nullptr;
    services.main_window = nullptr;
    services.deep_links = nullptr;
    services.trays = nullptr;
    services.dialogs = nullptr;
    services.autostart = nullptr;
    services.stores = nullptr;
    services.exit = nullptr;
    host.web_view.reset();
    host.window.reset();
  }
  g_object_unref(host.application);
  g_object_unref(bus);
  return remote ? status : host.exit_code;
}

}  // namespace tessary::platform
