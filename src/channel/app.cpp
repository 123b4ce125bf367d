/*
 * Implements App's event path and listener registry. emit_event checks the name and posts delivery
 * to the main thread. deliver_event hands the text to the page service and the parsed payload to
 * each listener of that name. listen and unlisten guard the registry with listeners_mutex_.
 */
#include "src/channel/app.hpp"

#include <vector>

namespace tessary {

App::App(AppConfig config, std::span<const CommandSpec> commands) : config_(std::move(config)), commands_(commands) {}

// Accepts only a non-empty name made of ASCII letters, digits and - / : _, so "a:b" passes and "a
// b" does not.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status<> App::emit_event(std::string_view name, const ordered_json& ordered) {
  if (!is_valid_event_name(name)) return err("invalid event name");
  auto* main = services_.main_thread;
  if (main == nullptr) return err("no event loop to deliver the event");
  // Posted even when already on the main thread, so every event keeps its place in the queue.
  main->post([this, name = std::string(name), text = dump_json(ordered), payload = json(ordered)]() {
    deliver_event(name, text, payload);
  });
  return ok_unit;
}

void App::deliver_event(const std::string& name, const std::string& payload_text, const json& payload) {
  if (services_.events != nullptr) services_.events->deliver(name, payload_text);
  // Listeners are copied under the lock and called after it is released, so a listener may call
  // listen or unlisten without deadlocking on listeners_mutex_.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) targets.push_back(it->second.second);
  }
  for (auto& listener : targets) listener(payload);
}

uint64_t App::listen(std::string name, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const uint64_t id = next_listener_++;
  listeners_.emplace(std::move(name), std::make_pair(id, std::move(listener)));
  return id;
}

// A linear scan is needed because the multimap is keyed by name, not id. An unknown id is ignored.
void App::unlisten(uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->second.first == id) {
      listeners_.erase(it);
      return;
    }
  }
}

}  // namespace tessary
