#include "src/app/page_ops.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <asio/post.hpp>

#include "platform/atomic_file.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/kv_store.hpp"
#include "platform/window.hpp"
#include "src/app/deep_links.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"

namespace tessary {

void PageEventRegistry::unlisten(const std::string& name) {
  auto it = counts_.find(name);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

namespace {

using platform::Dialogs;

Outcome from_status(const Status<>& status) {
  if (!status.ok()) return err(status.error());
  return json(nullptr);
}

Outcome unavailable(const char* what) { return err(std::string(what) + " not available"); }

// Most operations answer at once: a body of this form is wrapped by `now`.
using NowBody = Outcome (*)(const PageContext&, const CommandArgs&);
template <NowBody F>
void now(const PageContext& c, const CommandArgs& a, Responder responder) {
  responder.respond(F(c, a));
}

Outcome app_version(const PageContext& c, const CommandArgs&) { return json(c.config.version); }
Outcome app_name(const PageContext& c, const CommandArgs&) { return json(c.config.product_name); }
Outcome app_identifier(const PageContext& c, const CommandArgs&) { return json(c.config.identifier); }

template <bool Listen>
Outcome event_registration(const PageContext& c, const CommandArgs& a) {
  const std::string& name = a.text(0);
  if (!is_valid_event_name(name)) return err("invalid event name `" + name + "`");
  if (Listen) {
    c.events.listen(name);
  } else {
    c.events.unlisten(name);
  }
  return json(nullptr);
}

template <Status<> (platform::Window::*Op)()>
Outcome window_op(const PageContext& c, const CommandArgs&) {
  if (c.services.main_window == nullptr) return unavailable("the window is");
  return from_status((c.services.main_window->*Op)());
}

Outcome deep_link_current(const PageContext& c, const CommandArgs&) {
  if (c.services.deep_links == nullptr) return unavailable("deep links are");
  auto current = c.services.deep_links->current();
  return current ? json(*current) : json(nullptr);
}

Outcome autostart_is_enabled(const PageContext& c, const CommandArgs&) {
  if (c.services.autostart == nullptr) return unavailable("start at login is");
  auto enabled = c.services.autostart->is_enabled();
  if (!enabled.ok()) return err(enabled.error());
  return json(*enabled);
}

template <Status<> (platform::Autostart::*Op)()>
Outcome autostart_op(const PageContext& c, const CommandArgs&) {
  if (c.services.autostart == nullptr) return unavailable("start at login is");
  return from_status((c.services.autostart->*Op)());
}

// Store operations take the store's file name first.
platform::KvStoreFiles* stores(const PageContext& c) { return c.services.stores; }

Outcome store_load(const PageContext& c, const CommandArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  auto entries = stores(c)->load(a.text(0));
  if (!entries.ok()) return err(entries.error());
  return json{{"entries", json(*entries)}};
}
// The file is written on the stores' writer thread, in the order the saves were asked for: the
// page's thread never waits for the disk.
void store_save(const PageContext& c, const CommandArgs& a, Responder responder) {
  if (stores(c) == nullptr) return responder.respond(unavailable("the key-value store is"));
  auto shared = std::make_shared<Responder>(std::move(responder));
  stores(c)->save_later(a.text(0), [shared](Status<> saved) { shared->respond(from_status(saved)); });
}
Outcome store_delete(const PageContext& c, const CommandArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  return from_status(stores(c)->remove(a.text(0), a.text(1)));
}
Outcome store_set(const PageContext& c, const CommandArgs& a) {
  if (stores(c) == nullptr) return unavailable("the key-value store is");
  return from_status(stores(c)->set(a.text(0), a.text(1), ordered_json(a.value(2))));
}

// Dialogs answer when the user is done; the answer channel travels with the callback.
Dialogs::PathCallback answer_path(Responder responder) {
  auto shared = std::make_shared<Responder>(std::move(responder));
  return [shared](std::optional<std::string> path) { shared->respond(path ? json(*path) : json(nullptr)); };
}

void dialog_open(const PageContext& c, const CommandArgs& a, Responder responder) {
  // The chooser picks one existing file; an answer of several paths or a folder has no shape.
  if (a.flag(0) || a.flag(1))
    return responder.respond(err("platform operation `platform:dialog:open` chooses one file only"));
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::OpenOptions options;
  options.title = a.optional_text(2).value_or("");
  c.services.dialogs->open_file(options, answer_path(std::move(responder)));
}

void dialog_save(const PageContext& c, const CommandArgs& a, Responder responder) {
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::SaveOptions options;
  options.title = a.optional_text(0).value_or("");
  options.default_path = a.optional_text(1).value_or("");
  options.filters = a.filters(2);
  c.services.dialogs->save_file(options, answer_path(std::move(responder)));
}

void dialog_message(const PageContext& c, const CommandArgs& a, Responder responder) {
  const std::string kind_text = a.optional_text(2).value_or("info");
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
  c.services.dialogs->message(a.optional_text(1).value_or(""), a.text(0), kind,
                              [shared] { shared->respond(json(nullptr)); });
}

// A file the page made (an export) goes where the user says in the save dialog: the page only
// suggests a name and never names a folder. The file is written whole or not at all, and only
// then does the page learn the path; a cancelled dialog answers null, a failed write an error.
void download_save(const PageContext& c, const CommandArgs& a, Responder responder) {
  if (c.services.dialogs == nullptr) return responder.respond(unavailable("dialogs are"));
  Dialogs::SaveOptions options;
  options.default_path = a.text(0);
  options.filters = a.filters(2);
  auto shared = std::make_shared<Responder>(std::move(responder));
  c.services.dialogs->save_file(options, [shared, contents = a.text(1)](std::optional<std::string> path) {
    if (!path) return shared->respond(json(nullptr));
    // Writing and flushing to disk may take a while: not on the main thread.
    asio::post(Runtime::shared().blocking_pool(), [shared, contents, path = std::move(*path)] {
      const auto written = platform::write_file_atomically(path, contents);
      shared->respond(written.ok() ? Outcome(json(path)) : Outcome(err(written.error())));
    });
  });
}

constexpr ArgSpec kPath{"path", ArgKind::Text};
constexpr ArgSpec kKey{"key", ArgKind::Text};
constexpr ArgSpec kTitle{"title", ArgKind::Text, true};

}  // namespace

std::span<const PageOpSpec> page_operations() {
  using W = platform::Window;
  using A = platform::Autostart;
  static constexpr PageOpSpec table[] = {
      {"platform:app:version", {}, 0, now<app_version>},
      {"platform:app:name", {}, 0, now<app_name>},
      {"platform:app:identifier", {}, 0, now<app_identifier>},
      {"platform:event:listen", {{{"event", ArgKind::Text}}}, 1, now<event_registration<true>>},
      {"platform:event:unlisten", {{{"event", ArgKind::Text}}}, 1, now<event_registration<false>>},
      {"platform:window:minimize", {}, 0, now<window_op<&W::minimize>>},
      {"platform:window:toggle_maximize", {}, 0, now<window_op<&W::toggle_maximize>>},
      {"platform:window:close", {}, 0, now<window_op<&W::request_close>>},
      {"platform:window:start_dragging", {}, 0, now<window_op<&W::start_dragging>>},
      {"platform:dialog:open",
       {{{"multiple", ArgKind::Bool, true}, {"directory", ArgKind::Bool, true}, kTitle}},
       3,
       dialog_open},
      {"platform:dialog:save",
       {{kTitle, {"defaultPath", ArgKind::Text, true}, {"filters", ArgKind::FileFilters, true}}},
       3,
       dialog_save},
      {"platform:dialog:message",
       {{{"message", ArgKind::Text}, kTitle, {"kind", ArgKind::Text, true}}},
       3,
       dialog_message},
      {"platform:download:save",
       {{{"fileName", ArgKind::Text}, {"contents", ArgKind::Text}, {"filters", ArgKind::FileFilters, true}}},
       3,
       download_save},
      {"platform:autostart:is_enabled", {}, 0, now<autostart_is_enabled>},
      {"platform:autostart:enable", {}, 0, now<autostart_op<&A::enable>>},
      {"platform:autostart:disable", {}, 0, now<autostart_op<&A::disable>>},
      {"platform:store:load", {{kPath}}, 1, now<store_load>},
      {"platform:store:set", {{kPath, kKey, {"value", ArgKind::Any}}}, 3, now<store_set>},
      {"platform:store:delete", {{kPath, kKey}}, 2, now<store_delete>},
      {"platform:store:save", {{kPath}}, 1, store_save},
      {"platform:deep_link:get_current", {}, 0, now<deep_link_current>},
  };
  return table;
}

void handle_page_op(const PageContext& context, const std::string& name, const json& args, Responder responder) {
  const auto& grants = context.config.page_grants;
  const auto ops = page_operations();
  const auto op = std::find_if(ops.begin(), ops.end(), [&](const PageOpSpec& o) { return o.name == name; });
  if (op == ops.end() || std::find(grants.begin(), grants.end(), name) == grants.end()) {
    responder.respond(err("platform operation `" + name + "` is not allowed"));
    return;
  }
  auto decoded = decode_args({"platform operation", op->name}, op->arguments(), args);
  if (!decoded.ok()) {
    responder.respond(err(std::move(decoded).error()));
    return;
  }
  op->body(context, decoded.value(), std::move(responder));
}

}  // namespace tessary
