#pragma once
// The web view of the window `main`: the embedded pages, the page globals, the navigation rules,
// and the command channel's text: messages go to the page router, answers and events come back.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/event_sink.hpp"
#include "src/app/page_router.hpp"

namespace tessary {
class App;
}

namespace tessary::platform::gtk {

// The name of the page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kChannelName = "tessary";

struct WebViewFolders {
  std::filesystem::path data;  // local storage and the rest of the site data; kept across runs
  std::filesystem::path cache;
};

class WebView final : public EventSink {
 public:
  WebView(App& app, const WebViewFolders& folders);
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
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  void take_message(JSCValue* value, WebKitScriptMessageReply* reply);

  App& app_;
  PageRouter router_;
  std::string app_origin_;
  bool report_first_paint_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  JSCContext* replies_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// scheme://host[:port] of an absolute URL (no default port); empty when it has no host.
std::string origin_of(const char* uri);

}  // namespace tessary::platform::gtk
