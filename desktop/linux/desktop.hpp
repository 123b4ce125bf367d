#pragma once
// The Linux desktop forms of the platform services: appindicator tray, libnotify notifications,
// GIO opener, GTK dialogs, XDG autostart, Secret Service credentials. Made once by the application host.
#include <functional>
#include <memory>
#include <string>

#include "platform/autostart.hpp"
#include "platform/credentials.hpp"
#include "platform/dialogs.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tessary::desktop {

// Status-notifier items, one per tray id. Main thread only.
std::unique_ptr<platform::TrayHost> make_tray_host();

// Notifications sent as `identifier`, which is also the desktop entry naming the sender. show()
// may be called from any thread; destroying the notifier waits for the hand-overs still running.
std::unique_ptr<platform::Notifier> make_notifier(const std::string& identifier);

// GIO's default handlers. open() may be called from any thread and blocks only its caller.
std::unique_ptr<platform::Opener> make_opener();

// `parent` answers the window the dialogs belong to, or nullptr.
//
// A file chooser is outside the page, where WebDriver cannot reach it. So a test build (and only
// a test build: `scripted_answers_allowed` is false otherwise) answers the file dialogs from the
// file named by TESSARY_TEST_DIALOG_ANSWERS when that is set: read afresh at every dialog, its
// line "open <path>" answers the open dialog and "save <path>" the save dialog; a dialog without
// a line is cancelled. A build that refuses says so once and shows the real dialogs.
inline constexpr const char* kDialogAnswersVariable = "TESSARY_TEST_DIALOG_ANSWERS";
std::unique_ptr<platform::Dialogs> make_dialogs(std::function<GtkWindow*()> parent);
std::unique_ptr<platform::Dialogs> make_dialogs(std::function<GtkWindow*()> parent, bool scripted_answers_allowed);

// `identifier` names the autostart entry (`<identifier>.desktop`), `name` is its display name.
std::unique_ptr<platform::Autostart> make_autostart(const std::string& identifier, const std::string& name);

// Entries are items of the Secret Service's default collection (gnome-keyring, KWallet, ...),
// found by their `service` and `user` attributes. An entry in a locked keyring is unlocked first:
// the service's unlock prompt keeps the call waiting until the user answers it, and an entry left
// locked fails as Locked. No Secret Service, no credentials: every call then fails, nothing is
// kept anywhere else.
std::unique_ptr<platform::CredentialStore> make_credential_store();

}  // namespace tessary::desktop
