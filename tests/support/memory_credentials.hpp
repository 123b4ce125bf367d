#pragma once
// A credential store in memory, for core tests: the same contract as the desktop's store, with
// faults that the test switches on and off while other threads use it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace tessary::testing {

class MemoryCredentials final : public platform::CredentialStore {
 public:
  struct Faults {
    bool refuse_entry = false;
    bool refuse_write = false;
    bool unreachable_on_read = false;
    bool refuse_remove = false;
    // As a keyring whose unlock prompt was dismissed: its entry can be neither read nor removed.
    bool locked = false;
  };

  void set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
  }

  // Puts a secret in place as another program would, bypassing the faults.
  void seed(const platform::CredentialEntry& entry, std::string secret) {
    std::lock_guard lock(mutex_);
    secrets_[key(entry)] = std::move(secret);
  }
  // What the entry holds now, bypassing the faults.
  std::optional<std::string> peek(const platform::CredentialEntry& entry) const {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find(key(entry));
    return it == secrets_.end() ? std::nullopt : std::optional(it->second);
  }

  Result<platform::CredentialEntry> entry(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (faults_.refuse_entry) return err("the memory store refuses to name entries");
    if (service.empty() || user.empty()) return err("a credential entry needs a service and a user name");
    return platform::CredentialEntry{std::string(service), std::string(user)};
  }

  Status<> write(const platform::CredentialEntry& entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (faults_.refuse_write) return err("the memory store refuses writes");
    if (faults_.locked) return err("the memory store is locked");
    secrets_[key(entry)] = std::string(secret);
    return ok_unit;
  }

  Result<std::string, platform::CredentialError> read(const platform::CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    if (faults_.unreachable_on_read) return failure(Kind::Failed, "the memory store cannot be reached");
    if (faults_.locked) return failure(Kind::Locked, "the memory store is locked");
    const auto it = secrets_.find(key(entry));
    if (it == secrets_.end()) return failure(Kind::Missing, "no such entry");
    return it->second;
  }

  Status<platform::CredentialError> remove(const platform::CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    if (faults_.refuse_remove) return failure(Kind::Failed, "the memory store refuses removals");
    if (faults_.locked && secrets_.contains(key(entry))) return failure(Kind::Locked, "the memory store is locked");
    if (secrets_.erase(key(entry)) == 0) return failure(Kind::Missing, "no such entry");
    return ok_unit;
  }

 private:
  using Kind = platform::CredentialError::Kind;
  static Err<platform::CredentialError> failure(Kind kind, std::string text) {
    return Err{platform::CredentialError{kind, std::move(text)}};
  }
  static std::pair<std::string, std::string> key(const platform::CredentialEntry& e) { return {e.service, e.user}; }

  mutable std::mutex mutex_;
  Faults faults_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace tessary::testing
