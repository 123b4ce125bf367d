/*
 * Implements the bodies behind the page's `platform:` operations and hands them out as one static
 * table of 21 rows, each granted to the pages of the window `main`. Each body reads its arguments
 * from a struct whose fields() lists the JSON names and kinds. It then either returns an Outcome
 * at once or, for dialogs, store saves and download saves, takes a Responder and answers later
 * from a callback. Each body that uses a platform service checks it for null first and answers
 * "... not available" instead. A callback that runs after the call has returned holds its
 * Responder through a shared_ptr and answers through it when it fires.
 */
#include "src/app/page_ops.hpp"

#include <memory>
#include <optional>

#include <asio/post.hpp>

#include "platform/atomic_file.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/kv_store.hpp"
#include "platform/window.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"
#include "src/install/downloads.hpp"

namespace tessary {

namespace {

using platform::Dialogs;

// An ok status becomes a null JSON answer; a failed one becomes an error carrying the status's
// text.
Outcome from_status(const Status<>& status) {
  if (!status.ok()) return err(status.error());
  return json(nullptr);
}

// The caller's words start the message: unavailable("dialogs are") gives "dialogs are not
// available".
Outcome unavailable(const char* what) { return err(std::string(what) + " not available"); }

// The three identity operations take no arguments and answer straight from the configuration.
Outcome app_version(const PageContext& c, const NoArgs&) { return json(c.config.version); }
Outcome app_name(const PageContext& c, const NoArgs&) { return json(c.config.product_name); }
Outcome app_identifier(const PageContext& c, const NoArgs&) { return json(c.config.identifier); }

struct EventArgs {
  std::string event;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("event", &EventArgs::event)}; }
};

// One body serves both rows: Listen is fixed by the table, true for platform:event:listen and
// false for platform:event:unlisten. A name failing is_valid_event_name is refused before the
// registry is touched.
template <bool Listen>
Outcome event_registration(const PageContext& c, const EventArgs& a) {
  const std::string& name = a.event;
  if (!is_valid_event_name(name)) return err("invalid event name `" + name + "`");
  if (Listen) {
    c.events.listen(name);
  } else {
    c.events.unlisten(name);
  }
  return json(nullptr);
}

// One body per window method, chosen by the member pointer in the table row, e.g.
// window_op<&W::minimize>; the method's Status becomes the answer through from_status.
template <Status<> (platform::Window::*Op)()>
Outcome window_op(const PageContext& c, const NoArgs&) {
  if (c.services.main_window == nullptr) return unavailable("the window is");
  return from_status((c.services.main_window->*Op)());
}

Outcome deep_link_current(const PageContext& c, const NoArgs&) {
  if (c.services.deep_links == nullptr) return unavailable("deep links are");
  auto current = c.services.deep_links->current();
  // No current link is not an error: the page gets null.
  return current ? json(*current) : json(nullptr);
}

Outcome autostart_is_enabled(const PageContext& c, const NoArgs&) {
  if (c.services.autostart == nullptr) return unavailable("start at login is");
  auto enabled = c.services.autostart->is_enabled();
  // A failed read answers its error, and a successful one answers the bool itself, so the page can
  // tell "off" from "could not tell".
  if (!enabled.ok()) return err(enabled.error());
  return json(*enabled);
}

// The same shape as window_op, for the start-at-login switch: each row picks enable or disable.
template <Status<> (platform::Autostart::*Op)()>
Outcome autostart_op(const PageContext& c, const NoArgs&) {
  if (c.services.autostart == nullptr) return unavailable("start at login is");
  return from_status((c.services.autostart->*Op)());
}

// Store operations name the store's file.
platform::KvStoreFiles* stores(const PageContext& c) { return c.services.stores; }

struct StoreArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("path", &StoreArgs::path)}; }
};
struct StoreKeyArgs {
  std::string path;
  std::string key;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("path", &StoreKeyArgs::path), arg<ArgKind::Text>("key", &StoreKeyArgs::key)};
  }
};
struct StoreSetArgs {
  std::string path;
  std::string key;
  // Any JSON is accepted here; store_set converts it to ordered_json before it reaches the store.
  json value;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("path", &StoreSetArgs::path), arg<ArgKind::Text>("key", &StoreSetArgs::key),
                      arg<ArgKind::Any>("value", &StoreSetArgs::value)};
  }
};

Outcome store_load(const PageContext& c, const StoreArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  auto entries = stores(c)->load(a.path);
  if (!entries.ok()) return err(entries.error());
  // The entries come back wrapped under the key `entries`.
  return json{{"entries", json(*entries)}};
}
// The file is written on the stores' writer thread, in the order the saves were asked for: the
// page's thread never waits for the disk.
void store_save(const PageContext& c, const StoreArgs& a, Responder responder) {
  // The Responder moves into a shared_ptr held by the callback, which answers once the save
  // reports its Status.
  if (stores(c) == nullptr) return responder.respond(unavailable("the key-value store is"));
  auto shared = std::make_shared<Responder>(std::move(responder));
  stores(c)->save_later(a.path, [shared](Status<> saved) { shared->respond(from_status(saved)); });
}
Outcome store_delete(const PageContext& c, const StoreKeyArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  return from_status(stores(c)->remove(a.path, a.key));
}
Outcome store_set(const PageContext& c, const StoreSetArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  return from_status(stores(c)->set(a.path, a.key, ordered_json(a.value)));
}

// Dialogs answer when the user is done; the answer channel travels with the callback.
Dialogs::PathCallback answer_path(Responder responder) {
  // A chosen path answers as a string, and a cancelled dialog (no path) answers null.
  auto shared = std::make_shared<Responder>(std::move(responder));
  return [shared](std::optional<std::string> path) { shared->respond(path ? json(*path) : json(nullptr)); };
}

struct DialogOpenArgs {
  // Both flags default to false and are read only so that a request for them can be refused with a
  // clear error.
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  static constexpr auto fields() {
    return std::tuple{optional_arg<ArgKind::Bool>("multiple", &DialogOpenArgs::multiple),
                      optional_arg<ArgKind::Bool>("directory", &DialogOpenArgs::directory),
                      optional_arg<ArgKind::Text>("title", &DialogOpenArgs::title)};
  }
};

void dialog_open(const PageContext& c, const DialogOpenArgs& a, Responder responder) {
  // The chooser picks one existing file; an answer of several paths or a folder has no shape.
  if (a.multiple || a.directory)
    return responder.respond(err("platform operation `platform:dialog:open` chooses one file only"));
  // The flags are checked before the service, so a request for several files is refused even when
  // dialogs are unavailable.
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::OpenOptions options;
  // An absent title becomes the empty string.
  options.title = a.title.value_or("");
  c.services.dialogs->open_file(options, answer_path(std::move(responder)));
}

struct DialogSaveArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<platform::FileFilter> filters;
  static constexpr auto fields() {
    return std::tuple{optional_arg<ArgKind::Text>("title", &DialogSaveArgs::title),
                      optional_arg<ArgKind::Text>("defaultPath", &DialogSaveArgs::default_path),
                      optional_arg<ArgKind::FileFilters>("filters", &DialogSaveArgs::filters)};
  }
};

void dialog_save(const PageContext& c, const DialogSaveArgs& a, Responder responder) {
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::SaveOptions options;
  options.title = a.title.value_or("");
  // Only a name is taken from the page's path: the folder is the user's to choose.
  if (a.default_path && !a.default_path->empty()) options.file_name = download_file_name(*a.default_path);
  // The page's filters go to the dialog as given; when absent, the list is empty.
  options.filters = a.filters;
  c.services.dialogs->save_file(options, answer_path(std::move(responder)));
}

struct DialogMessageArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("message", &DialogMessageArgs::message),
                      optional_arg<ArgKind::Text>("title", &DialogMessageArgs::title),
                      optional_arg<ArgKind::Text>("kind", &DialogMessageArgs::kind)};
  }
};

void dialog_message(const PageContext& c, const DialogMessageArgs& a, Responder responder) {
  // kind defaults to "info". It is checked before the dialogs service, so a bad kind is refused
  // even when dialogs are unavailable.
  const std::string kind_text = a.kind.value_or("info");
  Dialogs::MessageKind kind;
  if (kind_text == "info") {
    kind = Dialogs::MessageKind::Info;
  } else if (kind_text == "warning") {
    kind = Dialogs::MessageKind::Warning;
  } else if (kind_text == "error") {
    kind = Dialogs::MessageKind::Error;
  } else {
    return responder.respond(err(
        "argument `kind` of platform operation `platform:dialog:message` must be \"info\", \"warning\" or \"error\""));
  }
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  auto shared = std::make_shared<Responder>(std::move(responder));
  // A message yields no value: the page gets null when the dialog calls back.
  c.services.dialogs->message(a.title.value_or(""), a.message, kind, [shared] { shared->respond(json(nullptr)); });
}

// A file the page made (an export) goes where the user says in the save dialog: the page only
// suggests a name (its last part, made safe as a download's is) and never names a folder. The file is written whole or
// not at all, and only then does the page learn the path; a cancelled dialog answers null, a failed write an error.
struct DownloadSaveArgs {
  // Only what download_file_name keeps of this reaches the dialog as the suggested name.
  std::string file_name;
  // The whole file as text, written exactly as the page sent it.
  std::string contents;
  std::vector<platform::FileFilter> filters;
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("fileName", &DownloadSaveArgs::file_name),
                      arg<ArgKind::Text>("contents", &DownloadSaveArgs::contents),
                      optional_arg<ArgKind::FileFilters>("filters", &DownloadSaveArgs::filters)};
  }
};

void download_save(const PageContext& c, const DownloadSaveArgs& a, Responder responder) {
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::SaveOptions options;
  options.file_name = download_file_name(a.file_name);
  options.filters = a.filters;
  auto shared = std::make_shared<Responder>(std::move(responder));
  // contents is copied into the callback because the argument struct is only borrowed for this
  // call, while the dialog answers later.
  c.services.dialogs->save_file(options, [shared, contents = a.contents](std::optional<std::string> path) {
    // Cancelled: the page gets null and nothing is written.
    if (!path) return shared->respond(json(nullptr));
    // Writing and flushing to disk may take a while: not on the main thread.
    asio::post(Runtime::shared().blocking_pool(), [shared, contents, path = std::move(*path)] {
      const auto written = platform::write_file_atomically(path, contents);
      // Success answers the path the user chose; a failed write answers its error.
      shared->respond(written.ok() ? Outcome(json(path)) : Outcome(err(written.error())));
    });
  });
}

}  // namespace

// The table is static constexpr, so the span points at storage that lasts for the whole program.
std::span<const PageOpSpec> page_operations() {
  using W = platform::Window;
  using A = platform::Autostart;
  // Granted to the pages of the window `main`, the launcher's only window.
  static constexpr PageGrant kMain{"main"};
  // Each row binds a body by template argument to its operation name and grant; the body's
  // argument struct decides which JSON arguments the row accepts.
  static constexpr PageOpSpec table[] = {
      page_op<app_version>("platform:app:version", kMain),
      page_op<app_name>("platform:app:name", kMain),
      page_op<app_identifier>("platform:app:identifier", kMain),
      page_op<event_registration<true>>("platform:event:listen", kMain),
      page_op<event_registration<false>>("platform:event:unlisten", kMain),
      page_op<window_op<&W::minimize>>("platform:window:minimize", kMain),
      page_op<window_op<&W::toggle_maximize>>("platform:window:toggle_maximize", kMain),
      page_op<window_op<&W::request_close>>("platform:window:close", kMain),
      page_op<window_op<&W::start_dragging>>("platform:window:start_dragging", kMain),
      page_op<dialog_open>("platform:dialog:open", kMain),
      page_op<dialog_save>("platform:dialog:save", kMain),
      page_op<dialog_message>("platform:dialog:message", kMain),
      page_op<download_save>("platform:download:save", kMain),
      page_op<autostart_is_enabled>("platform:autostart:is_enabled", kMain),
      page_op<autostart_op<&A::enable>>("platform:autostart:enable", kMain),
      page_op<autostart_op<&A::disable>>("platform:autostart:disable", kMain),
      page_op<store_load>("platform:store:load", kMain),
      page_op<store_set>("platform:store:set", kMain),
      page_op<store_delete>("platform:store:delete", kMain),
      page_op<store_save>("platform:store:save", kMain),
      page_op<deep_link_current>("platform:deep_link:get_current", kMain),
  };
  return table;
}

}  // namespace tessary
