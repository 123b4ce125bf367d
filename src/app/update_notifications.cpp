#include "src/app/update_notifications.hpp"

#include <cstdlib>

namespace tessary {

Outcome notify_update_available(App& app, const UpdateAvailableArgs& args) {
  platform::Notifier* notifier = app.services().notifier;
  // The notifier is registered before any command can arrive.
  if (notifier == nullptr) std::abort();
  notifier->show(args.product + " update available", "Version " + args.version + " is ready to install.");
  return json(nullptr);
}

}  // namespace tessary
