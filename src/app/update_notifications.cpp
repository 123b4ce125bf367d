#include "src/app/update_notifications.hpp"

#include <cstdlib>

namespace tessary {

Outcome notify_update_available(App& app, const CommandArgs& args) {
  platform::Notifier* notifier = app.services().notifier;
  // The notifier is registered before any command can arrive.
  if (notifier == nullptr) std::abort();
  notifier->show(args.text(0) + " update available", "Version " + args.text(1) + " is ready to install.");
  return json(nullptr);
}

}  // namespace tessary
