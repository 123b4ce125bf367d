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

// Why a read or a removal failed. A locked entry is one whose keyring stayed locked: its unlock
// prompt was dismissed or could not be shown.
struct CredentialError {
  enum class Kind { Missing, Locked, Failed };
  Kind kind;
  std::string text;
};

// Every call blocks its thread while the store works, also for as long as an unlock prompt stays
// open; any thread but the main thread may call, also at once. Failure texts describe the
// store's trouble and never carry a secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Names an entry without touching the store.
  virtual Result<CredentialEntry> entry(std::string_view service, std::string_view user) = 0;
  // Replaces the entry's secret, creating the entry when it does not exist.
  virtual Status<> write(const CredentialEntry& entry, std::string_view secret) = 0;
  // The secret; Missing when there is no entry, Locked, Failed when the store cannot be reached
  // or the secret is not valid text.
  virtual Result<std::string, CredentialError> read(const CredentialEntry& entry) = 0;
  // Missing when there is no entry, Locked, Failed when the store refuses.
  virtual Status<CredentialError> remove(const CredentialEntry& entry) = 0;
};

}  // namespace tessary::platform
