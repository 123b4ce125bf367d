#include "platform/page_ops.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/autostart.hpp"
#include "platform/deep_links.hpp"
#include "platform/dialogs.hpp"
#include "platform/kv_store.hpp"
#include "platform/window.hpp"
#include "src/app.hpp"

namespace tessary::platform {

void PageEventRegistry::unlisten(const std::string& name) {
  auto it = counts_.find(name);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

namespace {

// Reads the call's arguments by key; the first bad one becomes the answer.
class Args {
 public:
  Args(const std::string& op, const json& args) : op_(op), args_(args) {}

  bool is_object_or_absent() const { return args_.is_null() || args_.is_object(); }

  std::optional<std::string> text(const char* key, bool required) {
    const json* v = find(key);
    if (v == nullptr) {
      if (required) fail(key, "is missing");
      return std::nullopt;
    }
    if (!v->is_string()) {
      fail(key, "must be a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  bool flag(const char* key) {
    const json* v = find(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) {
      fail(key, "must be a boolean");
      return false;
    }
    return v->get<bool>();
  }

  const json* value(const char* key) {
    const json* v = args_.is_object() && args_.contains(key) ? &args_.at(key) : nullptr;
    if (v == nullptr) fail(key, "is missing");
    return v;
  }

  std::vector<FileFilter> filters() {
    std::vector<FileFilter> out;
    const json* v = find("filters");
    if (v == nullptr) return out;
    if (!v->is_array()) {
      fail("filters", "must be a list");
      return out;
    }
    for (const auto& f : *v) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array() ||
          !std::all_of(f["extensions"].begin(), f["extensions"].end(), [](const json& e) { return e.is_string(); })) {
        fail("filters", "must be a list of {name, extensions}");
        return {};
      }
      out.push_back({f["name"].get<std::string>(), f["extensions"].get<std::vector<std::string>>()});
    }
    return out;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Absent and null both mean "not given".
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() || it->is_null() ? nullptr : &*it;
  }
  void fail(const char* key, const char* why) {
    if (!error_) error_ = "argument `" + std::string(key) + "` of platform operation `" + op_ + "` " + why;
  }

  const std::string& op_;
  const json& args_;
  std::optional<std::string> error_;
};

Outcome from_status(const Status<>& status) {
  if (!status.ok()) return err(status.error());
  return json(nullptr);
}

Outcome unavailable(const char* what) { return err(std::string(what) + " not available"); }

// The operations answered at once.
Outcome run_now(const AppConfig& config, const PageServices& s, const std::string& op, Args& a) {
  if (op == "platform:app:version") return json(config.version);
  if (op == "platform:app:name") return json(config.product_name);
  if (op == "platform:app:identifier") return json(config.identifier);

  if (op == "platform:event:listen" || op == "platform:event:unlisten") {
    auto name = a.text("event", true);
    if (a.error()) return err(*a.error());
    if (!is_valid_event_name(*name)) return err("invalid event name `" + *name + "`");
    if (s.events == nullptr) return unavailable("events are");
    if (op == "platform:event:listen") {
      s.events->listen(*name);
    } else {
      s.events->unlisten(*name);
    }
    return json(nullptr);
  }

  if (op.starts_with("platform:window:")) {
    if (s.window == nullptr) return unavailable("the window is");
    if (op == "platform:window:minimize") return from_status(s.window->minimize());
    if (op == "platform:window:toggle_maximize") return from_status(s.window->toggle_maximize());
    if (op == "platform:window:close") return from_status(s.window->request_close());
    if (op == "platform:window:start_dragging") return from_status(s.window->start_dragging());
  }

  if (op == "platform:deep_link:get_current") {
    if (s.deep_links == nullptr) return unavailable("deep links are");
    auto current = s.deep_links->current();
    return current ? json(*current) : json(nullptr);
  }

  if (op.starts_with("platform:autostart:")) {
    if (s.autostart == nullptr) return unavailable("start at login is");
    if (op == "platform:autostart:is_enabled") {
      auto enabled = s.autostart->is_enabled();
      if (!enabled.ok()) return err(enabled.error());
      return json(*enabled);
    }
    if (op == "platform:autostart:enable") return from_status(s.autostart->enable());
    if (op == "platform:autostart:disable") return from_status(s.autostart->disable());
  }

  if (op.starts_with("platform:store:")) {
    auto path = a.text("path", true);
    if (a.error()) return err(*a.error());
    if (s.stores == nullptr) return unavailable("the key-value store is");
    if (op == "platform:store:load") {
      auto entries = s.stores->load(*path);
      if (!entries.ok()) return err(entries.error());
      return json{{"entries", json(*entries)}};
    }
    if (op == "platform:store:save") return from_status(s.stores->save(*path));
    auto key = a.text("key", true);
    if (a.error()) return err(*a.error());
    if (op == "platform:store:delete") return from_status(s.stores->remove(*path, *key));
    if (op == "platform:store:set") {
      const json* value = a.value("value");
      if (a.error()) return err(*a.error());
      return from_status(s.stores->set(*path, *key, ordered_json(*value)));
    }
  }
  return err("platform operation `" + op + "` is not supported");
}

}  // namespace

void handle_page_op(const AppConfig& config, const PageServices& s, const std::string& op, const json& args,
                    Responder responder) {
  const auto& grants = config.page_grants;
  if (std::find(grants.begin(), grants.end(), op) == grants.end()) {
    responder.respond(err("platform operation `" + op + "` is not allowed"));
    return;
  }
  Args a(op, args);
  if (!a.is_object_or_absent()) {
    responder.respond(err("arguments of platform operation `" + op + "` must be an object"));
    return;
  }

  if (!op.starts_with("platform:dialog:")) {
    responder.respond(run_now(config, s, op, a));
    return;
  }

  // Dialogs answer when the user is done; the answer channel travels with the callback.
  if (s.dialogs == nullptr) {
    responder.respond(unavailable("dialogs are"));
    return;
  }
  auto shared = std::make_shared<Responder>(std::move(responder));
  auto answer_path = [shared](std::optional<std::string> path) {
    shared->respond(path ? json(*path) : json(nullptr));
  };
  if (op == "platform:dialog:open") {
    Dialogs::OpenOptions options;
    options.title = a.text("title", false).value_or("");
    const bool several = a.flag("multiple");
    const bool folder = a.flag("directory");
    if (a.error()) return shared->respond(err(*a.error()));
    // The chooser picks one existing file; an answer of several paths or a folder has no shape.
    if (several || folder) return shared->respond(err("platform operation `" + op + "` chooses one file only"));
    s.dialogs->open_file(options, answer_path);
  } else if (op == "platform:dialog:save") {
    Dialogs::SaveOptions options;
    options.title = a.text("title", false).value_or("");
    options.default_path = a.text("defaultPath", false).value_or("");
    options.filters = a.filters();
    if (a.error()) return shared->respond(err(*a.error()));
    s.dialogs->save_file(options, answer_path);
  } else if (op == "platform:dialog:message") {
    auto message = a.text("message", true);
    const std::string title = a.text("title", false).value_or("");
    const std::string kind_text = a.text("kind", false).value_or("info");
    if (a.error()) return shared->respond(err(*a.error()));
    Dialogs::MessageKind kind;
    if (kind_text == "info") {
      kind = Dialogs::MessageKind::Info;
    } else if (kind_text == "warning") {
      kind = Dialogs::MessageKind::Warning;
    } else if (kind_text == "error") {
      kind = Dialogs::MessageKind::Error;
    } else {
      return shared->respond(err("argument `kind` of platform operation `" + op +
                                 "` must be \"info\", \"warning\" or \"error\""));
    }
    s.dialogs->message(title, *message, kind, [shared] { shared->respond(json(nullptr)); });
  } else {
    shared->respond(err("platform operation `" + op + "` is not supported"));
  }
}

}  // namespace tessary::platform
