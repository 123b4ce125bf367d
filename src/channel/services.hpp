#pragma once
// The platform services: what the core and the page's operations reach through the application
// object, as views. The desktop hands each service over with own(), which keeps it alive and
// lends its view for its lifetime: until the event loop ends (end_loop() takes those views back
// and ends the services, newest first) or, for what other threads may still reach, to the end of
// the process. A view set directly (as tests do) is kept alive by whoever set it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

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
#include "src/base/json.hpp"

namespace tessary {

// The deep-link service as the core reaches it: links of the launcher's schemes found among a
// start's arguments, announced to subscribers as a JSON array of URL texts.
class DeepLinkService {
 public:
  using Handler = std::function<void(const json& urls)>;
  virtual ~DeepLinkService() = default;

  // A start's command line: the first link of a configured scheme becomes the current one.
  virtual void handle_args(const std::vector<std::string>& args) = 0;
  // A link noted before anyone subscribed is handed to the first subscriber.
  virtual void subscribe(Handler handler) = 0;
  virtual std::optional<std::vector<std::string>> current() const = 0;
};

struct Services {
  platform::MainThread* main_thread = nullptr;
  platform::Window* main_window = nullptr;  // the window `main`, once created
  platform::EventSink* events = nullptr;    // the web view
  DeepLinkService* deep_links = nullptr;
  platform::Opener* opener = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::TrayHost* trays = nullptr;
  platform::CredentialStore* credentials = nullptr;
  // Main-thread services only the page's operations use.
  platform::Dialogs* dialogs = nullptr;
  platform::Autostart* autostart = nullptr;
  platform::KvStoreFiles* stores = nullptr;
  // Ask the event loop to end; the process then exits with `code`. Gone with the loop.
  std::function<void(int code)> exit;
  // The application's resource folder, when it could be resolved.
  std::optional<std::filesystem::path> resource_dir;
  // The folder of the launcher's helper programs (libexec), for an installed launcher.
  std::optional<std::filesystem::path> helper_dir;

  enum class Lifetime {
    Loop,     // main-thread services, ended with the event loop
    Process,  // reached from other threads too, even after the loop: never ended
  };

  Services() = default;
  Services(Services&&) = default;
  Services& operator=(Services&&) = default;

  // Keeps `service` for its lifetime and lends it as the view `view`.
  template <class View, class T>
  T& own(View* Services::*view, std::unique_ptr<T> service, Lifetime lifetime) {
    static_assert(std::is_convertible_v<T*, View*>, "the service does not fit its view");
    T& ref = *service;
    this->*view = &ref;
    owned_.push_back({lifetime, [view](Services& s) { s.*view = nullptr; }, std::shared_ptr<void>(std::move(service))});
    return ref;
  }

  // The loop has ended: every view lent for it is taken back first, then those services end,
  // newest first (the web view before its window).
  void end_loop() {
    exit = nullptr;
    for (auto& o : owned_)
      if (o.lifetime == Lifetime::Loop) o.take_back(*this);
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
      if (it->lifetime == Lifetime::Loop) it->service.reset();
    std::erase_if(owned_, [](const Owned& o) { return o.service == nullptr; });
  }

 private:
  struct Owned {
    Lifetime lifetime;
    std::function<void(Services&)> take_back;
    std::shared_ptr<void> service;
  };
  std::vector<Owned> owned_;
};

}  // namespace tessary
