// The launcher's host with test commands beside the launcher's own and test pages, driven over
// stdin/stdout by host_test. Requests are JSON lines {"id", "do", ...}; answers are {"id", "ok", "value"|"error"};
// notices are {"notice", ...}. Everything else it shares with the launcher: the same
// run_application, the same window, web view, page globals and start-up hooks.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "desktop/linux/gtk_window.hpp"
#include "desktop/linux/webview.hpp"
#include "platform/application.hpp"
#include "src/app/commands.hpp"
#include "src/app/deep_links.hpp"
#include "src/app/startup.hpp"
#include "src/base/env.hpp"
#include "src/channel/app.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {
namespace {

void write_line(const json& line) {
  const std::string text = dump_json(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void answer(const json& id, Result<json> outcome) {
  if (outcome.ok()) {
    write_line({{"id", id}, {"ok", true}, {"value", outcome.value()}});
  } else {
    write_line({{"id", id}, {"ok", false}, {"error", outcome.error()}});
  }
}

// --- test commands ---

// Answered from a worker: the reply travels back to the main thread.
struct TextArgs {
  std::string text;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("text", &TextArgs::text)}; }
};
Task<Outcome> echo(App&, TextArgs args) { co_return json(args.text); }

struct MessageArgs {
  std::string message;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("message", &MessageArgs::message)}; }
};
Outcome fail(App&, const MessageArgs& args) { return err(args.message); }

// An answer of about `bytes` bytes, shaped as a log tail is: lines of 100 characters. From the
// main thread, as tail_bridge_log answers.
struct BytesArgs {
  std::uint64_t bytes = 0;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Count>("bytes", &BytesArgs::bytes)}; }
};
Outcome lines_of(App&, const BytesArgs& args) {
  const std::uint64_t bytes = args.bytes;
  ordered_json lines = ordered_json::array();
  for (std::uint64_t made = 0; made < bytes; made += 100) {
    const auto index = std::to_string(lines.size());
    lines.push_back(index + std::string(100 - index.size(), 'x'));
  }
  return lines;
}

// Numbered events emitted from a worker, in order.
struct CountArgs {
  std::uint64_t count = 0;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Count>("count", &CountArgs::count)}; }
};
Task<Outcome> emit_many(App& app, CountArgs args) {
  const std::uint64_t count = args.count;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto sent = app.emit_event("test-tick", {{"index", i}}); !sent.ok()) co_return err(sent.error());
  }
  co_return json(nullptr);
}

// The test commands, then every command of the launcher, so pages here reach what the
// launcher's own page reaches.
const std::vector<CommandSpec>& host_commands() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> rows = {
        command<echo>("echo"),
        command<fail>("fail"),
        command<lines_of>("lines_of"),
        command<emit_many>("emit_many"),
    };
    const auto launcher = launcher_commands();
    rows.insert(rows.end(), launcher.begin(), launcher.end());
    return rows;
  }();
  return table;
}

// --- control channel ---

// A message dialog's buttons: GTK 3 marks the action area deprecated but offers no other way in.
GtkWidget* action_area(GtkDialog* dialog) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* area = gtk_dialog_get_action_area(dialog);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return area;
}

struct Control {
  App* app = nullptr;
  desktop::WebView* web_view = nullptr;
  desktop::GtkAppWindow* window = nullptr;
  std::vector<json> waiting_for_load;
};
Control control;

bool page_loaded() {
  WebKitWebView* view = control.web_view->view();
  return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
}

json window_facts() {
  GtkWidget* widget = GTK_WIDGET(control.window->gtk_window());
  int x = 0, y = 0;
  gtk_window_get_position(control.window->gtk_window(), &x, &y);
  return {{"visible", control.window->is_visible()},
          {"width", gtk_widget_get_allocated_width(widget)},
          {"height", gtk_widget_get_allocated_height(widget)},
          {"x", x},
          {"y", y},
          {"uri", webkit_web_view_get_uri(control.web_view->view()) ?: ""}};
}

void run_request(const json& request) {
  const json id = request.value("id", json(nullptr));
  const std::string what = request.value("do", "");
  WebKitWebView* view = control.web_view->view();

  if (what == "eval") {
    // The text is the body of an async function; its awaited result comes back as JSON.
    const std::string body = request.value("js", "");
    auto* kept = new json(id);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<json> id(static_cast<json*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          if (value == nullptr) {
            answer(*id, err(std::string(error->message)));
            g_error_free(error);
            return;
          }
          json out(nullptr);
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) out = json::parse(text, nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
          answer(*id, out);
        },
        kept);
  } else if (what == "wait_load") {
    if (page_loaded()) {
      answer(id, window_facts());
    } else {
      control.waiting_for_load.push_back(id);
    }
  } else if (what == "load_uri") {
    // A navigation started outside the page, as a dropped file starts one.
    webkit_web_view_load_uri(view, request.value("uri", "").c_str());
    answer(id, json(nullptr));
  } else if (what == "pause") {
    // Gives work in flight (a navigation, say) time to happen; answers afterwards.
    auto* kept = new json(id);
    g_timeout_add(
        request.value("ms", 0),
        [](gpointer data) -> gboolean {
          std::unique_ptr<json> id(static_cast<json*>(data));
          answer(*id, json(nullptr));
          return G_SOURCE_REMOVE;
        },
        kept);
  } else if (what == "window") {
    answer(id, window_facts());
  } else if (what == "move") {
    gtk_window_move(control.window->gtk_window(), request.value("x", 0), request.value("y", 0));
    answer(id, json(nullptr));
  } else if (what == "resize") {
    gtk_window_resize(control.window->gtk_window(), request.value("width", 0), request.value("height", 0));
    answer(id, json(nullptr));
  } else if (what == "close") {
    // What the window manager's close button does: a delete event.
    gtk_window_close(control.window->gtk_window());
    answer(id, json(nullptr));
  } else if (what == "allow_popups") {
    // Lets window.open through WebKit's own popup blocker, so the launcher's refusal is what
    // stops it.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
    answer(id, json(nullptr));
  } else if (what == "dialogs") {
    // The launcher's own message dialogs on screen: their text and buttons.
    json shown = json::array();
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gchar* text = nullptr;
      g_object_get(l->data, "text", &text, nullptr);
      json buttons = json::array();
      GList* children = gtk_container_get_children(GTK_CONTAINER(action_area(GTK_DIALOG(l->data))));
      for (GList* c = children; c != nullptr; c = c->next)
        if (GTK_IS_BUTTON(c->data)) buttons.push_back(gtk_button_get_label(GTK_BUTTON(c->data)));
      g_list_free(children);
      shown.push_back({{"text", text ?: ""}, {"buttons", buttons}});
      g_free(text);
    }
    g_list_free(tops);
    answer(id, shown);
  } else if (what == "press") {
    // Clicks the button with this label in the message dialog on screen.
    const std::string label = request.value("label", "");
    GtkWidget* target = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr && target == nullptr; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      GList* children = gtk_container_get_children(GTK_CONTAINER(action_area(GTK_DIALOG(l->data))));
      for (GList* c = children; c != nullptr; c = c->next)
        if (GTK_IS_BUTTON(c->data) && label == gtk_button_get_label(GTK_BUTTON(c->data))) target = GTK_WIDGET(c->data);
      g_list_free(children);
    }
    g_list_free(tops);
    if (target == nullptr) {
      answer(id, err("no button `" + label + "` on screen"));
    } else {
      answer(id, json(nullptr));
      gtk_button_clicked(GTK_BUTTON(target));
    }
  } else if (what == "exit") {
    answer(id, json(nullptr));
    control.app->services().exit(request.value("code", 0));
  } else {
    answer(id, err("unknown request `" + what + "`"));
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    // The test is gone: end with it.
    control.app->services().exit(0);
    return G_SOURCE_REMOVE;
  }
  if (line != nullptr) {
    const json request = json::parse(line, nullptr, false);
    g_free(line);
    if (request.is_object()) run_request(request);
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  for (const json& id : control.waiting_for_load) answer(id, window_facts());
  control.waiting_for_load.clear();
}

void start_control(App& app) {
  control.app = &app;
  control.web_view = dynamic_cast<desktop::WebView*>(app.services().events);
  control.window = dynamic_cast<desktop::GtkAppWindow*>(app.services().main_window);
  g_signal_connect(control.web_view->view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  app.services().deep_links->subscribe([](const json& urls) { write_line({{"notice", "deep-link"}, {"urls", urls}}); });
  GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_io_channel_unref(channel);
  write_line({{"notice", "started"}});
}

}  // namespace
}  // namespace tessary

int main(int argc, char** argv) {
  using namespace tessary;
  AppConfig config = build_config_on_large_stack();
  // A development build, pointed at a test server.
  if (auto dev_url = read_env_var("TESSARY_TEST_DEV_URL")) {
    config.development = true;
    config.dev_url = *dev_url;
  }
  App app(std::move(config), host_commands());
  register_managed_states(app);
  const platform::ApplicationHooks hooks{
      .setup =
          [](App& app) {
            // The control channel subscribes to deep links before the launcher's own setup does,
            // so a link the host was started with reaches the test as the first subscriber.
            start_control(app);
            setup(app);
          },
      .on_second_instance = on_second_instance,
      .window_listener = hide_on_close,
  };
  return platform::run_application(app, hooks, argc, argv);
}
