#pragma once
// The web view of the window `main`: the embedded pages, the page globals, the navigation rules,
// and the command channel's text: messages go to the page router, answers and events come back.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/event_sink.hpp"
#include "src/app/page_router.hpp"

namespace tessary {
class App;
}

namespace tessary::desktop {

// The name of the page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kChannelName = "tessary";

struct WebViewFolders {
  std::filesystem::path data;  // local storage and the rest of the site data; kept across runs
  std::filesystem::path cache;
};

// After a crash of the web process the page is loaded again, up to three times a minute; past
// that the user is asked.
class CrashReloads {
 public:
  static constexpr size_t kMaxReloads = 3;
  static constexpr std::chrono::minutes kWindow{1};
  // Whether to reload now; a reload allowed is counted.
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

class WebView final : public platform::EventSink {
 public:
  // `automation`: a WebDriver drives the view (only builds with automation get here with it).
  WebView(App& app, const WebViewFolders& folders, bool automation = false);
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }

  // The embedded index page, or the development server in development builds.
  void load_start_page();

  // Events go to the page only while it shows the app origin and listens to the name.
  void deliver(const std::string& name, const std::string& payload_json) override;

  // The origin whose pages get the globals and the channel.
  const std::string& app_origin() const { return app_origin_; }
  bool showing_app_origin() const;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void ask_after_crashes();

  void take_message(JSCValue* value, WebKitScriptMessageReply* reply);
  static gboolean on_flush_events(gpointer self);
  // Sends the events that wait, in one call.
  void flush_events();

  App& app_;
  PageRouter router_;
  std::string app_origin_;
  bool report_first_paint_ = false;
  std::string compositing_;  // the mode chosen, for the first-paint report
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CrashReloads crash_reloads_;
  GtkWidget* crash_dialog_ = nullptr;  // the question after repeated crashes, while it is open
  std::string pending_events_;         // the events not yet sent: "[[name,payload],..." unclosed
  guint flush_source_ = 0;             // the timer that sends them
  gint64 last_flush_ = 0;              // monotonic microseconds
  // This view while it lives, for answers that come after it.
  std::shared_ptr<WebView*> alive_ = std::make_shared<WebView*>(this);
};

// scheme://host[:port] of an absolute URL (no default port); empty when it has no host.
std::string origin_of(const char* uri);

}  // namespace tessary::desktop
