/*
 * Lets a WebDriver drive the window's web view in builds with TESSARY_AUTOMATION, and refuses the
 * flag in other builds. prepare_automation allows automation on the context before the view
 * exists. drive_with_automation then stores the name and version on the view. When WebKit starts a
 * session, on_automation_started reports them to it and answers every request for a new browsing
 * context with that same view.
 */
#include "desktop/linux/automation.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessary::desktop {

#ifdef TESSARY_AUTOMATION

bool automation_built() { return true; }

std::string automation_refusal() { return {}; }

void prepare_automation(WebKitWebContext* context, WebKitSettings* settings) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

namespace {

struct Identity {
  std::string name;
  unsigned major = 0, minor = 0, micro = 0;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  // drive_with_automation attached this under the same key; the view frees it when it goes.
  const auto* identity = static_cast<const Identity*>(g_object_get_data(G_OBJECT(view), "tessary-identity"));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity->name.c_str());
  webkit_application_info_set_version(info, identity->major, identity->minor, identity->micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The launcher has one window: every browsing context the driver asks for is its view.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) { return static_cast<WebKitWebView*>(v); }),
                   view);
}

}  // namespace

void drive_with_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& name,
                           const std::string& version) {
  auto* identity = new Identity{name};
  // "1.4.2" fills all three numbers; parts sscanf cannot read stay 0, so "1.4" gives 1.4.0.
  std::sscanf(version.c_str(), "%u.%u.%u", &identity->major, &identity->minor, &identity->micro);
  g_object_set_data_full(G_OBJECT(view), "tessary-identity", identity,
                         [](gpointer p) { delete static_cast<Identity*>(p); });
  // connect_object disconnects the handler when the view is finalized, so the context never passes
  // on a pointer to a view that is gone.
  g_signal_connect_object(context, "automation-started", G_CALLBACK(on_automation_started), view,
                          static_cast<GConnectFlags>(0));
}

#else

bool automation_built() { return false; }

std::string automation_refusal() {
  return std::string(kAutomationFlag) +
         " is not available in this build: only test builds (configured with TESSARY_AUTOMATION=ON) can be "
         "driven by a WebDriver";
}

// Never reached: the flag is refused before a view exists.
void prepare_automation(WebKitWebContext*, WebKitSettings*) { std::abort(); }
void drive_with_automation(WebKitWebContext*, WebKitWebView*, const std::string&, const std::string&) { std::abort(); }

#endif

}  // namespace tessary::desktop
