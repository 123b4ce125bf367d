#pragma once
// Remote control of the window's view by a WebDriver (`--automation`). Only builds configured with
// TESSARY_AUTOMATION carry it; the others refuse the flag before anything starts.
#include <webkit2/webkit2.h>

#include <string>

namespace tessary::desktop {

inline constexpr const char* kAutomationFlag = "--automation";

// True when this build can be driven.
bool automation_built();

// The message a build without automation gives for the flag.
std::string automation_refusal();

// Before the view exists: lets `context` take automation sessions, and writes the page's console
// to standard output, where the driving test reads it.
void prepare_automation(WebKitWebContext* context, WebKitSettings* settings);

// Every automation session on `context` drives `view`, which was created controlled by automation.
void drive_with_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& name,
                           const std::string& version);

}  // namespace tessary::desktop
