#pragma once
// Programs run as another local account, the way a stranger on the same machine runs them:
// setpriv to nobody and nogroup, without supplementary groups. Only root can do that; tests that
// need it skip otherwise.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/process.hpp"

namespace tessary::testing {

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

inline bool can_run_as_other_account() { return ::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0; }

// The uid of the other account.
inline std::optional<uid_t> other_account_uid() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

// Starts `program` with `options` as nobody. Descriptors given in `options` are ours, opened
// before the switch, so the program writes to files it could not open itself.
inline Result<platform::ChildProcess, platform::SpawnError> spawn_as_other_account(const std::filesystem::path& program,
                                                                                   platform::SpawnOptions options) {
  options.args.insert(options.args.begin(),
                      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program.string()});
  return platform::spawn_process(kSetpriv, options);
}

}  // namespace tessary::testing
