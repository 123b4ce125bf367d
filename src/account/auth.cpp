#include "src/account/auth.hpp"

#include <limits>

#include "src/account/session.hpp"
#include "src/base/env.hpp"
#include "src/base/strict_json.hpp"
#include "src/net/http_client.hpp"

namespace tessary {

namespace {

constexpr const char* kConfigMissing = "Auth refresh configuration missing; sign in again";
constexpr const char* kSessionExpired = "Session expired \u2014 sign in again";

using Kind = RefreshError::Kind;

Err<RefreshError> refresh_error(Kind kind, std::string text) { return Err{RefreshError{kind, std::move(text)}}; }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The record's value when it has a non-empty one, else the first variable that is set.
std::optional<std::string> setting(const std::optional<std::string>& from_record,
                                   std::initializer_list<const char*> variables) {
  if (from_record && !from_record->empty()) return from_record;
  for (const char* name : variables)
    if (auto value = read_env_var(name)) return value;
  return std::nullopt;
}

// A header value libcurl would send as more than one line, or cut short.
bool header_value_ok(std::string_view value) {
  for (const char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

struct Answer {
  bool reached = false;  // a response head arrived
  int status = 0;
  std::string body;
  std::optional<std::string> body_error;  // the body broke off after the head
};

// The refresh call, blocking. The body of a refused answer is not read.
Result<Answer, HttpError> send_refresh(const std::string& base, const std::string& key,
                                       const std::string& refresh_token) {
  if (!header_value_ok(key)) return Err{HttpError{HttpErrorKind::Refused, "invalid apikey header value"}};
  auto client = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps});
  if (!client) return Err{HttpError{HttpErrorKind::Refused, std::move(client).error()}};
  const HttpRequest request{"POST",
                            base + "/auth/v1/token?grant_type=refresh_token",
                            {{"apikey", key}, {"content-type", "application/json"}},
                            dump_json(ordered_json{{"refresh_token", refresh_token}})};
  Answer answer;
  HttpSink sink{[&answer](const HttpResponseHead& head) {
                  answer.reached = true;
                  answer.status = head.status;
                  return head.status >= 200 && head.status <= 299;
                },
                [&answer](std::string_view chunk) -> Status<> {
                  answer.body.append(chunk);
                  return ok_unit;
                }};
  auto head = client->send(request, sink);
  if (!head && !answer.reached) return Err{std::move(head).error()};
  if (!head) answer.body_error = std::move(head).error().text;
  return answer;
}

struct NewPair {
  std::string access_token;
  std::string refresh_token;
  std::int64_t lifetime = kDefaultTokenLifetime;
};

// The answer's tokens and lifetime. A member given twice counts as missing: which one the
// service meant is unknown.
Result<NewPair, RefreshError> read_answer(const std::string& body) {
  auto doc = parse_strict_json(body);
  if (!doc) return refresh_error(Kind::Refused, "Failed to parse refresh response: " + doc.error());
  auto object = StrictObject::of(*doc, doc->value, "");
  if (!object) return refresh_error(Kind::Refused, "No access_token in refresh response");
  NewPair pair;
  auto access = object->text("access_token");
  if (!access) return refresh_error(Kind::Refused, "No access_token in refresh response");
  auto refresh = object->text("refresh_token");
  if (!refresh) return refresh_error(Kind::Refused, "No refresh_token in refresh response");
  pair.access_token = std::move(*access);
  pair.refresh_token = std::move(*refresh);
  if (auto lifetime = object->int64("expires_in")) pair.lifetime = *lifetime;
  return pair;
}

// The stored record, blocking; none when there is none or it cannot be read.
std::optional<OAuthTokens> stored_record(platform::CredentialStore* store) {
  auto loaded = load_tokens(store);
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

Task<std::optional<OAuthTokens>> load_stored(platform::CredentialStore* store) {
  auto read = [store] { return stored_record(store); };
  co_return co_await run_blocking(std::move(read));
}

bool holds_refresh_token(const std::optional<OAuthTokens>& record, const std::string& refresh_token) {
  return record && record->refresh_token == refresh_token;
}

}  // namespace

Task<Result<OAuthTokens, RefreshError>> refresh_tokens(App& app, OAuthTokens tokens) {
  auto& sign_in = app.state<SignInState>();
  platform::CredentialStore* store = app.services().credentials;
  // One at a time: a second refresh from the same record would send a token already used.
  const auto held = co_await sign_in.refresh_lock().acquire();
  const std::uint64_t generation = sign_in.generation();
  if (!holds_refresh_token(co_await load_stored(store), tokens.refresh_token))
    co_return refresh_error(Kind::Superseded, "The stored sign-in changed during the refresh");

  const auto base = setting(tokens.supabase_url, {"NEXT_PUBLIC_SUPABASE_URL"});
  if (!base) co_return refresh_error(Kind::Unreachable, kConfigMissing);
  const auto key = setting(tokens.supabase_publishable_key,
                           {"NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", "NEXT_PUBLIC_SUPABASE_ANON_KEY"});
  if (!key) co_return refresh_error(Kind::Unreachable, kConfigMissing);

  auto send = [&base, &key, &tokens] { return send_refresh(*base, *key, tokens.refresh_token); };
  auto answer = co_await run_blocking(std::move(send));
  if (!answer) co_return refresh_error(Kind::Unreachable, "Refresh request failed: " + answer.error().text);
  if (answer->status < 200 || answer->status > 299) {
    // "Try again later" (a time-out, too many requests, a server or gateway fault) says nothing
    // against the refresh token: the record must not be lost to a passing outage.
    const int status = answer->status;
    const bool later = status == 408 || status == 429 || status >= 500;
    co_return refresh_error(
        later ? Kind::Unreachable : Kind::Refused,
        "Refresh returned status " + std::to_string(status) + " " + std::string(reason_phrase(status)));
  }
  if (answer->body_error)
    co_return refresh_error(Kind::Unreachable, "Failed to parse refresh response: " + *answer->body_error);
  auto pair = read_answer(answer->body);
  if (!pair) co_return Err{std::move(pair).error()};

  OAuthTokens fresh{std::move(pair->access_token),
                    std::move(pair->refresh_token),
                    saturating_add(sign_in.clock().now(), pair->lifetime),
                    tokens.user_email,
                    tokens.provider,
                    base,
                    key};
  // A sign-in or sign-out during the call owns the store now.
  const auto writing = co_await sign_in.record_lock().acquire();
  if (sign_in.generation() != generation || !holds_refresh_token(co_await load_stored(store), tokens.refresh_token))
    co_return refresh_error(Kind::Superseded, "The stored sign-in changed during the refresh");
  auto write = [store, &fresh] { return store_tokens(store, fresh); };
  if (auto stored = co_await run_blocking(std::move(write)); !stored)
    co_return refresh_error(Kind::NotStored, "Failed to store refreshed tokens: " + stored.error().text());
  // A sign-out that took effect while storing deleted the record before this one arrived, or
  // is about to: take ours back so it does not outlive the sign-out.
  if (sign_in.generation() != generation) {
    auto take_back = [store, &fresh] {
      if (holds_refresh_token(stored_record(store), fresh.refresh_token)) (void)delete_tokens(store);
      return true;
    };
    co_await run_blocking(std::move(take_back));
    co_return refresh_error(Kind::Superseded, "The stored sign-in changed during the refresh");
  }
  co_return fresh;
}

namespace {

// The signed-in writes from `tokens` unless something took effect since `generation`, then
// `cloud-auth-changed` and, when asked, `session-changed`. The commit's generation, or none.
std::optional<std::uint64_t> announce_signed_in(App& app, std::uint64_t generation, const OAuthTokens& tokens,
                                                bool session_changed) {
  std::optional<Connected> status;
  const auto committed =
      app.state<SignInState>().commit_if_unchanged(generation, [&] { status = write_signed_in(app, tokens); });
  if (!committed) return std::nullopt;
  (void)emit_cloud_auth_changed(app, *status);
  if (session_changed) (void)emit_session_changed(app);
  return committed;
}

}  // namespace

Task<void> restore_session(App& app) {
  auto& sign_in = app.state<SignInState>();
  platform::CredentialStore* store = app.services().credentials;
  const auto read = co_await sign_in.read_record(store);
  const std::uint64_t generation = read.generation;
  if (!read.record) {
    // The record is still there: the first read that gets it (the page's, once the keyring is
    // unlocked) restores it.
    if (read.record.error().kind == TokenStoreError::Kind::Locked) sign_in.defer_restore(generation);
    co_return;
  }
  const OAuthTokens& record = *read.record;

  if (sign_in.clock().now() < record.expires_at) {
    if (const auto committed = announce_signed_in(app, generation, record, false))
      sign_in.tell_follower(true, sign_in.unchanged_since(*committed));
    co_return;
  }

  auto refreshed = co_await refresh_tokens(app, record);
  if (refreshed) {
    if (const auto committed = announce_signed_in(app, generation, *refreshed, true))
      sign_in.tell_follower(true, sign_in.unchanged_since(*committed));
    co_return;
  }
  // Only an answer from the service condemns the record; without one the loop tries again.
  if (refreshed.error().kind != Kind::Refused) co_return;
  // Under both locks no refresh or sign-in can store a newer record between the check and the
  // delete.
  const auto held = co_await sign_in.refresh_lock().acquire();
  const auto writing = co_await sign_in.record_lock().acquire();
  auto remove = [store, &record] {
    if (stored_record(store) == record) (void)delete_tokens(store);
    return true;
  };
  co_await run_blocking(std::move(remove));
}

Task<void> refresh_pass(App& app) {
  auto& sign_in = app.state<SignInState>();
  // A record whose keyring stayed locked is not asked for again every minute: the user said no.
  if (sign_in.restore_deferred()) co_return;
  const auto read = co_await sign_in.read_record(app.services().credentials);
  const std::uint64_t generation = read.generation;
  if (!read.record) co_return;
  const OAuthTokens& record = *read.record;
  const std::int64_t remaining = saturating_sub(record.expires_at, sign_in.clock().now());
  if (remaining > kRefreshThreshold) co_return;

  auto refreshed = co_await refresh_tokens(app, record);
  if (refreshed) {
    (void)announce_signed_in(app, generation, *refreshed, true);
    co_return;
  }
  if (remaining > 0 || refreshed.error().kind == Kind::Superseded) co_return;
  const CloudAuthStatus expired = AuthError{kSessionExpired};
  const auto committed = sign_in.commit_if_unchanged(generation, [&] {
    app.state<SessionState>().clear();
    app.state<AuthState>().replace(expired);
  });
  if (!committed) co_return;
  (void)emit_cloud_auth_changed(app, expired);
  (void)emit_session_changed(app);
  sign_in.tell_follower(false, sign_in.unchanged_since(*committed));
}

Task<void> token_refresh_loop(App& app) {
  const SessionClock& clock = app.state<SignInState>().clock();
  for (;;) {
    co_await clock.sleep(kRefreshLoopPeriod);
    co_await refresh_pass(app);
  }
}

}  // namespace tessary
