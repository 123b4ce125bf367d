#include "desktop/linux/webview.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/linux/app_scheme.hpp"
#include "desktop/linux/automation.hpp"
#include "desktop/linux/compositing.hpp"
#include "page_globals_js.hpp"
#include "platform/os_info.hpp"
#include "src/app/external_links.hpp"
#include "src/base/env.hpp"
#include "src/channel/app.hpp"
#include "src/net/url.hpp"

namespace tessary::desktop {

namespace {

// Fixed script text: the events arrive as an argument, never as code.
constexpr const char* kDeliverEvents =
    "const sink = window.__TESSARY_EVENTS__;\n"
    "if (sink) sink.deliver(events);";

// Events go to the page together, in one call at most this often: each call costs the web process
// a script compile, a round of messages and most often a repaint, which for a download's stream
// of progress events was most of that process's work. An event after a quiet spell, or the first
// after an answer, goes at once: an installer's end, say, is not held back by the download's last
// progress.
constexpr gint64 kEventBatchMicroseconds = 250'000;

// The page's second animation frame after load: by then its first frame is on screen.
constexpr const char* kSecondFrame =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";

// The injected script with its boot data spliced in as a JSON text inside a string literal:
// JSON.parse("...") with every non-ASCII character escaped, so no value can end the literal.
std::string page_globals_source(const std::string& nonce, const platform::OsInfo& os) {
  const json boot = {
      {"channel", kChannelName},
      {"nonce", nonce},
      {"os",
       {{"platform", os.platform},
        {"arch", os.arch},
        {"family", os.family},
        {"type", os.type},
        {"version", os.version},
        {"locale", os.locale},
        {"exeExtension", os.exe_extension}}},
  };
  const std::string literal =
      json(dump_json(boot)).dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
  std::string source(kPageGlobalsScript);
  const std::string_view marker = "TESSARY_BOOT";
  const size_t at = source.rfind(marker);
  if (at == std::string::npos) std::abort();
  source.replace(at, marker.size(), "JSON.parse(" + literal + ")");
  return source;
}

// Holds a pending reply until its command answers. The answer's value must be built in the
// JavaScript context of the message it answers: a value from any other context is freed by the
// wrong heap when the page is done with it, which ends the process after a few dozen answers.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// A value goes back as its JSON text, a plain string the page script parses: reading it into a
// value here would run on the main thread, where a large answer stalls the window.
void answer(PendingReply& pending, bool ok, const std::string& payload) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(pending.reply, payload.c_str());
    return;
  }
  JSCValue* value = jsc_value_new_string(pending.context, payload.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

}  // namespace

namespace {
std::string script_pattern(const std::string& origin) {
  auto url = parse_url(origin);
  if (!url.ok() || !url->host()) std::abort();
  return std::string(url->scheme()) + "://" + std::string(*url->host()) + "/*";
}
}  // namespace

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  auto url = parse_url(uri);
  if (!url.ok() || !url->host() || url->host()->empty()) return {};
  std::string origin = std::string(url->scheme()) + "://" + std::string(*url->host());
  if (url->port()) origin += ":" + std::to_string(*url->port());
  return origin;
}

namespace {
// WebKit reads these itself; a value of "0" leaves them unset.
bool webkit_env_set(const char* name) {
  const auto value = read_env_var(name);
  return value.has_value() && *value != "0";
}
}  // namespace

WebView::WebView(App& app, const WebViewFolders& folders, bool automation) : app_(app), router_(app) {
  const AppConfig& config = app.config();
  app_origin_ = config.development ? origin_of(config.dev_url.c_str()) : std::string(kAppOrigin);
  report_first_paint_ = read_env_var("TESSARY_REPORT_FIRST_PAINT").has_value();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(context_, config);

  content_ = webkit_user_content_manager_new();
  // Top frame only, and only on our own origin: other pages never see the globals or the nonce.
  // WebKit's URL patterns have no port: the development server's pattern names its host only,
  // and the navigation rule keeps the view on the one port.
  const std::string allowed = script_pattern(app_origin_);
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = page_globals_source(router_.nonce(), platform::read_os_info());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannelName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&WebView::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.development);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const CompositingChoice compositing =
      choose_compositing(webkit_env_set("WEBKIT_DISABLE_COMPOSITING_MODE"),
                         webkit_env_set("WEBKIT_FORCE_COMPOSITING_MODE"), has_hardware_render_node("/sys/class/drm"));
  if (!compositing.set_by_environment && !compositing.composite)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  compositing_ = compositing.description();
  if (automation) prepare_automation(context_, settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebView::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebView::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebView::on_web_process_terminated), this);
  // No second window: pages that ask for one get nothing.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // The page saves the files it makes through platform:download:save, which asks the user where.
  // A download WebKit starts by itself (a link with a download attribute, a navigation to a file
  // it cannot show) would go, by WebKit's default, to the downloads folder unasked: refused.
  g_signal_connect(context_, "download-started", G_CALLBACK(&WebView::on_download_started), nullptr);
  if (automation) drive_with_automation(context_, view_, config.product_name, config.version);
}

WebView::~WebView() {
  *alive_ = nullptr;
  if (flush_source_ != 0) g_source_remove(flush_source_);
  if (crash_dialog_ != nullptr) gtk_widget_destroy(crash_dialog_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebView::load_start_page() {
  const AppConfig& config = app_.config();
  const std::string uri = config.development ? config.dev_url : std::string(kAppOrigin) + "/" + config.window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

bool WebView::showing_app_origin() const { return origin_of(webkit_web_view_get_uri(view_)) == app_origin_; }

void WebView::deliver(const std::string& name, const std::string& payload_json) {
  if (!showing_app_origin() || !router_.wants_event(name)) return;
  // A JSON list of [name, payload] pairs; the payload is JSON text already.
  pending_events_ += pending_events_.empty() ? "[" : ",";
  pending_events_ += "[" + json(name).dump() + "," + payload_json + "]";
  if (flush_source_ != 0) return;
  const gint64 wait = last_flush_ + kEventBatchMicroseconds - g_get_monotonic_time();
  if (wait <= 0) {
    flush_events();
    return;
  }
  flush_source_ = g_timeout_add(static_cast<guint>(wait / 1000 + 1), &WebView::on_flush_events, this);
}

gboolean WebView::on_flush_events(gpointer self) {
  auto* view = static_cast<WebView*>(self);
  view->flush_source_ = 0;
  view->flush_events();
  return G_SOURCE_REMOVE;
}

void WebView::flush_events() {
  if (flush_source_ != 0) {
    g_source_remove(flush_source_);
    flush_source_ = 0;
  }
  if (pending_events_.empty()) return;
  std::string events = std::move(pending_events_) + "]";
  pending_events_.clear();
  last_flush_ = g_get_monotonic_time();
  // The page may have moved to another origin while they waited.
  if (!showing_app_origin()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvents, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

gboolean WebView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<WebView*>(self)->take_message(value, reply);
  return TRUE;
}

void WebView::take_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  // Built in the context of the message it answers.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // An answer never overtakes an event emitted before it (a download's last progress before its
  // saved path).
  router_.route(text, showing_app_origin(), [alive = alive_, pending](bool ok, std::string payload) {
    if (*alive != nullptr) {
      (*alive)->flush_events();
      (*alive)->last_flush_ = 0;
    }
    answer(*pending, ok, payload);
  });
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* self = static_cast<WebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Our own origin only. A link elsewhere, a dropped file (which navigates to a file: URI)
      // or a script's location change is refused; the front end opens web sites through
      // open_external_url.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (origin_of(uri) == self->app_origin_) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      // A mail link the user followed on our page (the banner's "Report a problem") goes to the
      // desktop's mail program, in the form the core checked; a failure there has no one to tell.
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          self->showing_app_origin() && self->app_.services().opener != nullptr) {
        if (auto mail = mail_link(uri != nullptr ? uri : "")) (void)self->app_.services().opener->open(*mail);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document has no listeners yet.
    self->router_.new_document();
  } else if (event == WEBKIT_LOAD_FINISHED && self->report_first_paint_) {
    // Measurement aid, off unless TESSARY_REPORT_FIRST_PAINT is set: one line on stderr once the
    // first page has painted.
    self->report_first_paint_ = false;
    webkit_web_view_call_async_javascript_function(
        view, kSecondFrame, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> compositing(static_cast<std::string*>(data));
          JSCValue* done =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          if (done != nullptr) g_object_unref(done);
          std::fprintf(stderr, "tessary: first paint; compositing %s\n", compositing->c_str());
        },
        new std::string(self->compositing_));
  }
}

void WebView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  std::fprintf(stderr, "tessary: refused a download the page did not save through the launcher\n");
}

bool CrashReloads::allow(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= kMaxReloads) return false;
  recent_.push_back(now);
  return true;
}

void WebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // The page is gone with its process, and so are its listeners.
  self->router_.new_document();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->crash_dialog_ != nullptr) return;
  // The window has no frame of its own: without a page it could not even be moved or closed.
  if (self->crash_reloads_.allow(std::chrono::steady_clock::now())) {
    self->load_start_page();
  } else {
    self->ask_after_crashes();
  }
}

void WebView::ask_after_crashes() {
  enum Answer { kQuit = 1, kReload = 2 };
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  crash_dialog_ = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                         "Tessary's page keeps stopping");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(crash_dialog_), "%s",
                                           "The page stopped several times within a minute. Reload it, or quit "
                                           "Tessary and start it again.");
  gtk_window_set_title(GTK_WINDOW(crash_dialog_), app_.config().product_name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(crash_dialog_), "_Quit", kQuit, "_Reload", kReload, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(crash_dialog_), kReload);
  g_signal_connect(crash_dialog_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* self = static_cast<WebView*>(data);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     self->crash_dialog_ = nullptr;
                     if (response == kQuit) {
                       self->app_.services().exit(0);
                       return;
                     }
                     // Reload, and also a dialog closed without an answer: a blank window helps nobody.
                     self->crash_reloads_ = CrashReloads();
                     self->load_start_page();
                   }),
                   this);
  gtk_widget_show(crash_dialog_);
}

}  // namespace tessary::desktop
