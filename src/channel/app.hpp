#pragma once
// The application object: managed states by type, the platform services, events to the page.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "config/app_config.hpp"
#include "src/base/json.hpp"
#include "src/base/result.hpp"
#include "src/channel/services.hpp"

namespace tessary {

struct CommandSpec;

// One value behind one lock. The lock is held only inside with(); never across network, disk,
// credential-store work or an event.
template <class T>
class Managed {
 public:
  explicit Managed(T initial) : value_(std::move(initial)) {}
  Managed(const Managed&) = delete;
  Managed& operator=(const Managed&) = delete;

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_;
};

class App {
 public:
  App(AppConfig config, std::span<const CommandSpec> commands);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  std::span<const CommandSpec> commands() const { return commands_; }
  Services& services() { return services_; }

  // Register a managed state; registering a type twice is a broken invariant.
  template <class S, class... Args>
  S& manage(Args&&... args) {
    auto state = std::make_shared<S>(std::forward<Args>(args)...);
    S& ref = *state;
    std::lock_guard lock(states_mutex_);
    if (!states_.emplace(std::type_index(typeid(S)), std::move(state)).second) std::abort();
    return ref;
  }
  template <class S>
  S* try_state() {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(S)));
    return it == states_.end() ? nullptr : static_cast<S*>(it->second.get());
  }
  // Every state is registered before the event loop starts, so a missing one is a broken invariant.
  template <class S>
  S& state() {
    S* s = try_state<S>();
    if (s == nullptr) std::abort();
    return *s;
  }

  // Send a named event with a JSON payload to the page and to in-process listeners, from any
  // thread, without waiting. Delivery happens on the main thread in emission order.
  // The payload's key order is kept in the page's text.
  Status<> emit_event(std::string_view name, const ordered_json& payload);

  using Listener = std::function<void(const json& payload)>;
  uint64_t listen(std::string name, Listener listener);
  void unlisten(uint64_t id);

  // Run `fn` on the main thread: at once when already there, else queued, waiting for its result.
  template <class F>
  auto dispatch_to_main_thread(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto* main = services_.main_thread;
    if (main == nullptr) std::abort();
    if (main->is_current()) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    main->post([&task] { task(); });
    return result.get();
  }

  // The window `main`, when it exists. Main-thread objects: use it through dispatch_to_main_thread.
  platform::Window* get_main_window() { return services_.main_window; }

 private:
  void deliver_event(const std::string& name, const std::string& payload_text, const json& payload);

  AppConfig config_;
  std::span<const CommandSpec> commands_;
  Services services_;

  std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  std::mutex listeners_mutex_;
  uint64_t next_listener_ = 1;
  std::multimap<std::string, std::pair<uint64_t, Listener>, std::less<>> listeners_;
};

bool is_valid_event_name(std::string_view name);

}  // namespace tessary
