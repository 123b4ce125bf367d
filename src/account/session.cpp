#include "src/account/session.hpp"

#include <array>

#include "src/account/auth.hpp"

namespace tessary {

SessionClock SessionClock::system() {
  return {
      [] {
        // Whole seconds, rounded down also before 1970.
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::floor<std::chrono::seconds>(since).count();
      },
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::seconds d) { return async_sleep(d); },
  };
}

SignInState::SignInState(SessionClock clock) : clock_(std::move(clock)) {}

std::uint64_t SignInState::begin_sign_in() {
  std::lock_guard lock(mutex_);
  return next_ticket_++;
}

bool SignInState::sign_in_current(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  return ticket > effective_ticket_;
}

std::optional<std::uint64_t> SignInState::commit_sign_in(std::uint64_t ticket, const std::function<void()>& writes) {
  std::lock_guard lock(mutex_);
  if (ticket <= effective_ticket_) return std::nullopt;
  effective_ticket_ = ticket;
  ++generation_;
  withdrawn_ = false;
  restore_deferred_ = false;
  writes();
  return generation_;
}

bool SignInState::commit_sign_in_failure(std::uint64_t ticket, const std::function<void()>& writes) {
  std::lock_guard lock(mutex_);
  if (ticket <= effective_ticket_) return false;
  writes();
  return true;
}

std::uint64_t SignInState::generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<std::uint64_t> SignInState::commit_if_unchanged(std::uint64_t generation,
                                                              const std::function<void()>& writes) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return std::nullopt;
  writes();
  return generation_;
}

std::function<bool()> SignInState::unchanged_since(std::uint64_t generation) {
  return [this, generation] {
    std::lock_guard lock(mutex_);
    return generation == generation_;
  };
}

void SignInState::set_follower(Follower follower) {
  std::lock_guard lock(mutex_);
  follower_ = std::move(follower);
}

void SignInState::tell_follower(bool signed_in, const std::function<bool()>& still_wanted) {
  Follower follower;
  {
    std::lock_guard lock(mutex_);
    follower = follower_;
  }
  if (follower) follower(signed_in, still_wanted);
}

void SignInState::commit_sign_out(const std::function<void()>& writes, bool record_withdrawn) {
  std::lock_guard lock(mutex_);
  effective_ticket_ = next_ticket_++;
  ++generation_;
  withdrawn_ = record_withdrawn;
  restore_deferred_ = false;
  writes();
}

namespace {

using RecordRead = SignInState::RecordRead;

// Resumes a waiting task on its own executor with the read's result.
template <class Handler>
void answer(Handler handler, const asio::any_io_executor& executor, std::optional<RecordRead> read) {
  asio::post(executor,
             [handler = std::move(handler), read = std::move(read)]() mutable { std::move(handler)(std::move(read)); });
}

template <class Handler>
struct ReaderFor final : SignInState::Reader {
  ReaderFor(Handler h, asio::any_io_executor e) : handler(std::move(h)), executor(std::move(e)) {}
  void resume(const RecordRead& read) override { answer(std::move(handler), executor, read); }
  Handler handler;
  asio::any_io_executor executor;
};

}  // namespace

Task<RecordRead> SignInState::read_record(platform::CredentialStore* store) {
  const auto executor = co_await asio::this_coro::executor;
  // Answers the read when there is nothing to read or another task reads; none when this task
  // is to read.
  auto settled = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<RecordRead>)>(
      [this, &executor](auto handler) {
        std::unique_lock lock(mutex_);
        if (withdrawn_) {
          RecordRead none{Err{TokenStoreError{TokenStoreError::Kind::NotFound, {}}}, generation_,
                          record_lock_.changes()};
          lock.unlock();
          answer(std::move(handler), executor, std::move(none));
        } else if (reading_) {
          readers_.push_back(std::make_unique<ReaderFor<decltype(handler)>>(std::move(handler), executor));
        } else {
          reading_ = true;
          read_generation_ = generation_;
          read_writes_ = record_lock_.changes();
          lock.unlock();
          answer(std::move(handler), executor, std::nullopt);
        }
      },
      asio::use_awaitable);
  if (settled) co_return std::move(*settled);

  auto load = [store] { return load_tokens(store); };
  auto record = co_await run_blocking(std::move(load));
  std::vector<std::unique_ptr<Reader>> readers;
  std::optional<RecordRead> read;
  {
    std::lock_guard lock(mutex_);
    read.emplace(RecordRead{std::move(record), read_generation_, read_writes_});
    reading_ = false;
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader->resume(*read);
  co_return std::move(*read);
}

bool SignInState::commit_if_current(const RecordRead& read, const std::function<void()>& writes) {
  std::lock_guard lock(mutex_);
  // Odd while a writer held the lock: the read may have met its record half way.
  if (read.generation != generation_ || read.writes % 2 != 0 || record_lock_.changes() != read.writes) return false;
  writes();
  return true;
}

void SignInState::defer_restore(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) restore_deferred_ = true;
}

bool SignInState::restore_deferred() {
  std::lock_guard lock(mutex_);
  return restore_deferred_;
}

bool SignInState::take_deferred_restore() {
  std::lock_guard lock(mutex_);
  return std::exchange(restore_deferred_, false);
}

SignInState::RelayMark SignInState::note_relay_started() {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  return {std::exchange(relay_started_, now), now};
}

void SignInState::forget_relay(const RelayMark& mark) {
  std::lock_guard lock(mutex_);
  if (relay_started_ == mark.mine) relay_started_ = mark.before;
}

bool SignInState::take_pending_relay() {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  const auto started = std::exchange(relay_started_, std::nullopt);
  return started && now >= *started && now - *started <= kRelayPendingLimit;
}

namespace {

// RFC 4648 section 5 without padding; none on any other character, a lone last character or
// spare bits that are not zero.
std::optional<std::string> base64url_decode(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 26; ++i) v['A' + i] = i, v['a' + i] = 26 + i;
    for (int i = 0; i < 10; ++i) v['0' + i] = 52 + i;
    v['-'] = 62;
    v['_'] = 63;
    return v;
  }();
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> jwt_subject(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  // The reader takes a NUL byte for the end of the input; JSON text never holds one.
  if (!payload || payload->find('\0') != std::string::npos) return std::nullopt;
  // A later duplicate of `sub` wins, as the default reader keeps the last one.
  const json claims = json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  const auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

Session session_from_tokens(const OAuthTokens& tokens) {
  return {tokens.access_token, tokens.expires_at,
          SessionUser{jwt_subject(tokens.access_token).value_or(""), tokens.user_email.value_or(""), true, ""}};
}

std::string default_provider(const std::optional<std::string>& provider) { return provider.value_or("relay"); }

Connected connected_status(const OAuthTokens& tokens) {
  return {tokens.user_email.value_or(""), default_provider(tokens.provider), tokens.expires_at};
}

ordered_json session_json(const Session& session) {
  return ordered_json{{"access_token", session.access_token},
                      {"expires_at", session.expires_at},
                      {"user", ordered_json{{"id", session.user.id},
                                            {"email", session.user.email},
                                            {"email_verified", session.user.email_verified},
                                            {"created_at", session.user.created_at}}}};
}

ordered_json status_json(const CloudAuthStatus& status) {
  struct Form {
    ordered_json operator()(const Disconnected&) const { return {{"type", "Disconnected"}}; }
    ordered_json operator()(const Connecting&) const { return {{"type", "Connecting"}}; }
    ordered_json operator()(const Connected& c) const {
      return {{"type", "Connected"}, {"email", c.email}, {"provider", c.provider}, {"expires_at", c.expires_at}};
    }
    ordered_json operator()(const AuthError& e) const { return {{"type", "Error"}, {"message", e.message}}; }
  };
  return std::visit(Form{}, status);
}

Status<> emit_cloud_auth_changed(App& app, const CloudAuthStatus& status) {
  return app.emit_event(kCloudAuthChangedEvent, status_json(status));
}

Status<> emit_session_changed(App& app) { return app.emit_event(kSessionChangedEvent, nullptr); }

Connected write_signed_in(App& app, const OAuthTokens& tokens) {
  app.state<SessionState>().set(session_from_tokens(tokens));
  Connected status = connected_status(tokens);
  app.state<AuthState>().replace(status);
  return status;
}

Task<Outcome> get_session(App& app, NoArgs) {
  auto& sessions = app.state<SessionState>();
  auto& sign_in = app.state<SignInState>();
  const auto& clock = sign_in.clock();
  if (auto cached = sessions.get(); cached && clock.now() < cached->expires_at) co_return session_json(*cached);
  const auto read = co_await sign_in.read_record(app.services().credentials);
  std::optional<Session> session;
  if (read.record && clock.now() < read.record->expires_at) session = session_from_tokens(*read.record);
  // A record written by a sign-in or refresh that has not taken effect yet may still be taken
  // back (it lost to a sign-out), and a sign-out during the read withdrew what it found: only a
  // record no writer touched during the read is used. Whoever took effect sends an event, and
  // the page asks again.
  const bool current = sign_in.commit_if_current(read, [&] {
    if (session)
      sessions.set(*session);
    else
      sessions.clear();
  });
  if (!current) co_return nullptr;
  // The keyring is unlocked now: what the start-up restore could not do happens now.
  if (read.record && sign_in.take_deferred_restore()) spawn_task(restore_session(app));
  if (!read.record && read.record.error().kind == TokenStoreError::Kind::Locked) co_return err(kKeyringLocked);
  if (!session) co_return nullptr;
  co_return session_json(*session);
}

namespace {

Task<void> sign_out_on_blocking_pool(App& app) {
  auto forget = [&app] {
    perform_sign_out(app, app.state<SessionState>());
    return true;
  };
  (void)co_await run_blocking(std::move(forget));
}

}  // namespace

Task<Outcome> sign_out(App& app, NoArgs) {
  co_await sign_out_on_blocking_pool(app);
  co_return nullptr;
}

void perform_sign_out(App& app, SessionState& session) {
  auto& sign_in = app.state<SignInState>();
  auto& status = app.state<AuthState>();
  const auto forget = [&] {
    session.clear();
    status.replace(Disconnected{});
  };
  // Sign-out takes effect, and withdraws the stored record, before the record goes: the page and
  // its follower need not wait for the store (a locked keyring waits for its unlock prompt), a read
  // under way or begun meanwhile finds no session, and a sign-in or refresh finishing meanwhile
  // neither writes the states nor keeps a record it stores (see the sign-in paths). It takes
  // effect again once the record is gone: one that began while the old record was still there
  // loses too. A record its keyring kept stays withdrawn.
  sign_in.commit_sign_out(forget);
  (void)emit_cloud_auth_changed(app, Disconnected{});
  (void)emit_session_changed(app);
  sign_in.tell_follower(false);
  const auto removed = delete_tokens(app.services().credentials);
  sign_in.commit_sign_out(forget, !removed && removed.error().kind == TokenStoreError::Kind::Locked);
}

void start_sign_out(App& app) { spawn_task(sign_out_on_blocking_pool(app)); }

}  // namespace tessary
