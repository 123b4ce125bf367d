#pragma once
// What a bridge holds: the device's AI settings with their revision, the stored credentials (only
// whether one is there), the organization enrollment, agent runs per port and the journey
// catalogue. One instance serves every port of the process, as one device's bridges share one
// settings store. Starts with sample data; only the server's thread touches it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/base/json.hpp"

namespace standin {

using tessary::ordered_json;

// A route's outcome; the server wraps it in the envelope {success, data, error}.
struct Answer {
  int status = 200;
  bool success = true;
  ordered_json data;  // null when there is none
  std::string code;
  std::string message;

  static Answer ok(ordered_json data = nullptr) { return {200, true, std::move(data), {}, {}}; }
  static Answer fail(int status, std::string code, std::string message) {
    return {status, false, nullptr, std::move(code), std::move(message)};
  }
};

// A provider change as the client sends it, already checked for kinds.
struct ProviderChange {
  std::string provider;
  std::optional<std::string> model, api_key, endpoint, locus, deployment;
  std::optional<std::string> expected_revision;  // absent: the client had no settings loaded
};

struct OperationsValues {
  std::int64_t max_steps = 5;
  std::int64_t max_wall_clock_seconds = 600;
  std::int64_t max_concurrent_background = 1;
  std::int64_t retention_days = 30;
  std::int64_t max_threads = 50;
};

struct HostedChange {
  std::string model, workspace_id;
  bool workspace_admin_authorized = false;
  std::string expected_revision;
};

class BridgeState {
 public:
  BridgeState();

  // A port this process serves; a product's port gets that product's sample runs.
  void add_port(std::uint16_t port, const std::optional<std::string>& product);

  // Admin calls take this bearer token only, when one is set; otherwise any.
  void require_access_token(std::string token) { access_token_ = std::move(token); }
  bool bearer_accepted(const std::string& token) const;

  // Settings.
  ordered_json effective() const;
  Answer configure_provider(const ProviderChange& change);
  Answer remove_credential(const std::string& provider, const std::string& expected_revision);
  Answer test_connection(const std::string& provider) const;
  Answer probe(const std::string& provider, const std::string& expected_revision);
  Answer reveal_target(const std::string& provider) const;
  Answer set_autonomy(const std::string& level, const std::string& expected_revision);
  Answer set_capability_override(bool enabled, const std::string& expected_revision);
  Answer set_operations(const OperationsValues& values, const std::string& expected_revision);
  Answer set_hosted_inference(const HostedChange& change);
  Answer support_bundle() const;

  // Organization.
  ordered_json admin_status() const;
  Answer organizations() const;
  Answer start_enrollment(const std::string& tenant_id, const std::string& display_name);
  Answer sync();
  Answer disconnect();

  // Runs and journeys.
  Answer runs(std::uint16_t port) const;
  Answer stop_run(std::uint16_t port, const std::string& run_id);
  Answer stop_all();
  ordered_json journeys() const;

 private:
  struct Provider {
    std::string id;
    bool configured = false;
    bool credential = false;
    std::optional<std::string> model, endpoint, deployment, capability;
    std::string locus;  // "cloud" or "in-network"
  };
  struct Run {
    std::string run_id, product, state, started_at;
    std::optional<std::string> completed_at, pause_reason;
    std::int64_t step_count = 0;
    bool terminal_metered = false;
    std::string title;
  };
  struct Organization {
    std::string id, name, slug, role;
    bool approves_devices;  // enrolled devices start active rather than pending
  };
  struct Enrollment {
    std::string tenant_id, device_id, device_name, device_status;
    std::int64_t policy_revision = 0;
    std::string last_synced_at;
  };

  std::string revision() const { return "r" + std::to_string(revision_); }
  // A stale or missing revision answers the conflict; nothing when the change may go ahead.
  std::optional<Answer> stale(const std::string& expected) const;
  void changed(const std::vector<std::string>& keys);
  Provider* find_provider(const std::string& id);
  const Provider* find_provider(const std::string& id) const;
  bool policy_active() const { return enrollment_ && enrollment_->device_status == "active"; }
  const Organization* organization(const std::string& id) const;
  ordered_json entry(const std::string& key, const char* value_type, ordered_json value) const;
  ordered_json provider_entries(const Provider& p) const;
  ordered_json policy() const;
  static ordered_json render(const Run& run);

  int revision_ = 1;
  std::vector<Provider> providers_;
  std::string active_provider_ = "local";
  std::string max_autonomy_ = "approved-writes";
  bool capability_override_ = false;
  OperationsValues operations_;
  std::set<std::string> user_set_;  // keys the user changed on this device
  std::vector<Organization> organizations_;
  std::optional<Enrollment> enrollment_;
  std::map<std::uint16_t, std::vector<Run>> runs_;
  std::optional<std::string> access_token_;
};

}  // namespace standin
