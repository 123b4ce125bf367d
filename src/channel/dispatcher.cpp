/*
 * Implements the answer channel and the call router. invoke_handler finds the command row, then
 * either decodes, admits and runs a main-thread body at once, or spawns run_task_command to do the
 * same steps in a coroutine. Both paths answer through one Responder, which posts the completion
 * to the main thread when answered elsewhere and rejects the call if destroyed unanswered.
 */
#include "src/channel/dispatcher.hpp"

#include <utility>

namespace tessary {

Responder::Responder(platform::MainThread& main_thread, Complete complete)
    : main_thread_(&main_thread), complete_(std::move(complete)) {}

Responder::Responder(Responder&& other) noexcept
    : main_thread_(other.main_thread_), complete_(std::move(other.complete_)) {
  // Clearing the source's callback keeps its destructor from sending the unanswered-call rejection
  // for a call this object now owns.
  other.complete_ = nullptr;
}

Responder::~Responder() {
  if (complete_) respond(err("the command ended without an answer"));
}

namespace {

// The answer's text, made on the answering thread (a task's worker for task commands); the value
// is gone once its text is made, so a large answer is held once, not twice.
std::string answer_text(Outcome outcome) {
  return outcome.ok() ? dump_json(outcome.value()) : std::move(outcome).error();
}

}  // namespace

void Responder::respond(Outcome outcome) {
  if (!complete_) std::abort();  // answered twice
  // The callback is taken out before it runs, so the object already counts as answered and its
  // destructor stays silent.
  auto complete = std::move(complete_);
  complete_ = nullptr;
  const bool ok = outcome.ok();
  std::string payload = answer_text(std::move(outcome));
  if (main_thread_->is_current()) {
    complete(ok, std::move(payload));
  } else {
    main_thread_->post([complete = std::move(complete), ok, payload = std::move(payload)]() mutable {
      complete(ok, std::move(payload));
    });
  }
}

namespace {

// Looks up the command's states and decodes its arguments, in that order; the first failure wins.
Result<std::vector<ArgValue>> decode_call(App& app, const CommandSpec& spec, const json& args) {
  // A non-object, non-null argument value is reported before the states are checked, by letting
  // decode_args produce its shape error.
  if (!args.is_object() && !args.is_null()) return decode_args({"command", spec.name}, spec.args, args);
  for (const auto& need : spec.states) {
    // An entry with no check function is an unused slot of the fixed three-entry array and is
    // skipped.
    if (need.managed == nullptr || need.managed(app)) continue;
    std::string s = "state `";
    s.append(need.name).append("` of command `").append(spec.name).append("` is not managed");
    return err(std::move(s));
  }
  return decode_args({"command", spec.name}, spec.args, args);
}

Status<> admit(App& app, const CommandSpec& spec) {
  if (spec.admit == nullptr) return ok_unit;
  return spec.admit(app, spec.name);
}

Task<void> run_task_command(App& app, const CommandSpec& spec, json args, Responder responder) {
  auto decoded = decode_call(app, spec, args);
  if (!decoded.ok()) {
    responder.respond(err(std::move(decoded).error()));
    co_return;
  }
  if (auto admitted = admit(app, spec); !admitted.ok()) {
    responder.respond(err(std::move(admitted).error()));
    co_return;
  }
  responder.respond(co_await std::get<TaskRun>(spec.body)(app, std::move(decoded).value()));
}

}  // namespace

bool invoke_handler(App& app, InvokeCall& call) {
  const CommandSpec* spec = find_row(app.commands(), call.command);
  if (spec == nullptr) return false;

  if (spec->runs_on_main_thread()) {
    auto decoded = decode_call(app, *spec, call.args);
    if (!decoded.ok()) {
      call.responder.respond(err(std::move(decoded).error()));
      return true;
    }
    if (auto admitted = admit(app, *spec); !admitted.ok()) {
      call.responder.respond(err(std::move(admitted).error()));
      return true;
    }
    call.responder.respond(std::get<MainRun>(spec->body)(app, std::move(decoded).value()));
    return true;
  }
  // The args and responder are moved into the task, so the caller's InvokeCall is left with a
  // moved-from responder that will not answer.
  spawn_task(run_task_command(app, *spec, std::move(call.args), std::move(call.responder)));
  return true;
}

}  // namespace tessary
