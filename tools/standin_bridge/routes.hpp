#pragma once
// The bridge's AI interface as a table: method, path pattern, who may call it, its handler, and
// how the wrong-shape fault bends its answer.
#include <string>
#include <string_view>

#include "tools/standin_bridge/bridge_state.hpp"
#include "tools/standin_bridge/request.hpp"

namespace standin {

// The wrong-shape fault's change to one route's data: one field off its expected shape.
using NearMiss = void (*)(ordered_json& data);

struct RouteAnswer {
  Answer answer;
  NearMiss near_miss = nullptr;  // nothing: the data becomes a bare text
};

// Answers a request for a path under /api/ai/.
RouteAnswer route_ai(BridgeState& bridge, const Request& request);

// The envelope {success, data, error}: "error" is null on success, "data" null on failure.
std::string envelope(const Answer& answer);

}  // namespace standin
