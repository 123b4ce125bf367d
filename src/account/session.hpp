#pragma once
// The sign-in status and the signed-in session held in memory, their events, the order in which
// sign-ins, refreshes and sign-outs take effect, and sign-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/account/token_store.hpp"
#include "src/base/async_lock.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"
#include "src/channel/dispatcher.hpp"

namespace tessary {

struct Disconnected {};
struct Connecting {};
struct Connected {
  std::string email;
  std::string provider;
  std::int64_t expires_at = 0;
};
struct AuthError {
  std::string message;
};
using CloudAuthStatus = std::variant<Disconnected, Connecting, Connected, AuthError>;

struct SessionUser {
  std::string id;
  std::string email;
  bool email_verified = true;
  std::string created_at;
};

struct Session {
  std::string access_token;
  std::int64_t expires_at = 0;
  SessionUser user;
};

struct AuthState : Managed<CloudAuthStatus> {
  AuthState() : Managed(Disconnected{}) {}
};

struct SessionState : Managed<std::optional<Session>> {
  SessionState() : Managed(std::nullopt) {}
  void set(Session session) { replace(std::move(session)); }
  void clear() { replace(std::nullopt); }
};

// Time as the session sees it: injected so tests neither wait nor depend on the date.
struct SessionClock {
  std::function<std::int64_t()> now;                                  // whole Unix seconds, rounded down
  std::function<std::chrono::steady_clock::time_point()> steady_now;  // for ages of things
  std::function<Task<void>(std::chrono::seconds)> sleep;              // inside a task
  static SessionClock system();
};

// A callback may complete a relay sign-in for this long after start_relay.
inline constexpr std::chrono::minutes kRelayPendingLimit{10};

// Which of the sign-in paths, running on different threads, may still take effect. The commit
// lock is held only while the two states are written, never across the credential store, the
// network, an event or a main-thread wait.
class SignInState {
 public:
  explicit SignInState(SessionClock clock = SessionClock::system());
  const SessionClock& clock() const { return clock_; }

  // Sign-ins are numbered as they start. One takes effect unless a sign-in that started later,
  // or a sign-out, took effect first: the last sign-in to finish wins, and sign-out wins over
  // every sign-in still under way.
  std::uint64_t begin_sign_in();
  bool sign_in_current(std::uint64_t ticket);
  // Runs `writes` and takes effect when still current. Returns the generation it made, none
  // when it did not run.
  std::optional<std::uint64_t> commit_sign_in(std::uint64_t ticket, const std::function<void()>& writes);
  // A failed sign-in's writes, run while no newer sign-in or sign-out took effect; it takes no
  // effect itself.
  bool commit_sign_in_failure(std::uint64_t ticket, const std::function<void()>& writes);

  // Restores and refreshes work from the record of one moment: any sign-in or sign-out taking
  // effect meanwhile makes their result stale. Returns as commit_sign_in does.
  std::uint64_t generation();
  std::optional<std::uint64_t> commit_if_unchanged(std::uint64_t generation, const std::function<void()>& writes);
  // For a redraw after a commit: whether nothing took effect since `generation`. Asked on the
  // main thread just before the redraw, where every redraw runs in turn: a sign-out that takes
  // effect after the question redraws after the answer.
  std::function<bool()> unchanged_since(std::uint64_t generation);

  // What shows the sign-in status outside the page (the application wires one). Told on the
  // thread of the sign-in, refresh or sign-out that took effect, after its events, and waited
  // for; `still_wanted`, when given, comes from unchanged_since.
  using Follower = std::function<void(bool signed_in, const std::function<bool()>& still_wanted)>;
  void set_follower(Follower follower);
  void tell_follower(bool signed_in, const std::function<bool()>& still_wanted = nullptr);

  // Sign-out takes effect at once and withdraws the stored record: until a sign-in takes effect,
  // readers take the store for empty while `record_withdrawn` holds. Its last commit, once the
  // record is removed, says whether the store still holds it (its keyring stayed locked).
  void commit_sign_out(const std::function<void()>& writes, bool record_withdrawn = true);

  // One read of the stored record, and what had taken effect when it began.
  struct RecordRead {
    Result<OAuthTokens, TokenStoreError> record;
    std::uint64_t generation;  // as generation() answered
    std::uint64_t writes;      // as record_lock().changes() answered
  };
  // The stored record, read on the blocking pool. A read under way is joined rather than
  // repeated, so a locked keyring asks to be unlocked once however many wait for the record. A
  // withdrawn record reads as none without asking the store.
  Task<RecordRead> read_record(platform::CredentialStore* store);
  // Runs `writes` and answers true when no sign-in or sign-out took effect and no record writer
  // ran since `read` began; answers false otherwise.
  bool commit_if_current(const RecordRead& read, const std::function<void()>& writes);

  // The start-up restore that found the keyring locked waits for the next read that gets the
  // record. Deferred only while nothing took effect since `generation`; a sign-in or sign-out
  // drops it.
  void defer_restore(std::uint64_t generation);
  bool restore_deferred();
  // True, and consumed, when a restore waits.
  bool take_deferred_restore();

  // The relay sign-in started by start_relay that one callback may complete. A start whose
  // browser did not open puts back what was pending before it, unless a later start came.
  struct RelayMark {
    std::optional<std::chrono::steady_clock::time_point> before, mine;
  };
  RelayMark note_relay_started();
  void forget_relay(const RelayMark& mark);
  // True, and consumed, when one started at most kRelayPendingLimit ago.
  bool take_pending_relay();

  // Refreshes run one at a time, process-wide.
  AsyncLock& refresh_lock() { return refresh_lock_; }
  // Tasks that write or delete the stored record take turns from their last check to their
  // commit, so none overwrites a record that won after it checked. A task lock: no thread waits
  // on it, and sign-out (which never takes it) is ordered by the checks.
  AsyncLock& record_lock() { return record_lock_; }

  // A task waiting for the read under way.
  struct Reader {
    virtual ~Reader() = default;
    virtual void resume(const RecordRead& read) = 0;
  };

 private:
  SessionClock clock_;
  std::mutex mutex_;
  std::uint64_t next_ticket_ = 1;
  std::uint64_t effective_ticket_ = 0;  // of the last sign-in or sign-out that took effect
  std::uint64_t generation_ = 0;        // counts sign-ins and sign-outs that took effect
  bool withdrawn_ = false;
  bool restore_deferred_ = false;
  bool reading_ = false;  // a read of the record is under way, begun at these two:
  std::uint64_t read_generation_ = 0;
  std::uint64_t read_writes_ = 0;
  std::vector<std::unique_ptr<Reader>> readers_;
  Follower follower_;
  std::optional<std::chrono::steady_clock::time_point> relay_started_;
  AsyncLock refresh_lock_;
  AsyncLock record_lock_;
};

// The subject claim of a JSON Web Token, unverified; none when the token is not three parts,
// the middle part is not unpadded base64url with clean spare bits, or `sub` is not a string.
std::optional<std::string> jwt_subject(std::string_view token);
Session session_from_tokens(const OAuthTokens& tokens);
// The provider, or "relay" when there is none.
std::string default_provider(const std::optional<std::string>& provider);
// Connected as every signed-in path writes it: the record's e-mail or "", its provider by
// default_provider, its expiry.
Connected connected_status(const OAuthTokens& tokens);

ordered_json session_json(const Session& session);
ordered_json status_json(const CloudAuthStatus& status);

// The two events: the sign-in status after each change (status_json), and null after the session
// was set or cleared. Every caller ignores the result.
inline constexpr std::string_view kCloudAuthChangedEvent = "cloud-auth-changed";
inline constexpr std::string_view kSessionChangedEvent = "session-changed";
Status<> emit_cloud_auth_changed(App& app, const CloudAuthStatus& status);
Status<> emit_session_changed(App& app);

// The state writes of a signed-in path, SessionState first and AuthState second, for use inside
// a commit. Returns the status written, for the event.
Connected write_signed_in(App& app, const OAuthTokens& tokens);

// What get_session answers when the record's keyring stayed locked.
inline constexpr const char* kKeyringLocked =
    "Your keyring is locked, so your saved sign-in could not be read. Retry to unlock it.";

// Commands. Both are tasks: the credential store may wait for an unlock prompt.
Task<Outcome> get_session(App& app, NoArgs args);
Task<Outcome> sign_out(App& app, NoArgs args);

// Forgets the session everywhere. The states, the events and the follower change at once; then the
// stored record is removed, which blocks the calling thread while the store works (never call it
// on the main thread). Never fails.
void perform_sign_out(App& app, SessionState& session);
// A sign-out asked for on the main thread: perform_sign_out on the blocking pool. Returns at once.
void start_sign_out(App& app);

}  // namespace tessary
