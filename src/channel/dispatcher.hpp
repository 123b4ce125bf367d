#pragma once
// Routes the page's command calls: finds the command, decodes its arguments by key, checks the
// states it takes, admits it (the rate limit) and runs the body on the main thread or as a task.
// Generic: what a command needs is declared in its row, so nothing here knows any feature.
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/base/json.hpp"
#include "src/base/result.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"
#include "src/channel/args.hpp"

namespace tessary {

// A body's outcome: a JSON value (null when there is nothing to return) or an error text. Keys
// keep the order the body gave them, which is part of some answers' form.
using Outcome = Result<ordered_json>;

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

// A row's body with the decoded values made into the body's own argument struct: quick work on
// the main thread, or a task for anything that waits.
using MainRun = Outcome (*)(App&, std::vector<ArgValue>);
using TaskRun = Task<Outcome> (*)(App&, std::vector<ArgValue>);

// A row names its states in place, so the row stays a constant: three is the most any command
// takes, and a row naming a fourth does not compile.
inline constexpr std::size_t kMaxStates = 3;

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;               // the body's argument struct's fields
  std::array<StateNeed, kMaxStates> states{};  // checked in this order, before the arguments
  Admit admit = nullptr;                       // none: every call is admitted
  std::variant<MainRun, TaskRun> body;

  bool runs_on_main_thread() const { return std::holds_alternative<MainRun>(body); }
};

namespace detail {
template <class F>
struct CommandBody;
template <class A>
struct CommandBody<Outcome (*)(App&, const A&)> {
  using Args = A;
};
template <class A>
struct CommandBody<Task<Outcome> (*)(App&, A)> {
  using Args = A;
};
}  // namespace detail

// The row of `Body`, `Outcome body(App&, const Args&)` or `Task<Outcome> body(App&, Args)`: its
// arguments are those of Args.
template <auto Body>
constexpr CommandSpec command(std::string_view name, std::array<StateNeed, kMaxStates> states = {},
                              Admit admit = nullptr) {
  using A = typename detail::CommandBody<decltype(Body)>::Args;
  if constexpr (std::is_same_v<decltype(Body), Outcome (*)(App&, const A&)>) {
    return {name, kArgSpecs<A>, states, admit,
            MainRun([](App& app, std::vector<ArgValue> values) { return Body(app, args_from<A>(std::move(values))); })};
  } else {
    return {name, kArgSpecs<A>, states, admit,
            TaskRun([](App& app, std::vector<ArgValue> values) { return Body(app, args_from<A>(std::move(values))); })};
  }
}

// The row of exactly that name (same bytes, same length), or null: the first step of every call,
// a command's or a page operation's.
template <class Row>
const Row* find_row(std::span<const Row> rows, std::string_view name) {
  for (const Row& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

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

// Takes every call whose name is in the application's command table, and no other: returns
// false (and leaves the call untouched) for an unknown name.
bool invoke_handler(App& app, InvokeCall& call);

}  // namespace tessary
