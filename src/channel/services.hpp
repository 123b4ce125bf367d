#pragma once
// The one bag of platform services: what the core and the page's operations reach through the
// application object. Views only: whoever sets a field keeps its object alive while it is set.
// The desktop host fills it in before the window is created; what lives with the event loop it
// owns itself and clears here when the loop ends, and what other threads may still reach (the
// main thread, opener, notifier, credential store) the application object owns to the end.
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/autostart.hpp"
#include "platform/credentials.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_sink.hpp"
#include "platform/kv_store.hpp"
#include "platform/main_thread.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace tessary {

class DeepLinks;

struct Services {
  platform::MainThread* main_thread = nullptr;
  platform::Window* main_window = nullptr;  // the window `main`, once created
  platform::EventSink* events = nullptr;    // the web view
  DeepLinks* deep_links = nullptr;
  platform::Opener* opener = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::TrayHost* trays = nullptr;
  platform::CredentialStore* credentials = nullptr;
  // Main-thread services only the page's operations use.
  platform::Dialogs* dialogs = nullptr;
  platform::Autostart* autostart = nullptr;
  platform::KvStoreFiles* stores = nullptr;
  // Ask the event loop to end; the process then exits with `code`.
  std::function<void(int code)> exit;
  // The application's resource folder, when it could be resolved.
  std::optional<std::filesystem::path> resource_dir;
  // The folder of the launcher's helper programs (libexec), for an installed launcher.
  std::optional<std::filesystem::path> helper_dir;
};

}  // namespace tessary
