#pragma once
// Routes the page's command calls: finds the command, decodes its arguments by key, checks the
// states it takes, admits it (the rate limit) and runs the body on the main thread or as a task.
// Generic: what a command needs is declared in its row, so nothing here knows any feature.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dialogs.hpp"
#include "src/base/json.hpp"
#include "src/base/proxy_config.hpp"
#include "src/base/result.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"

namespace tessary {

enum class ArgKind {
  Text,         // JSON string
  U64,          // unsigned 64-bit integer
  U16,          // unsigned 16-bit integer
  Count,        // unsigned integer (a count of things)
  Proxy,        // ProxyConfig: an object with scheme, host and port, or an array of those three
  Bool,         // JSON boolean
  Any,          // any JSON value, null included; required means the key is present
  FileFilters,  // a list of {name, extensions: [text]}
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
};

using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, ProxyConfig, bool, json,
                              std::vector<platform::FileFilter>>;

// Decoded arguments in the command's declared order.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}
  const std::string& text(size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> optional_text(size_t i) const;
  std::uint64_t number(size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::optional<std::uint64_t> optional_number(size_t i) const;
  std::optional<ProxyConfig> proxy(size_t i) const;
  // An optional boolean reads as false when not given.
  bool flag(size_t i) const;
  const json& value(size_t i) const { return std::get<json>(values_.at(i)); }
  std::vector<platform::FileFilter> filters(size_t i) const;

 private:
  std::vector<ArgValue> values_;
};

// A body's outcome: a JSON value (null when there is nothing to return) or an error text. Keys
// keep the order the body gave them, which is part of some answers' form.
using Outcome = Result<ordered_json>;
using MainBody = Outcome (*)(App&, const CommandArgs&);
using TaskBody = Task<Outcome> (*)(App&, CommandArgs);

// A managed state a command's body takes. A call fails, naming the state, when the application
// does not manage it.
struct StateNeed {
  std::string_view name;
  bool (*managed)(App&) = nullptr;
};
template <class S>
constexpr StateNeed state_need(std::string_view name) {
  return {name, [](App& app) { return app.try_state<S>() != nullptr; }};
}

// Admits or refuses one decoded call before its body runs (the rate limit).
using Admit = Status<> (*)(App&, std::string_view command);

struct CommandSpec {
  std::string_view name;
  std::array<ArgSpec, 4> args{};
  size_t arg_count = 0;
  std::array<StateNeed, 3> states{};  // checked in this order, before the arguments
  Admit admit = nullptr;              // none: every call is admitted
  std::variant<MainBody, TaskBody> body;

  std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
  bool runs_on_main_thread() const { return std::holds_alternative<MainBody>(body); }
};

// The answer channel of one call. Answered exactly once, on the main thread; an answer given on
// another thread travels there. A call dropped unanswered is rejected.
class Responder {
 public:
  using Complete = std::function<void(bool ok, std::string payload)>;  // JSON text, or error text
  Responder(platform::MainThread& main_thread, Complete complete);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&&) = delete;
  ~Responder();

  void respond(Outcome outcome);

 private:
  platform::MainThread* main_thread_;
  Complete complete_;
};

struct InvokeCall {
  std::string command;
  json args;
  Responder responder;
};

// What decoding errors name: "command `NAME`" or "platform operation `NAME`".
struct Callee {
  std::string_view kind;
  std::string_view name;
};

// Decode one argument by its exact key. Errors name the key and the callee.
Result<ArgValue> decode_arg(Callee callee, const ArgSpec& spec, const json& args);
inline Result<ArgValue> decode_command_arg(std::string_view command, const ArgSpec& spec, const json& args) {
  return decode_arg({"command", command}, spec, args);
}
// Decode a call's arguments (a JSON object, or null for none) in the declared order; the first
// failure wins.
Result<CommandArgs> decode_args(Callee callee, std::span<const ArgSpec> specs, const json& args);

// Takes every call whose name is in the application's command table, and no other: returns
// false (and leaves the call untouched) for an unknown name.
bool invoke_handler(App& app, InvokeCall& call);

}  // namespace tessary
