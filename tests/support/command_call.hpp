#pragma once
// One command call through the dispatcher, as the page makes it, with its answer.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "src/channel/dispatcher.hpp"

namespace tessary::testing {

struct Answer {
  bool ok;
  std::string payload;  // JSON text, or the error text
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "error ") << a.payload;
}
inline const Answer kNull{true, "null"};

// `wait_until(done)` runs the main thread until done() holds or it gives up; a call left
// unanswered answers "no answer".
template <class WaitUntil>
Answer call_command(App& app, const std::string& name, const json& args, WaitUntil&& wait_until) {
  auto answer = std::make_shared<std::optional<Answer>>();
  InvokeCall c{name, args, Responder(*app.services().main_thread, [answer](bool ok, std::string p) {
                 *answer = Answer{ok, std::move(p)};
               })};
  if (!invoke_handler(app, c)) return Answer{false, "not taken"};
  wait_until([&] { return answer->has_value(); });
  return answer->value_or(Answer{false, "no answer"});
}

}  // namespace tessary::testing
