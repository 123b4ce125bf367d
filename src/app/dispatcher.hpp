#pragma once
// Routes the page's command calls: finds the command, decodes its arguments by key, applies the
// rate limit and runs the body on the main thread or as a task.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/app.hpp"
#include "src/http_client.hpp"
#include "src/json.hpp"
#include "src/result.hpp"
#include "src/runtime.hpp"

namespace tessary {

enum class ArgKind {
  Text,   // JSON string
  U64,    // unsigned 64-bit integer
  U16,    // unsigned 16-bit integer
  Count,  // unsigned integer (a count of things)
  Proxy,  // ProxyConfig: an object with scheme, host and port, or an array of those three
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
};

// The handle and managed states a command takes, as named in decoding errors.
enum Needs : unsigned {
  kNeedsHandle = 1u << 0,
  kNeedsRate = 1u << 1,     // "rate"
  kNeedsSession = 1u << 2,  // "sess"
  kNeedsBridgeOps = 1u << 3,  // "state"
};

using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, ProxyConfig>;

// Decoded arguments in the command's declared order.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}
  const std::string& text(size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> optional_text(size_t i) const;
  std::uint64_t number(size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::optional<std::uint64_t> optional_number(size_t i) const;
  std::optional<ProxyConfig> proxy(size_t i) const;

 private:
  std::vector<ArgValue> values_;
};

// A body's outcome: a JSON value (null when there is nothing to return) or an error text. Keys
// keep the order the body gave them, which is part of some answers' form.
using Outcome = Result<ordered_json>;
using MainBody = Outcome (*)(App&, const CommandArgs&);
using TaskBody = Task<Outcome> (*)(App&, CommandArgs);

struct CommandSpec {
  std::string_view name;
  std::array<ArgSpec, 4> args{};
  size_t arg_count = 0;
  unsigned needs = 0;
  bool rate_limited = true;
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

// Decode one argument by its exact key. Errors name the key and the command.
Result<ArgValue> decode_command_arg(std::string_view command, const ArgSpec& spec, const json& args);

// Takes every call whose name is in the application's command table, and no other: returns
// false (and leaves the call untouched) for an unknown name.
bool invoke_handler(App& app, InvokeCall& call);

}  // namespace tessary
