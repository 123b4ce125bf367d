#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/credentials.hpp"
#include "platform/event_sink.hpp"
#include "platform/main_thread.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace tessary::platform {

class DeepLinks;

// The platform services the core reaches through the application object. The platform fills
// these in before the window is created; they live as long as the process.
struct Services {
  MainThread* main_thread = nullptr;
  Window* main_window = nullptr;  // the window `main`, once created
  EventSink* events = nullptr;    // the web view
  DeepLinks* deep_links = nullptr;
  Opener* opener = nullptr;
  Notifier* notifier = nullptr;
  TrayHost* trays = nullptr;
  CredentialStore* credentials = nullptr;
  // Ask the event loop to end; the process then exits with `code`.
  std::function<void(int code)> exit;
  // The application's resource folder, when it could be resolved.
  std::optional<std::filesystem::path> resource_dir;
  // The folder of the launcher's helper programs (libexec), for an installed launcher.
  std::optional<std::filesystem::path> helper_dir;
};

}  // namespace tessary::platform
