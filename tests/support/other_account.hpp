#pragma once
// Programs run as another local account, the way a stranger on the same machine runs them:
// setpriv to nobody and nogroup, without supplementary groups. Only root can do that; tests that
// need it skip otherwise.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

inline bool can_run_as_other_account() { return ::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0; }

// The uid of the other account.
inline std::optional<uid_t> other_account_uid() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

// A program as the other account can start it wherever the checkout lies: nobody cannot reach into
// a checkout in a folder only we may enter (a home folder of mode 0700, a clone under mktemp -d),
// so it runs a copy in a folder of its own that every account may enter, kept as long as this is.
class OtherAccountProgram {
 public:
  explicit OtherAccountProgram(const std::filesystem::path& program) : copy_(dir_.path() / program.filename()) {
    std::filesystem::copy_file(program, copy_);
    std::filesystem::permissions(copy_, std::filesystem::perms(0755));
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0711));
  }

  // Starts the copy with `options` as nobody. Descriptors given in `options` are ours, opened
  // before the switch, so the program writes to files it could not open itself.
  Result<platform::ChildProcess, platform::SpawnError> spawn(platform::SpawnOptions options) const {
    options.args.insert(options.args.begin(),
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", copy_.string()});
    return platform::spawn_process(kSetpriv, options);
  }

 private:
  TempDir dir_;
  std::filesystem::path copy_;
};

}  // namespace tessary::testing
