/*
 * Keeps the in-memory state behind a bridge's answers: run lists per port, provider settings,
 * operations limits, autonomy and an optional organization enrollment, all rendered as ordered
 * JSON with status codes such as 400, 404 and 409. Calls that change settings first compare a
 * caller's expected revision through stale(). On success they call changed(), which bumps the
 * revision and records the touched keys so entry() reports them with device scope and user
 * provenance. effective() is the central read and support_bundle() masks its output. Whenever
 * policy_active() holds, history.retentionDays is locked to the organization value in both
 * effective() and set_operations().
 */
#include "tools/standin_bridge/bridge_state.hpp"

#include <algorithm>
#include <cctype>

#include "tools/standin_bridge/output.hpp"

namespace standin {

namespace {

// Reported as contractVersion by effective() and by the support bundle.
constexpr std::int64_t kContractVersion = 1;
// Sent to clients alongside every runs() answer.
constexpr std::int64_t kRetentionLimit = 50;
// The account site's host: policies it signs read as the Tessary account's.
constexpr const char* kPolicyIssuer = "account.tessary.app";
// Shown as sourcePath by policy() whenever no organization policy is active.
constexpr const char* kLocalPolicyPath = "/etc/tessary/nimbra-policy.json";
// The id the organization gives this device.
constexpr const char* kDeviceId = "dev-7c1e40a2";
// The retention an active organization policy pins.
constexpr std::int64_t kPolicyRetentionDays = 90;

// Order matters: the constructor creates providers in this order, effective() and the support
// bundle list them in it, and it doubles as the allowedValues of provider.active.
const std::vector<std::string> kProviderIds = {
    "local", "openai-compatible", "openai", "anthropic", "openrouter", "azure", "gemini"};
// Both the allowedValues of agent.maxAutonomy and the only levels set_autonomy() accepts.
const std::vector<std::string> kAutonomyLevels = {"advisory", "read-only", "approved-writes"};

// Trimmed, lower case, without white space, "_" and "-": how run states compare.
std::string normalised_state(const std::string& state) {
  std::string out;
  for (const char c : state) {
    // Dropping separators lets different spellings compare equal: "Review_Required" becomes
    // "reviewrequired", and " Running " becomes "running".
    if (std::isspace(static_cast<unsigned char>(c)) || c == '_' || c == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Only running, paused and queued runs count as active. This decides what stop_run() and
// stop_all() may cancel and what the support bundle counts as active. For example,
// "Review_Required" and "success" are never stoppable.
bool stoppable(const std::string& state) {
  const std::string s = normalised_state(state);
  return s == "running" || s == "paused" || s == "queued";
}

// The endpoint as shown before a reveal: scheme and authority only.
std::string endpoint_authority(const std::string& endpoint) {
  const size_t start = endpoint.find("://");
  if (start == std::string::npos) return endpoint;
  const size_t end = endpoint.find_first_of("/?#", start + 3);
  return end == std::string::npos ? endpoint : endpoint.substr(0, end);
}

std::string endpoint_summary(const std::string& endpoint) {
  const std::string authority = endpoint_authority(endpoint);
  const size_t start = authority.find("://");
  return start == std::string::npos ? authority : authority.substr(start + 3);
}

// Shape of the allowedRange object that effective() attaches to each operations entry.
ordered_json range(std::int64_t minimum, std::int64_t maximum) {
  return ordered_json{{"minimum", minimum}, {"maximum", maximum}};
}

// One row per operations setting: its key, a pointer to the OperationsValues member and inclusive
// bounds. effective() and set_operations() both loop over this table. A new setting therefore
// needs only a row here and its member in OperationsValues.
struct OperationsField {
  const char* key;
  std::int64_t OperationsValues::*member;
  std::int64_t minimum, maximum;
};
// The bounds are inclusive: set_operations() rejects only values below minimum or above maximum.
// For example, maxConcurrentBackground accepts 0 through 4.
constexpr OperationsField kOperationsFields[] = {
    {"agent.run.maxSteps", &OperationsValues::max_steps, 1, 50},
    {"agent.run.maxWallClockSeconds", &OperationsValues::max_wall_clock_seconds, 30, 3600},
    {"agent.run.maxConcurrentBackground", &OperationsValues::max_concurrent_background, 0, 4},
    {"history.retentionDays", &OperationsValues::retention_days, 0, 365},
    {"history.maxThreads", &OperationsValues::max_threads, 0, 500},
};

}  // namespace

// Every provider starts unconfigured, with cloud locus and no credential, model or endpoint. Three
// are then preset. The dereferenced lookups cannot be null because each id comes from
// kProviderIds.
BridgeState::BridgeState() {
  for (const auto& id : kProviderIds) {
    Provider p;
    p.id = id;
    p.locus = "cloud";
    providers_.push_back(std::move(p));
  }
  auto& local = *find_provider("local");
  local.configured = true;
  local.model = "nimbra-small-q4";
  local.locus = "in-network";
  auto& own = *find_provider("openai-compatible");
  own.configured = true;
  own.model = "llama-3.1-70b-instruct";
  own.endpoint = "https://gpu-01.corp.example:8443/v1";
  own.locus = "in-network";
  auto& openai = *find_provider("openai");
  openai.configured = true;
  openai.credential = true;
  openai.model = "gpt-4.1-mini";
  // Marks these keys as user-set from the start, so entry() reports them with device scope and
  // launcher provenance rather than as defaults.
  user_set_ = {"provider.active",
               "provider.local.model",
               "provider.openai-compatible.model",
               "provider.openai-compatible.endpoint",
               "provider.openai.credential",
               "provider.openai.model"};
  // The organizations start_enrollment() can join and organizations() lists.
  organizations_ = {
      {"org-northwind", "Northwind Clinics", "northwind-clinics", "owner", true},
      {"org-harbor", "Harbor Health Research", "harbor-health", "member", false},
  };
}

// ---- sample runs and journeys ----

void BridgeState::add_port(std::uint16_t port, const std::optional<std::string>& product) {
  // Indexing creates the port's entry even when no product is given. The port then holds an empty
  // run list.
  auto& runs = runs_[port];
  if (!product) return;
  const std::string& p = *product;
  // The lambda captures runs and p by reference. Its parameters put pause before steps, while the
  // brace initialiser below follows the Run layout, so the two orders differ on purpose.
  auto run = [&](std::string id, std::string state, std::string started, std::optional<std::string> completed,
                 std::int64_t steps, bool metered, std::optional<std::string> pause, std::string title) {
    runs.push_back({std::move(id), p, std::move(state), std::move(started), std::move(completed), std::move(pause),
                    steps, metered, std::move(title)});
  };
  // Products other than these four add no runs.
  if (p == "kesta") {
    run("kst-run-0142", "running", "2026-05-04T09:12:31Z", {}, 3, false, {}, "Summarise intake packet");
    run("kst-run-0141", "success", "2026-05-03T15:02:11Z", "2026-05-03T15:09:40Z", 8, true, {}, "Intake summary");
    // This state normalises to "reviewrequired", so stop_run() answers 409 for it.
    run("kst-run-0139", "Review_Required", "2026-05-02T11:00:00+02:00", "2026-05-02T11:04:10+02:00", 5, false, {},
        "Referral letter draft");
  } else if (p == "ardel") {
    run("ard-run-0057", "paused", "2026-05-04T08:40:00Z", {}, 4, false, "Waiting for approval of the write plan",
        "Encounter coding");
    run("ard-run-0056", "failed", "2026-05-01T17:20:00Z", "2026-05-01T17:21:05Z", 2, true, {}, "Encounter coding");
  } else if (p == "sibbe") {
    run("sib-run-0023", "queued", "2026-05-04T09:30:00Z", {}, 0, false, {}, "Claim draft");
    run("sib-run-0022", "success", "2026-04-30T13:00:00Z", "2026-04-30T13:06:00Z", 6, true, {}, "Claim draft");
  } else if (p == "velmo") {
    run("vel-run-0310", "running", "2026-05-04T07:55:00Z", {}, 11, false, {}, "Visit notes");
    run("vel-run-0309", "cancelled", "2026-05-03T18:00:00Z", "2026-05-03T18:02:00Z", 1, false, {}, "Visit notes");
  }
}

// Absent optional fields are written as JSON null rather than left out, so every run object
// carries the same keys.
ordered_json BridgeState::render(const Run& r) {
  ordered_json out{{"runId", r.run_id}, {"product", r.product}, {"state", r.state}, {"startedAt", r.started_at}};
  out["completedAt"] = r.completed_at ? ordered_json(*r.completed_at) : ordered_json(nullptr);
  out["stepCount"] = r.step_count;
  out["terminalMetered"] = r.terminal_metered;
  out["pauseReason"] = r.pause_reason ? ordered_json(*r.pause_reason) : ordered_json(nullptr);
  out["title"] = r.title;
  return out;
}

// An unknown port yields an empty list, not an error.
Answer BridgeState::runs(std::uint16_t port) const {
  ordered_json list = ordered_json::array();
  if (auto it = runs_.find(port); it != runs_.end())
    for (const auto& r : it->second) list.push_back(render(r));
  return Answer::ok({{"runs", std::move(list)}, {"retentionLimit", kRetentionLimit}});
}

Answer BridgeState::stop_run(std::uint16_t port, const std::string& run_id) {
  // Only the given port's list is searched. A run id held under another port answers 404.
  auto it = runs_.find(port);
  if (it != runs_.end()) {
    for (auto& r : it->second) {
      if (r.run_id != run_id) continue;
      // A run that exists but has ended answers 409, which a client can tell apart from the 404
      // for a missing run.
      if (!stoppable(r.state)) return Answer::fail(409, "RUN_NOT_ACTIVE", "Run " + run_id + " has already ended.");
      r.state = "cancelled";
      // A cancelled run gets the current time as its completion, and any pause reason is cleared
      // so the rendered run no longer reads as paused.
      r.completed_at = utc_now_seconds();
      r.pause_reason.reset();
      log(Severity::Info, "run " + run_id + " cancelled");
      return Answer::ok(render(r));
    }
  }
  return Answer::fail(404, "RUN_NOT_FOUND", "No run " + run_id + " on this Bridge.");
}

Answer BridgeState::stop_all() {
  std::int64_t stopped = 0;
  // A single timestamp is taken once, so every run cancelled by one call shares the same
  // completedAt.
  const std::string now = utc_now_seconds();
  for (auto& [port, runs] : runs_) {
    for (auto& r : runs) {
      if (!stoppable(r.state)) continue;
      r.state = "cancelled";
      r.completed_at = now;
      r.pause_reason.reset();
      ++stopped;
    }
  }
  log(Severity::Info, "stop-all cancelled " + std::to_string(stopped) + " runs");
  // When nothing was active, stoppedRuns is 0 and the call still succeeds.
  return Answer::ok({{"stoppedRuns", stopped}});
}

// Both journeys are rebuilt on every call. The second has an empty summary and no category key.
ordered_json BridgeState::journeys() const {
  auto segment = [](const char* product, const char* id, const char* title) {
    return ordered_json{{"product", product}, {"playbookId", id}, {"playbookTitle", title}};
  };
  auto handoff = [](const char* from, const char* to, const char* kind, const char* link) {
    return ordered_json{{"fromProduct", from}, {"toProduct", to}, {"artifactKind", kind}, {"deeplinkTemplate", link}};
  };
  ordered_json intake{
      {"id", "journey-intake-to-claim"},
      {"journeyId", "intake-to-claim"},
      {"version", 2},
      {"title", "Intake to claim"},
      {"summary", "Summarise a patient intake in Kesta, code the encounter in Ardel, then draft the claim in Sibbe."},
      {"segments",
       {segment("kesta", "kesta.intake-summary", "Intake summary"),
        segment("ardel", "ardel.encounter-coding", "Encounter coding"),
        segment("sibbe", "sibbe.claim-draft", "Claim draft")}},
      {"handoffs",
       {handoff("kesta", "ardel", "intake summary", "tessary-ardel://import?artifact={artifactId}"),
        handoff("ardel", "sibbe", "coded encounter", "tessary-sibbe://journeys/intake-to-claim/claim-draft")}},
      {"category", "revenue-cycle"}};
  ordered_json letter{{"id", "journey-visit-to-referral"},
                      {"journeyId", "visit-to-referral"},
                      {"version", 1},
                      {"title", "Visit notes to referral letter"},
                      {"summary", ""},
                      {"segments",
                       {segment("velmo", "velmo.visit-notes", "Visit notes"),
                        segment("kesta", "kesta.referral-letter", "Referral letter")}},
                      {"handoffs", {handoff("velmo", "kesta", "visit note", "tessary-kesta://referrals/new")}}};
  return {{"journeys", {std::move(intake), std::move(letter)}}};
}

// ---- settings ----

BridgeState::Provider* BridgeState::find_provider(const std::string& id) {
  // Linear search by exact id. It returns a pointer into providers_, valid until that vector
  // reallocates.
  for (auto& p : providers_)
    if (p.id == id) return &p;
  return nullptr;
}

const BridgeState::Provider* BridgeState::find_provider(const std::string& id) const {
  // The const overload reuses the mutable lookup. The cast does no harm here because that lookup
  // writes nothing, and the result goes back as a const pointer.
  return const_cast<BridgeState*>(this)->find_provider(id);
}

bool BridgeState::bearer_accepted(const std::string& token) const {
  // With an access token set, only an exact match passes. Without one, any non-empty token is
  // accepted and an empty token never is.
  return access_token_ ? token == *access_token_ : !token.empty();
}

std::optional<Answer> BridgeState::stale(const std::string& expected) const {
  // The check is an exact string comparison with revision(). The failure names the current
  // revision so the client can reload before retrying.
  if (expected == revision()) return std::nullopt;
  return Answer::fail(409, "SETTINGS_REVISION_CONFLICT",
                      "The settings changed on this device since they were loaded (now " + revision() +
                          "). Reload them and try again.");
}

void BridgeState::changed(const std::vector<std::string>& keys) {
  // Every call bumps the revision, even with no keys; enrollment changes use this so that cached
  // revisions go stale. Keys are only ever added, so a setting once changed keeps reporting user
  // provenance.
  ++revision_;
  user_set_.insert(keys.begin(), keys.end());
  log(Severity::Info, "settings now at revision " + revision());
}

// An entry with the launcher as its writer; callers adjust what differs.
ordered_json BridgeState::entry(const std::string& key, const char* value_type, ordered_json value) const {
  // Scope and provenance depend only on user_set_. Every other field starts as a writable, public
  // launcher setting enforced by the bridge, and callers overwrite the parts that differ.
  const bool user = user_set_.contains(key);
  return ordered_json{
      {"key", key},
      {"valueType", value_type},
      {"value", std::move(value)},
      {"effectiveScope", user ? "device" : "default"},
      {"provenance", {{"kind", user ? "user" : "default"}, {"sourceReference", user ? "launcher" : "built-in"}}},
      {"authority", {{"writable", true}, {"writer", "launcher"}, {"persistence", "device"}}},
      {"redaction", {{"class", "public"}, {"masked", false}, {"revealAllowed", false}}},
      {"enforcement", {{"state", "enforced"}, {"owner", "bridge"}}}};
}

// Which keys appear depends on the provider id. "local" gets only model. "azure" gets credential,
// endpoint and deployment but no model. "openai-compatible" gets credential, model and endpoint. A
// capability key appears once probe() has set one.
ordered_json BridgeState::provider_entries(const Provider& p) const {
  const std::string prefix = "provider." + p.id + ".";
  auto text = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json out = ordered_json::array();
  const bool keyed = p.id != "local";
  const bool endpoint = p.id == "openai-compatible" || p.id == "azure";
  if (keyed) {
    // The credential value is never exposed: it reads "present" or null.
    auto e = entry(prefix + "credential", "secret-reference", p.credential ? ordered_json("present") : nullptr);
    e["redaction"] = {{"class", "secret"}, {"masked", true}, {"revealAllowed", false}};
    out.push_back(std::move(e));
  }
  if (p.id != "azure") out.push_back(entry(prefix + "model", "string", text(p.model)));
  if (endpoint) {
    ordered_json shown = nullptr;
    if (p.endpoint)
      shown = endpoint_authority(*p.endpoint) + (endpoint_authority(*p.endpoint) == *p.endpoint ? "" : "/…");
    auto e = entry(prefix + "endpoint", "url", std::move(shown));
    e["redaction"] = {{"class", "private-target"}, {"masked", true}, {"revealAllowed", true}};
    out.push_back(std::move(e));
  }
  if (p.id == "azure") out.push_back(entry(prefix + "deployment", "string", text(p.deployment)));
  if (p.capability) out.push_back(entry(prefix + "capability", "string", *p.capability));
  return out;
}

// Answers in three tiers. Without enrollment it returns standalone defaults. Once enrolled it
// reports managed mode with the device status. Only with an active policy does it also add the
// source path, issuer, revision and a verified signature.
ordered_json BridgeState::policy() const {
  ordered_json out{{"present", false},
                   {"invalid", false},
                   {"sourcePath", kLocalPolicyPath},
                   {"managementMode", "standalone"},
                   {"freshness", nullptr},
                   {"issuer", nullptr},
                   {"revision", nullptr},
                   {"deviceStatus", nullptr},
                   {"signature", nullptr},
                   {"managedAiAvailable", false},
                   {"error", nullptr}};
  if (!enrollment_) return out;
  out["managementMode"] = "managed";
  out["deviceStatus"] = enrollment_->device_status;
  if (!policy_active()) return out;
  const Organization* org = organization(enrollment_->tenant_id);
  out["present"] = true;
  // The path uses the organization's slug and falls back to the raw tenant id when that
  // organization is no longer listed.
  out["sourcePath"] = "~/.tessary/policy/" + (org ? org->slug : enrollment_->tenant_id) + ".json";
  out["freshness"] = "fresh";
  out["issuer"] = kPolicyIssuer;
  out["revision"] = enrollment_->policy_revision;
  out["signature"] = "verified";
  return out;
}

ordered_json BridgeState::effective() const {
  ordered_json settings = ordered_json::array();

  // Entries come out in a fixed order: active provider, per-provider keys, hosted inference,
  // autonomy, capability override, operations, then proxy.
  auto active = entry("provider.active", "enum", active_provider_);
  active["authority"]["allowedValues"] = kProviderIds;
  settings.push_back(std::move(active));
  for (const auto& p : providers_)
    for (auto& e : provider_entries(p)) settings.push_back(std::move(e));

  // Hosted inference is read-only here: only its model, workspace and authorization are the
  // launcher's to write, and the lane stays disabled.
  auto hosted = [&](const char* key, const char* type, ordered_json value, bool writable) {
    auto e = entry(key, type, std::move(value));
    // The comma operator sets writable and writer together, and only for locked keys.
    if (!writable) e["authority"]["writable"] = false, e["authority"]["writer"] = "tessary-hosted";
    settings.push_back(std::move(e));
  };
  hosted("hostedInference.environment", "string", "staging", false);
  hosted("hostedInference.activationState", "string", "disabled-by-policy", false);
  hosted("hostedInference.reason", "string", "Hosted inference is not enabled for this workspace.", false);
  hosted("hostedInference.enabled", "boolean", false, false);
  hosted("hostedInference.callReady", "boolean", false, false);
  hosted("hostedInference.provider", "string", "tessary-hosted", false);
  hosted("hostedInference.model", "string", "automatic", true);
  hosted("hostedInference.workspaceId", "string", "", true);
  hosted("hostedInference.workspaceAdminAuthorized", "boolean", false, true);

  auto autonomy = entry("agent.maxAutonomy", "enum", max_autonomy_);
  autonomy["authority"]["allowedValues"] = kAutonomyLevels;
  settings.push_back(std::move(autonomy));
  settings.push_back(entry("agent.capabilityOverride", "boolean", capability_override_));
  for (const auto& f : kOperationsFields) {
    // Reads the current value through the table's pointer-to-member, so effective() stays in step
    // with set_operations().
    auto e = entry(f.key, "integer", operations_.*f.member);
    e["authority"]["allowedRange"] = range(f.minimum, f.maximum);
    // Under an active policy the retention entry shows the policy's 90 days, whatever operations_
    // holds. It is locked to the organization, and its provenance names the policy revision, for
    // example "policy r3".
    if (policy_active() && std::string_view(f.key) == "history.retentionDays") {
      const Organization* org = organization(enrollment_->tenant_id);
      e["value"] = kPolicyRetentionDays;
      e["effectiveScope"] = "organization";
      e["provenance"] = {{"kind", "organization-policy"},
                         {"sourceReference", "policy r" + std::to_string(enrollment_->policy_revision)}};
      e["authority"]["writable"] = false;
      e["authority"]["writer"] = "organization";
      // If the enrolled tenant is missing from organizations_, the lock reason says "organization"
      // instead of a name.
      e["authority"]["lockReason"] = "Set by the " + (org ? org->name : std::string("organization")) + " policy.";
    }
    settings.push_back(std::move(e));
  }

  // The proxy entry is constant and cannot be revealed. Its provenance names the HTTPS_PROXY
  // variable, and its authority block is replaced wholesale so that writer and persistence reflect
  // the operating system.
  auto proxy = entry("network.egressProxy", "url", "http://••••:3128");
  proxy["effectiveScope"] = "environment";
  proxy["provenance"] = {{"kind", "environment"}, {"sourceReference", "HTTPS_PROXY"}};
  proxy["authority"] = {{"writable", false},
                        {"writer", "operating-system"},
                        {"persistence", "none"},
                        {"lockReason", "Set by the operating system's environment."}};
  proxy["redaction"] = {{"class", "private-target"}, {"masked", true}, {"revealAllowed", false}};
  settings.push_back(std::move(proxy));

  ordered_json providers = ordered_json::array();
  for (const auto& p : providers_) {
    ordered_json out{{"id", p.id},
                     {"active", p.id == active_provider_},
                     {"configured", p.configured},
                     {"isLocal", p.id == "local"},
                     {"locus", p.locus}};
    // The model is left out for "azure", which is addressed by deployment. The endpoint is
    // summarised to host and port.
    if (p.model && p.id != "azure") out["model"] = *p.model;
    if (p.endpoint) out["endpointSummary"] = endpoint_summary(*p.endpoint);
    if (p.deployment) out["deployment"] = *p.deployment;
    providers.push_back(std::move(out));
  }

  ordered_json actions = ordered_json::array(
      {{{"id", "managed-inference"},
        {"label", "Tessary-managed inference"},
        {"available", false},
        {"reason", "Tessary-managed inference is unavailable until hard quota and cost ceilings are enforced."}},
       {{"id", "support-bundle"}, {"label", "Export redacted support bundle"}, {"available", true}}});

  // resolvedAt is taken fresh on each call, so two reads at the same revision still differ in that
  // field.
  return ordered_json{{"contractVersion", kContractVersion},
                      {"revision", revision()},
                      {"resolvedAt", utc_now_seconds()},
                      {"settings", std::move(settings)},
                      {"providers", std::move(providers)},
                      {"actions", std::move(actions)},
                      {"policy", policy()}};
}

// Checks run in a fixed order: request-shape errors (400) first, then the revision conflict (409),
// then requirements checked against request and stored values together. A malformed request is
// therefore refused as 400 even when its revision is stale.
Answer BridgeState::configure_provider(const ProviderChange& c) {
  Provider* p = find_provider(c.provider);
  if (!p) return Answer::fail(400, "VALIDATION_ERROR", "Unknown provider '" + c.provider + "'.");
  const bool local = p->id == "local", azure = p->id == "azure", own = p->id == "openai-compatible";
  const bool endpoint_kind = own || azure;
  auto refuse = [&](const char* field) {
    return Answer::fail(400, "VALIDATION_ERROR",
                        std::string("'") + field + "' does not apply to provider " + p->id + ".");
  };
  if (local && c.api_key) return Answer::fail(400, "VALIDATION_ERROR", "The on-device provider takes no credential.");
  if (azure && c.model) return Answer::fail(400, "VALIDATION_ERROR", "Azure OpenAI takes a deployment, not a model.");
  if (!endpoint_kind && c.endpoint) return refuse("endpoint");
  if (!endpoint_kind && c.locus) return refuse("locus");
  if (!azure && c.deployment) return refuse("deployment");
  // Locus must accompany every change to "openai-compatible" or "azure", even one that only
  // updates the model.
  if (endpoint_kind && !c.locus)
    return Answer::fail(400, "VALIDATION_ERROR", "'locus' is required for provider " + p->id + ".");
  // An absent locus passes here. Only a present locus with another value is refused.
  if (c.locus && *c.locus != "cloud" && *c.locus != "in-network")
    return Answer::fail(400, "VALIDATION_ERROR", "'locus' must be \"cloud\" or \"in-network\".");
  // Only the scheme prefix is checked. The rest of the address is stored as given.
  if (c.endpoint && !(c.endpoint->starts_with("https://") || c.endpoint->starts_with("http://")))
    return Answer::fail(400, "VALIDATION_ERROR", "'endpoint' must be an http or https address.");
  if (c.expected_revision)
    if (auto conflict = stale(*c.expected_revision)) return *conflict;
  // A stored credential satisfies this check. For example, "openai" can be reconfigured with only
  // a new model because its credential flag was preset.
  if (!local && !own && !c.api_key && !p->credential)
    return Answer::fail(400, "CREDENTIAL_REQUIRED", "An API key is required for provider " + p->id + ".");
  if (endpoint_kind && !c.endpoint && !p->endpoint)
    return Answer::fail(400, "VALIDATION_ERROR", "An endpoint is required for provider " + p->id + ".");
  if (own && !c.model && !p->model)
    return Answer::fail(400, "VALIDATION_ERROR", "A model is required for provider " + p->id + ".");
  if (azure && !c.deployment && !p->deployment)
    return Answer::fail(400, "VALIDATION_ERROR", "A deployment is required for provider " + p->id + ".");

  const std::string prefix = "provider." + p->id + ".";
  // provider.active is always marked because a successful configure makes this provider the active
  // one. A locus change adds no key, since provider_entries() has no locus entry.
  std::vector<std::string> keys = {"provider.active"};
  if (c.model) p->model = *c.model, keys.push_back(prefix + "model");
  if (c.endpoint) p->endpoint = *c.endpoint, keys.push_back(prefix + "endpoint");
  if (c.deployment) p->deployment = *c.deployment, keys.push_back(prefix + "deployment");
  if (c.locus) p->locus = *c.locus;
  // Only the presence flag is recorded; the key value itself is not kept in this state.
  if (c.api_key) p->credential = true, keys.push_back(prefix + "credential");
  p->configured = true;
  active_provider_ = p->id;
  log(Severity::Info, "provider " + p->id + " configured" + (c.api_key ? " with a new credential" : ""));
  changed(keys);
  return Answer::ok({{"revision", revision()}, {"provider", p->id}});
}

// An unknown provider answers 404 before the revision is checked. A missing credential is checked
// only after a current revision.
Answer BridgeState::remove_credential(const std::string& id, const std::string& expected_revision) {
  Provider* p = find_provider(id);
  if (!p) return Answer::fail(404, "PROVIDER_NOT_FOUND", "No provider '" + id + "' on this Bridge.");
  if (auto conflict = stale(expected_revision)) return *conflict;
  if (!p->credential) return Answer::fail(404, "CREDENTIAL_NOT_FOUND", "No credential is stored for " + id + ".");
  p->credential = false;
  changed({"provider." + id + ".credential"});
  return Answer::ok({{"revision", revision()}});
}

// Read-only, so no revision is checked. The reply is built from stored state alone, with a fixed
// latencyMs of 38.
Answer BridgeState::test_connection(const std::string& id) const {
  const Provider* p = find_provider(id);
  if (!p) return Answer::fail(404, "PROVIDER_NOT_FOUND", "No provider '" + id + "' on this Bridge.");
  if (!p->configured) return Answer::fail(409, "PROVIDER_NOT_CONFIGURED", "Configure " + id + " before testing it.");
  // Mirrors configure_provider(): "local" and "openai-compatible" need no credential.
  if (id != "local" && id != "openai-compatible" && !p->credential)
    return Answer::fail(409, "CREDENTIAL_REQUIRED", "No credential is stored for " + id + ".");
  ordered_json data{{"provider", id}, {"reachable", true}, {"latencyMs", 38}};
  if (p->model) data["model"] = *p->model;
  return Answer::ok(std::move(data));
}

Answer BridgeState::probe(const std::string& id, const std::string& expected_revision) {
  Provider* p = find_provider(id);
  // Unlike the other lookups, an unknown provider here is a 400 validation error rather than a
  // 404.
  if (!p) return Answer::fail(400, "VALIDATION_ERROR", "Unknown provider '" + id + "'.");
  if (id != "openai-compatible" && id != "openrouter")
    return Answer::fail(400, "CAPABILITY_PROBE_UNSUPPORTED",
                        "Capability probes are offered for openai-compatible and openrouter only.");
  if (auto conflict = stale(expected_revision)) return *conflict;
  if (!p->configured) return Answer::fail(409, "PROVIDER_NOT_CONFIGURED", "Configure " + id + " before probing it.");
  // The capability stays set, and provider_entries() lists it from then on.
  p->capability = "agent-tools";
  changed({"provider." + id + ".capability"});
  return Answer::ok({{"provider", id}, {"capability", "agent-tools"}, {"revision", revision()}});
}

// Returns the endpoint unmasked and needs no revision. Providers without an endpoint answer 404.
Answer BridgeState::reveal_target(const std::string& id) const {
  const Provider* p = find_provider(id);
  if (!p) return Answer::fail(404, "PROVIDER_NOT_FOUND", "No provider '" + id + "' on this Bridge.");
  if (!p->endpoint) return Answer::fail(404, "TARGET_NOT_FOUND", "No private target is stored for " + id + ".");
  return Answer::ok({{"endpoint", *p->endpoint}});
}

Answer BridgeState::set_autonomy(const std::string& level, const std::string& expected_revision) {
  // The level must match one of kAutonomyLevels exactly; case or spacing differences are refused.
  // This is checked before the revision.
  if (std::find(kAutonomyLevels.begin(), kAutonomyLevels.end(), level) == kAutonomyLevels.end())
    return Answer::fail(400, "VALIDATION_ERROR", "'maxAutonomy' must be advisory, read-only or approved-writes.");
  if (auto conflict = stale(expected_revision)) return *conflict;
  max_autonomy_ = level;
  changed({"agent.maxAutonomy"});
  return Answer::ok({{"revision", revision()}});
}

Answer BridgeState::set_capability_override(bool enabled, const std::string& expected_revision) {
  if (auto conflict = stale(expected_revision)) return *conflict;
  capability_override_ = enabled;
  changed({"agent.capabilityOverride"});
  return Answer::ok({{"revision", revision()}});
}

Answer BridgeState::set_operations(const OperationsValues& values, const std::string& expected_revision) {
  for (const auto& f : kOperationsFields) {
    const std::int64_t v = values.*f.member;
    if (v < f.minimum || v > f.maximum)
      return Answer::fail(
          400, "VALUE_OUT_OF_RANGE",
          std::string(f.key) + " must be from " + std::to_string(f.minimum) + " to " + std::to_string(f.maximum) + ".");
  }
  if (auto conflict = stale(expected_revision)) return *conflict;
  // Under an active policy the request must carry exactly 90 retention days. Any other value is
  // refused with 403 rather than silently ignored.
  if (policy_active() && values.retention_days != kPolicyRetentionDays)
    return Answer::fail(403, "SETTING_LOCKED", "history.retentionDays is set by your organization's policy.");
  std::vector<std::string> keys;
  for (const auto& f : kOperationsFields) {
    // The locked retention value is neither copied nor marked user-set, so operations_ keeps the
    // device's own value for when the policy ends.
    if (policy_active() && std::string_view(f.key) == "history.retentionDays") continue;
    operations_.*f.member = values.*f.member;
    keys.push_back(f.key);
  }
  changed(keys);
  // Answers with the whole effective() document rather than only the new revision.
  return Answer::ok(effective());
}

Answer BridgeState::set_hosted_inference(const HostedChange& c) {
  // A stale revision answers 409 SETTINGS_REVISION_CONFLICT. Otherwise the call still fails with
  // 409 and changes nothing.
  if (auto conflict = stale(c.expected_revision)) return *conflict;
  return Answer::fail(409, "HOSTED_INFERENCE_DISABLED", "Hosted inference is not enabled for this workspace.");
}

Answer BridgeState::support_bundle() const {
  ordered_json settings = ordered_json::array();
  const ordered_json current = effective();
  for (const auto& e : current["settings"]) {
    // Masked entries (credentials, endpoints and the proxy) have non-null values replaced by
    // "[redacted]". A null stays null, so the bundle still shows what is unset.
    const bool hidden = e["redaction"]["masked"].get<bool>();
    settings.push_back({{"key", e["key"]},
                        {"value", hidden && !e["value"].is_null() ? ordered_json("[redacted]") : e["value"]},
                        {"effectiveScope", e["effectiveScope"]}});
  }
  ordered_json providers = ordered_json::array();
  for (const auto& p : providers_)
    providers.push_back({{"id", p.id},
                         {"active", p.id == active_provider_},
                         {"configured", p.configured},
                         {"credential", p.credential ? "present" : "absent"},
                         {"locus", p.locus}});
  std::int64_t total = 0, active = 0;
  for (const auto& [port, runs] : runs_)
    for (const auto& r : runs) ++total, active += stoppable(r.state) ? 1 : 0;
  return Answer::ok({{"format", "tessary-nimbra-support/1"},
                     {"generatedAt", utc_now_seconds()},
                     {"contractVersion", kContractVersion},
                     {"settingsRevision", revision()},
                     {"providers", std::move(providers)},
                     {"settings", std::move(settings)},
                     {"enrollment",
                      {{"enrolled", enrollment_.has_value()},
                       {"deviceStatus", enrollment_ ? ordered_json(enrollment_->device_status) : nullptr}}},
                     {"runs", {{"total", total}, {"active", active}}}});
}

// ---- organization ----

const BridgeState::Organization* BridgeState::organization(const std::string& id) const {
  // Linear search by exact id. The pointer stays valid while organizations_ is unchanged.
  for (const auto& o : organizations_)
    if (o.id == id) return &o;
  return nullptr;
}

ordered_json BridgeState::admin_status() const {
  ordered_json out{{"featureEnabled", true},
                   {"managementMode", enrollment_ ? "managed" : "standalone"},
                   {"enrolled", enrollment_.has_value()}};
  // Empty strings become null; a pending enrollment stores an empty last sync time, so it reads as
  // null.
  auto text = [](const std::string& v) { return v.empty() ? ordered_json(nullptr) : ordered_json(v); };
  const bool active = policy_active();
  out["tenantId"] = enrollment_ ? text(enrollment_->tenant_id) : nullptr;
  out["deviceId"] = enrollment_ ? text(enrollment_->device_id) : nullptr;
  out["deviceName"] = enrollment_ ? text(enrollment_->device_name) : nullptr;
  out["deviceStatus"] = enrollment_ ? text(enrollment_->device_status) : nullptr;
  out["keyProtection"] = enrollment_ ? ordered_json("os-keystore") : nullptr;
  // policyFreshness, refresh times and policyRevision are filled only while a policy is active.
  out["policyFreshness"] = active ? ordered_json("fresh") : nullptr;
  // The offsets are 3600 and 604800 seconds, one hour and seven days.
  out["refreshAfter"] = active ? ordered_json(utc_now_seconds(3600)) : nullptr;
  out["offlineGraceUntil"] = active ? ordered_json(utc_now_seconds(7 * 24 * 3600)) : nullptr;
  out["lastSyncedAt"] = enrollment_ ? text(enrollment_->last_synced_at) : nullptr;
  // The reason code separates three cases: not enrolled, enrolled but not approved, and active
  // with no reason.
  if (!enrollment_) {
    out["reasonCode"] = "NOT_ENROLLED";
    out["message"] = "This device is not enrolled in an organization.";
  } else if (!active) {
    out["reasonCode"] = "APPROVAL_PENDING";
    out["message"] = "A Nimbra administrator must approve this device.";
  } else {
    out["reasonCode"] = nullptr;
    out["message"] = nullptr;
  }
  out["policyRevision"] = active ? ordered_json(enrollment_->policy_revision) : nullptr;
  return out;
}

Answer BridgeState::organizations() const {
  ordered_json list = ordered_json::array();
  for (const auto& o : organizations_)
    list.push_back({{"id", o.id}, {"name", o.name}, {"slug", o.slug}, {"role", o.role}});
  return Answer::ok(std::move(list));
}

Answer BridgeState::start_enrollment(const std::string& tenant_id, const std::string& display_name) {
  const Organization* org = organization(tenant_id);
  // An unknown organization answers 404 before the already-enrolled check, which answers 409.
  if (!org) return Answer::fail(404, "ORGANIZATION_NOT_FOUND", "No organization '" + tenant_id + "' for this account.");
  if (enrollment_)
    return Answer::fail(409, "ALREADY_ENROLLED", "This device is already enrolled. Disconnect it first.");
  // The device id is the same constant on every enrollment. An organization that approves devices
  // gives status active, policy revision 3 and a sync time now. Otherwise the status is pending
  // with revision 0 and an empty sync time.
  enrollment_ = Enrollment{org->id,
                           kDeviceId,
                           display_name,
                           org->approves_devices ? "active" : "pending",
                           org->approves_devices ? 3 : 0,
                           org->approves_devices ? utc_now_seconds() : ""};
  log(Severity::Info, "enrolled in " + org->id + " as " + enrollment_->device_status);
  // The revision moves only when a policy became active, because only then does effective()
  // change: retention becomes locked.
  if (policy_active()) changed({});
  return Answer::ok(admin_status());
}

Answer BridgeState::sync() {
  if (!enrollment_) return Answer::fail(409, "NOT_ENROLLED", "This device is not enrolled in an organization.");
  // Enrollment alone is not enough: a pending device answers 409 and its sync time is untouched.
  if (!policy_active())
    return Answer::fail(409, "APPROVAL_PENDING",
                        "Policy refresh was deferred: an administrator has not approved this device yet.");
  // Only the sync time changes; the policy revision is not refreshed here.
  enrollment_->last_synced_at = utc_now_seconds();
  return Answer::ok(admin_status());
}

Answer BridgeState::disconnect() {
  if (!enrollment_) return Answer::fail(409, "NOT_ENROLLED", "This device is not enrolled in an organization.");
  // Read before the reset, because policy_active() can only be asked while the enrollment still
  // exists.
  const bool had_policy = policy_active();
  enrollment_.reset();
  log(Severity::Info, "enrollment removed");
  // The revision is bumped only when a policy was active. Retention then unlocks and reports
  // operations_ again.
  if (had_policy) changed({});
  return Answer::ok();
}

}  // namespace standin
