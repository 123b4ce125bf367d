/*
 * Counts page-event registrations per name and runs one page operation: find its row, check the
 * caller's window against the grant, decode the arguments, then pass the responder to the body.
 */
#include "src/channel/page_dispatcher.hpp"

#include <utility>

namespace tessary {

void PageEventRegistry::unlisten(const std::string& name) {
  auto it = counts_.find(name);
  if (it == counts_.end()) return;
  // The last unlisten erases the name so wanted() turns false; unknown names are ignored.
  if (--it->second == 0) counts_.erase(it);
}

void handle_page_op(std::span<const PageOpSpec> operations, const PageContext& context, std::string_view name,
                    const json& args, Responder responder) {
  const PageOpSpec* op = find_row(operations, name);
  // An operation granted to another window is refused as one that does not exist.
  if (op == nullptr || op->grant.window != context.window) {
    responder.respond(err("platform operation `" + std::string(name) + "` is not allowed"));
    return;
  }
  auto decoded = decode_args({"platform operation", op->name}, op->args, args);
  if (!decoded.ok()) {
    responder.respond(err(std::move(decoded).error()));
    return;
  }
  op->body(context, std::move(decoded).value(), std::move(responder));
}

}  // namespace tessary
