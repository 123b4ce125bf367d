#pragma once
// The desktop's credential store: one secret text per entry, written, read and removed whole.
#include <string>
#include <string_view>

#include "src/base/result.hpp"

namespace tessary::platform {

struct CredentialEntry {
  std::string service;
  std::string user;
  friend bool operator==(const CredentialEntry&, const CredentialEntry&) = default;
};

// Every call blocks its thread while the store works; any thread may call, also at once.
// Failure texts describe the store's trouble and never carry a secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Names an entry without touching the store.
  virtual Result<CredentialEntry> entry(std::string_view service, std::string_view user) = 0;
  // Replaces the entry's secret, creating the entry when it does not exist.
  virtual Status<> write(const CredentialEntry& entry, std::string_view secret) = 0;
  // The secret; a failure when there is no entry, the store cannot be reached or the secret is
  // not valid text.
  virtual Result<std::string> read(const CredentialEntry& entry) = 0;
  // A failure when there is no entry or the store refuses.
  virtual Status<> remove(const CredentialEntry& entry) = 0;
};

}  // namespace tessary::platform
