// run_application on GtkApplication: single instance over the session bus, the services, the
// window `main` with its web view, and the event loop.
#include "platform/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

struct Host {
  Host(App& a, const platform::ApplicationHooks& h) : app(a), hooks(h) {}
  App& app;
  const platform::ApplicationHooks& hooks;
  GtkApplication* application = nullptr;
  int exit_code = 0;
  bool automation = false;  // a WebDriver drives the window
  fs::path data_dir;
  fs::path cache_dir;
  std::unique_ptr<WindowStateFile> window_states;
  // Views of the window `main` and its web view, once the first start made them; the
  // application's services own them.
  GtkAppWindow* window = nullptr;
  WebView* web_view = nullptr;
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

// Every window and dialog of the launcher carries the application icon.
void set_default_window_icons(const AppConfig& config) {
  if (GList* icons = window_icon_list(config.icons)) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
}

// ${XDG_DATA_HOME:-~/.local/share}/<identifier>: window state, the store files (in stores/) and
// the web view's site data (in webview/).
void make_data_folders(Host& host) {
  const std::string& identifier = host.app.config().identifier;
  host.data_dir = fs::path(g_get_user_data_dir()) / identifier;
  host.cache_dir = fs::path(g_get_user_cache_dir()) / identifier;
  if (g_mkdir_with_parents(host.data_dir.c_str(), 0700) != 0)
    g_warning("cannot create the data folder %s", host.data_dir.c_str());
}

// Ends the event loop from any thread; the process then exits with `code`.
std::function<void(int)> exit_through_loop(Host& host) {
  return [&host](int code) {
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
}

// The services in their start-up order, handed to the application, which keeps them: what other
// threads may reach (the main thread, notifier, opener, credential store) to the end of the
// process, the rest until the loop ends (end_services).
void start_services(Host& host) {
  using enum Services::Lifetime;
  Services& services = host.app.services();
  const AppConfig& config = host.app.config();
  services.own(&Services::main_thread, std::make_unique<GlibMainThread>(), Process);
  services.exit = exit_through_loop(host);
  services.resource_dir = resolve_resource_dir();
  services.helper_dir = resolve_helper_dir();
  services.own(&Services::autostart, make_autostart(config.identifier, config.product_name), Loop);
  services.own(&Services::notifier, make_notifier(config.identifier), Process);
  services.own(&Services::dialogs,
               make_dialogs([&host]() -> GtkWindow* { return host.window ? host.window->gtk_window() : nullptr; }),
               Loop);
  services.own(&Services::deep_links, std::make_unique<DeepLinks>(config.deep_link_schemes), Loop);
  host.window_states = std::make_unique<WindowStateFile>(host.data_dir / ".window-state.json");
  // The page names its store files: they get a folder of their own, so no name can meet the
  // window state or the web view's data. Earlier versions kept them in the data folder itself.
  services.own(&Services::stores, std::make_unique<platform::KvStoreFiles>(host.data_dir / "stores", host.data_dir),
               Loop);
  services.own(&Services::opener, make_opener(), Process);
  services.own(&Services::credentials, make_credential_store(), Process);
  services.own(&Services::trays, make_tray_host(), Loop);
}

// At exit the services save their files; then what lives with the loop ends.
void end_services(Host& host) {
  Services& services = host.app.services();
  if (host.window) host.window->save_state();
  services.stores->save_all();
  services.end_loop();
  host.window = nullptr;
  host.web_view = nullptr;
}

// Logout, a service stop or Ctrl+C leave through the normal exit, which saves the store files
// and the window's placement.
void exit_on_signals(Host& host) {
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
}

// Started as a D-Bus service (--gapplication-service), GLib never emits a command line for the
// first start: it starts once the loop runs, unless a command line came first.
void first_start_when_idle(Host& host) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& host = *static_cast<Host*>(data);
        if (!host.window) first_start(host, {});
        return G_SOURCE_REMOVE;
      },
      &host);
}

// Only in the primary instance, before any command line is handled: GTK is up from here on.
void on_startup(GApplication* application, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  set_default_window_icons(host.app.config());
  make_data_folders(host);
  start_services(host);
  // The launcher lives in the tray: no window being shown is no reason to end.
  g_application_hold(application);
  exit_on_signals(host);
  first_start_when_idle(host);
}

// The window `main` with its web view, handed to the application's services until the loop ends.
void open_main_window(Host& host) {
  using enum Services::Lifetime;
  Services& services = host.app.services();
  auto main_window = std::make_unique<GtkAppWindow>(host.application, host.app.config().window, *host.window_states,
                                                    [&host](platform::Window& window, platform::WindowEvent& event) {
                                                      host.hooks.window_listener(host.app, window, event);
                                                    });
  host.window = &services.own(&Services::main_window, std::move(main_window), Loop);
  auto web_view = std::make_unique<WebView>(
      host.app, WebViewFolders{host.data_dir / "webview", host.cache_dir / "webview"}, host.automation);
  host.web_view = &services.own(&Services::events, std::move(web_view), Loop);
  host.window->set_content(host.web_view->widget());
}

void first_start(Host& host, const std::vector<std::string>& args) {
  const WindowConfig& config = host.app.config().window;
  // A link on the first start's command line waits in the service for its first subscriber.
  host.app.services().deep_links->handle_args(args);
  open_main_window(host);
  host.web_view->load_start_page();
  gtk_widget_show(host.web_view->widget());
  if (config.visible) {
    (void)host.window->show();
    if (config.focus) (void)host.window->set_focus();
  }
  host.hooks.setup(host.app);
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

// A start that ends before it runs: the reason on the standard error stream, and its exit code.
int refuse_start(const std::string& reason, int code) {
  std::fprintf(stderr, "error while running Tessary launcher: %s\n", reason.c_str());
  return code;
}
int refuse_start(GError* error, int code) {
  const std::string reason = error->message;
  g_error_free(error);
  return refuse_start(reason, code);
}

bool asks_for_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], kAutomationFlag) == 0) return true;
  return false;
}

// A start that can only hand over: without a display, or asked to quit. A plain GApplication
// passes the command line to a running launcher as GTK's would, without needing a display; with
// none running, a quit has nothing to end and any other start ends with the reason.
int hand_over_only(const std::string& identifier, bool quit, int argc, char** argv) {
  GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  int status = 0;
  if (!g_application_register(application, nullptr, &error)) {
    status = refuse_start(error, 1);
  } else if (g_application_get_is_remote(application)) {
    status = g_application_run(application, argc, argv);
  } else if (!quit) {
    status = refuse_start(no_display_reason(), 1);
  }
  g_object_unref(application);
  return status;
}

// The desktop's menus (the entry's Quit action over D-Bus) and `gapplication action <id> quit`
// end the launcher as the tray's quit item does; where no tray is shown they are the way out.
void add_quit_action(Host& host) {
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit_action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto& host = *static_cast<Host*>(data);
                     if (host.app.services().exit) host.app.services().exit(0);
                   }),
                   &host);
  g_action_map_add_action(G_ACTION_MAP(host.application), G_ACTION(quit_action));
  g_object_unref(quit_action);
}

// The GTK application: registering settles the single instance, so a second start learns there
// that it is remote and never reaches startup; the primary runs the loop, then ends its services.
int run_gtk_application(Host& host, int argc, char** argv) {
  host.application = gtk_application_new(host.app.config().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GApplication* application = G_APPLICATION(host.application);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &host);
  add_quit_action(host);

  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_object_unref(host.application);
    return refuse_start(error, 1);
  }
  const bool remote = g_application_get_is_remote(application);
  const int status = g_application_run(application, argc, argv);
  if (!remote) end_services(host);
  g_object_unref(host.application);
  return remote ? status : host.exit_code;
}

}  // namespace

}  // namespace tessary::desktop

namespace tessary::platform {

int run_application(App& app, const ApplicationHooks& hooks, int argc, char** argv) {
  const bool automation = desktop::asks_for_automation(argc, argv);
  if (automation && !desktop::automation_built()) return desktop::refuse_start(desktop::automation_refusal(), 2);

  // Without a session bus GApplication would quietly run as a second primary instance.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return desktop::refuse_start(error, 1);

  // GTK's own start-up would end the process with its own words when no display opens.
  const bool quit = desktop::asks_to_quit(std::vector<std::string>(argv, argv + argc));
  int status = 0;
  if (quit || !gtk_init_check(nullptr, nullptr)) {
    status = desktop::hand_over_only(app.config().identifier, quit, argc, argv);
  } else {
    desktop::Host host(app, hooks);
    host.automation = automation;
    status = desktop::run_gtk_application(host, argc, argv);
  }
  g_object_unref(bus);
  return status;
}

}  // namespace tessary::platform
