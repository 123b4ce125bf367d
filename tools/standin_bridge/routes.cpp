/*
 * Maps each request under /api/ai/ to a handler through a fixed table of method, path pattern,
 * access rule, handler and near-miss function. route_ai matches the path against each pattern with
 * fit and checks a bearer token where the table asks for one. It then calls the handler with a
 * Call that holds the bridge state, the request and the decoded path parameters. Handlers that
 * take a body read it through Fields inside with_fields, which checks media type and field names
 * first, and the first invalid field replaces whatever the handler returned. Handlers that take no
 * body refuse any body. Each handler passes the checked values to one BridgeState method, and
 * envelope wraps the resulting Answer for the wire.
 */
#include "tools/standin_bridge/routes.hpp"

#include <optional>
#include <regex>
#include <variant>

namespace standin {

namespace {

// ---- reading request bodies ----

Answer invalid(std::string message) { return Answer::fail(400, "VALIDATION_ERROR", std::move(message)); }

// A JSON object body with only the fields a client may send; each read notes the first fault.
class Fields {
 public:
  // The checks run in a fixed order, and the first one that fails decides the answer: media type
  // (415), then JSON syntax, object shape and unknown fields (400 each). The Content-Type is
  // matched by prefix after lower-casing, so "application/json; charset=utf-8" passes.
  static std::variant<Fields, Answer> read(const Request& request, std::initializer_list<const char*> allowed) {
    const auto type = request.header("Content-Type");
    if (!type || !lower(*type).starts_with("application/json"))
      return Answer::fail(415, "UNSUPPORTED_MEDIA_TYPE", "The request body must be sent as application/json.");
    Fields f;
    try {
      f.object_ = ordered_json::parse(request.body);
    } catch (const std::exception&) {
      return invalid("The request body is not JSON.");
    }
    if (!f.object_.is_object()) return invalid("The request body must be a JSON object.");
    // Every key must be in allowed. A known key with the wrong type is left to the getters below.
    for (const auto& [key, value] : f.object_.items()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) return invalid("Unknown field '" + key + "'.");
    }
    return f;
  }

  // A text without surrounding white space; empty only when `may_be_empty`.
  std::optional<std::string> text(const char* key, bool required, bool may_be_empty = false) {
    // A missing optional key gives nothing without an error. A present key of the wrong type gives
    // nothing and records an error, and so does an empty text unless may_be_empty is set.
    const auto* v = find(key, required);
    if (!v) return std::nullopt;
    // The comma operator records the error and then returns nothing.
    if (!v->is_string()) return fail(std::string("'") + key + "' must be a text."), std::nullopt;
    const std::string s = v->get<std::string>();
    if (s.empty() && !may_be_empty) return fail(std::string("'") + key + "' must not be empty."), std::nullopt;
    // " a" and "a " are refused rather than trimmed, while white space inside, as in "a b", is
    // kept.
    if (!s.empty() &&
        (std::isspace(static_cast<unsigned char>(s.front())) || std::isspace(static_cast<unsigned char>(s.back()))))
      return fail(std::string("'") + key + "' must not begin or end with white space."), std::nullopt;
    return s;
  }

  std::optional<bool> boolean(const char* key) {
    // Required: a missing key and a value that is not a boolean both record an error.
    const auto* v = find(key, true);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return fail(std::string("'") + key + "' must be true or false."), std::nullopt;
    return v->get<bool>();
  }

  std::optional<std::int64_t> whole(const char* key) {
    const auto* v = find(key, true);
    if (!v) return std::nullopt;
    // Only values the JSON type reports as integers pass, and they are read as 64-bit signed
    // numbers.
    if (!v->is_number_integer()) return fail(std::string("'") + key + "' must be a whole number."), std::nullopt;
    return v->get<std::int64_t>();
  }

  // The revision a change was based on: required, possibly empty.
  std::string revision() { return text("expectedRevision", true, true).value_or(""); }

  // Holds the first recorded error. fail drops later ones, so the client sees the first problem in
  // the order in which the handler read its fields.
  const std::optional<Answer>& error() const { return error_; }

 private:
  // Records an error only for a missing required key. An absent optional key just gives nullptr.
  const ordered_json* find(const char* key, bool required) {
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) fail(std::string("'") + key + "' is required.");
      return nullptr;
    }
    return &*it;
  }
  void fail(std::string message) {
    if (!error_) error_ = invalid(std::move(message));
  }

  ordered_json object_;
  std::optional<Answer> error_;
};

// ---- the routes ----

struct Call {
  // Both references point at objects owned by route_ai's caller, which outlive the handler call.
  BridgeState& bridge;
  const Request& request;
  std::vector<std::string> params;  // the braced parts of the pattern, decoded
};

using Handler = Answer (*)(Call&);

// Routes without a body refuse any non-empty body with 400 before the bridge is touched.
std::optional<Answer> no_body(const Request& request) {
  if (request.body.empty()) return std::nullopt;
  return invalid("This request takes no body.");
}

// Runs `then` with the body's fields when the body reads, else answers its fault.
template <class Then>
Answer with_fields(const Request& request, std::initializer_list<const char*> allowed, Then then) {
  // A reading error (415 or 400) is returned before then runs, so a handler never sees a body that
  // failed these checks.
  auto read = Fields::read(request, allowed);
  if (auto* refused = std::get_if<Answer>(&read)) return *refused;
  auto& fields = std::get<Fields>(read);
  Answer answer = then(fields);
  // An error recorded while then ran replaces its result. This is why the handlers return an empty
  // Answer{} once f.error() is set.
  return fields.error() ? *fields.error() : answer;
}

Answer get_effective(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return Answer::ok(c.bridge.effective());
}

Answer put_config(Call& c) {
  return with_fields(c.request, {"provider", "model", "apiKey", "endpoint", "locus", "deployment", "expectedRevision"},
                     [&](Fields& f) {
                       ProviderChange change;
                       // Only provider is required. The other texts stay empty optionals when they
                       // are absent.
                       change.provider = f.text("provider", true).value_or("");
                       change.model = f.text("model", false);
                       change.api_key = f.text("apiKey", false);
                       change.endpoint = f.text("endpoint", false);
                       change.locus = f.text("locus", false);
                       change.deployment = f.text("deployment", false);
                       // Unlike revision(), this reads expectedRevision as optional, but a present
                       // empty text is refused.
                       change.expected_revision = f.text("expectedRevision", false);
                       if (f.error()) return Answer{};
                       return c.bridge.configure_provider(change);
                     });
}

Answer delete_credential(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  // DELETE carries no body, so the revision comes from the query. "expectedRevision=" and a bare
  // "expectedRevision" both give an empty text, which is passed on. An absent parameter or a
  // broken %XX gives 400.
  const auto revision = query_value(c.request.query, "expectedRevision");
  if (!revision) return invalid("The expectedRevision query parameter is required.");
  // params[0] is the provider segment of the pattern, which fit has already decoded and found
  // non-empty.
  return c.bridge.remove_credential(c.params[0], *revision);
}

Answer test_connection(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.test_connection(c.params[0]);
}

Answer probe(Call& c) {
  return with_fields(c.request, {"provider", "expectedRevision"}, [&](Fields& f) {
    const auto provider = f.text("provider", true);
    // revision() records an error when the key is missing but accepts an empty text.
    const std::string revision = f.revision();
    if (f.error()) return Answer{};
    return c.bridge.probe(*provider, revision);
  });
}

Answer reveal(Call& c) {
  return with_fields(c.request, {"acknowledgePrivateTarget"}, [&](Fields& f) {
    const auto acknowledged = f.boolean("acknowledgePrivateTarget");
    if (f.error()) return Answer{};
    // A present false is a valid boolean but is still refused, so only an explicit true reaches
    // reveal_target.
    if (!*acknowledged) return invalid("'acknowledgePrivateTarget' must be true to reveal a private target.");
    return c.bridge.reveal_target(c.params[0]);
  });
}

Answer put_autonomy(Call& c) {
  return with_fields(c.request, {"maxAutonomy", "expectedRevision"}, [&](Fields& f) {
    // maxAutonomy is checked here only as a non-empty text without outer white space; deciding
    // which levels exist is left to set_autonomy.
    const auto level = f.text("maxAutonomy", true);
    const std::string revision = f.revision();
    if (f.error()) return Answer{};
    return c.bridge.set_autonomy(*level, revision);
  });
}

Answer put_override(Call& c) {
  return with_fields(c.request, {"enabled", "expectedRevision"}, [&](Fields& f) {
    const auto enabled = f.boolean("enabled");
    const std::string revision = f.revision();
    if (f.error()) return Answer{};
    return c.bridge.set_capability_override(*enabled, revision);
  });
}

Answer put_operations(Call& c) {
  return with_fields(
      c.request,
      {"maxSteps", "maxWallClockSeconds", "maxConcurrentBackground", "retentionDays", "maxThreads", "expectedRevision"},
      [&](Fields& f) {
        OperationsValues v;
        // Each number is required. The 0 from value_or is never passed on, because a missing or
        // non-integer field has already recorded an error and the handler returns before
        // set_operations. Ranges are left to the bridge.
        v.max_steps = f.whole("maxSteps").value_or(0);
        v.max_wall_clock_seconds = f.whole("maxWallClockSeconds").value_or(0);
        v.max_concurrent_background = f.whole("maxConcurrentBackground").value_or(0);
        v.retention_days = f.whole("retentionDays").value_or(0);
        v.max_threads = f.whole("maxThreads").value_or(0);
        const std::string revision = f.revision();
        if (f.error()) return Answer{};
        return c.bridge.set_operations(v, revision);
      });
}

Answer put_hosted(Call& c) {
  return with_fields(
      c.request, {"model", "workspaceId", "workspaceAdminAuthorized", "expectedRevision"}, [&](Fields& f) {
        HostedChange change;
        change.model = f.text("model", true).value_or("");
        change.workspace_id = f.text("workspaceId", true).value_or("");
        change.workspace_admin_authorized = f.boolean("workspaceAdminAuthorized").value_or(false);
        change.expected_revision = f.revision();
        if (f.error()) return Answer{};
        // Checked only once the field checks pass. Model keys are 1 to 128 characters of
        // lower-case letters, digits and . _ : -, starting with a letter or digit, so "gpt-4o"
        // fits and "GPT-4o" does not. Workspace ids also allow upper case.
        static const std::regex model("[a-z0-9][a-z0-9._:-]{0,127}"), workspace("[A-Za-z0-9][A-Za-z0-9._:-]{0,127}");
        if (!std::regex_match(change.model, model)) return invalid("'model' is not a hosted model key.");
        if (!std::regex_match(change.workspace_id, workspace))
          return invalid("'workspaceId' is not a workspace scope.");
        return c.bridge.set_hosted_inference(change);
      });
}

Answer stop_all(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.stop_all();
}

Answer support_bundle(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.support_bundle();
}

Answer admin_status(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return Answer::ok(c.bridge.admin_status());
}

Answer organizations(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.organizations();
}

Answer start_enrollment(Call& c) {
  return with_fields(c.request, {"tenantId", "displayName"}, [&](Fields& f) {
    const auto tenant = f.text("tenantId", true);
    const auto name = f.text("displayName", true);
    if (f.error()) return Answer{};
    // size() counts bytes, so the limit is 120 bytes of UTF-8.
    if (name->size() > 120) return invalid("'displayName' must be at most 120 characters.");
    return c.bridge.start_enrollment(*tenant, *name);
  });
}

Answer sync(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.sync();
}

Answer disconnect(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.disconnect();
}

Answer list_runs(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.runs(c.request.port);
}

Answer stop_run(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return c.bridge.stop_run(c.request.port, c.params[0]);
}

Answer journeys(Call& c) {
  if (auto bad = no_body(c.request)) return *bad;
  return Answer::ok(c.bridge.journeys());
}

// ---- near misses for the wrong-shape fault ----

void settings_without_enforcement(ordered_json& d) { d["settings"][0].erase("enforcement"); }
// Replaces the value with the text "no", so the field stays present but no longer holds its usual
// type.
void status_enrolled_as_text(ordered_json& d) { d["enrolled"] = "no"; }
void organization_without_slug(ordered_json& d) {
  // An empty organization list is left as it is, since it has no first entry to change.
  if (!d.empty()) d[0].erase("slug");
}
void run_with_negative_steps(ordered_json& d) {
  // With no runs there is no stepCount to change, so the negative number goes into retentionLimit
  // instead.
  if (d["runs"].empty())
    d["retentionLimit"] = -1;
  else
    d["runs"][0]["stepCount"] = -1;
}
// The runId key stays, but its value becomes an empty text.
void run_without_id(ordered_json& d) { d["runId"] = ""; }
void journey_without_segments(ordered_json& d) { d["journeys"][0]["segments"] = ordered_json::array(); }

// Open routes need no credential. Bearer routes go through refuse_bearer before their handler
// runs.
enum class Access { Open, Bearer };

struct Route {
  std::string_view method;
  std::string_view pattern;  // "{}" stands for one path segment
  Access access;
  Handler handler;
  NearMiss near_miss;
};

// route_ai searches this table in order. The first entry whose pattern fits and whose method
// matches handles the request. A fitting pattern with no matching method gives 405.
constexpr Route kRoutes[] = {
    {"GET", "/api/ai/settings/effective", Access::Open, get_effective, settings_without_enforcement},
    {"PUT", "/api/ai/config", Access::Open, put_config, nullptr},
    {"DELETE", "/api/ai/config/providers/{}/credential", Access::Open, delete_credential, nullptr},
    {"POST", "/api/ai/config/providers/{}/test-connection", Access::Open, test_connection, nullptr},
    {"POST", "/api/ai/config/probe", Access::Open, probe, nullptr},
    {"POST", "/api/ai/config/providers/{}/target/reveal", Access::Open, reveal, nullptr},
    {"PUT", "/api/ai/config/autonomy", Access::Open, put_autonomy, nullptr},
    {"PUT", "/api/ai/config/agent-override", Access::Open, put_override, nullptr},
    {"PUT", "/api/ai/config/operations", Access::Open, put_operations, settings_without_enforcement},
    {"PUT", "/api/ai/settings/hosted-inference", Access::Open, put_hosted, settings_without_enforcement},
    {"POST", "/api/ai/agent-runs/stop-all", Access::Open, stop_all, nullptr},
    {"POST", "/api/ai/settings/support-bundle", Access::Open, support_bundle, nullptr},
    {"GET", "/api/ai/admin/status", Access::Open, admin_status, status_enrolled_as_text},
    {"GET", "/api/ai/admin/organizations", Access::Bearer, organizations, organization_without_slug},
    {"POST", "/api/ai/admin/enrollment/start", Access::Bearer, start_enrollment, status_enrolled_as_text},
    {"POST", "/api/ai/admin/sync", Access::Open, sync, status_enrolled_as_text},
    {"DELETE", "/api/ai/admin/enrollment", Access::Open, disconnect, nullptr},
    {"GET", "/api/ai/agent-runs", Access::Open, list_runs, run_with_negative_steps},
    {"POST", "/api/ai/agent-runs/{}/stop", Access::Open, stop_run, run_without_id},
    {"GET", "/api/ai/journeys", Access::Open, journeys, journey_without_segments},
};

// "/api/ai/journeys" splits into "", "api", "ai" and "journeys". A trailing slash adds an empty
// last segment, so "/api/ai/journeys/" has five segments and fits no pattern.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
    out.push_back(path.substr(start, slash - start));
  out.push_back(path.substr(start));
  return out;
}

// The decoded braced parts when `path` fits `pattern`; a part that does not decode (or is empty)
// does not fit.
std::optional<std::vector<std::string>> fit(std::string_view pattern, std::string_view path) {
  // The segment counts must agree, so "{}" never spans a slash.
  const auto want = segments(pattern), have = segments(path);
  if (want.size() != have.size()) return std::nullopt;
  std::vector<std::string> params;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "{}") {
      // Literal segments compare exactly, case included, without percent-decoding.
      if (want[i] != have[i]) return std::nullopt;
      continue;
    }
    // A braced part is decoded once, and splitting happened before decoding: "open%20ai" becomes
    // "open ai", and "%2F" becomes a slash inside the parameter.
    auto part = percent_decode(have[i]);
    // An empty part, or one that does not decode, makes this pattern not fit, so such a request
    // ends in 404 or 405 rather than 400.
    if (!part || part->empty()) return std::nullopt;
    params.push_back(std::move(*part));
  }
  return params;
}

std::optional<Answer> refuse_bearer(const BridgeState& bridge, const Request& request) {
  const auto header = request.header("Authorization");
  // A missing header and a refused token give different messages, both with 401.
  if (!header) return Answer::fail(401, "UNAUTHORIZED", "Sign in to Tessary to manage this device's organization.");
  const std::string value = *header;
  // The scheme word is matched in any case and must be followed by a space and a non-empty rest,
  // so "Bearer " alone and "Basic x" are refused. Only the text after the first seven characters
  // goes to bearer_accepted.
  if (value.size() <= 7 || lower(value.substr(0, 7)) != "bearer " || !bridge.bearer_accepted(value.substr(7)))
    return Answer::fail(401, "UNAUTHORIZED", "The session's access token was not accepted.");
  return std::nullopt;
}

}  // namespace

RouteAnswer route_ai(BridgeState& bridge, const Request& request) {
  // Set once any pattern fits, whatever its method, so that 405 can be told apart from 404.
  bool path_known = false;
  for (const auto& route : kRoutes) {
    auto params = fit(route.pattern, request.path);
    if (!params) continue;
    path_known = true;
    if (route.method != request.method) continue;
    // The bearer check runs before the handler and before any body check, so an unauthenticated
    // request gets 401 even when its body is also invalid. The route's near-miss still comes with
    // the refusal.
    if (route.access == Access::Bearer)
      if (auto refused = refuse_bearer(bridge, request)) return {*refused, route.near_miss};
    Call call{bridge, request, std::move(*params)};
    // fit's parameters move into the Call, with one entry for each "{}" in the pattern.
    return {route.handler(call), route.near_miss};
  }
  // Neither the 405 nor the 404 answer carries a near-miss.
  if (path_known)
    return {Answer::fail(405, "METHOD_NOT_ALLOWED", request.method + " is not allowed on " + request.path + "."),
            nullptr};
  return {Answer::fail(404, "NOT_FOUND", "No route for " + request.method + " " + request.path + "."), nullptr};
}

std::string envelope(const Answer& answer) {
  // On failure, data is null whatever the Answer holds. error carries only the code and message;
  // the status goes on the status line.
  tessary::ordered_json out{{"success", answer.success}, {"data", answer.success ? answer.data : nullptr}};
  if (answer.success)
    out["error"] = nullptr;
  else
    out["error"] = tessary::ordered_json{{"code", answer.code}, {"message", answer.message}};
  return tessary::dump_json(out);
}

}  // namespace standin
