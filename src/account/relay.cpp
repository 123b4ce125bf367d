/*
 * Browser sign-in through the account site's relay. start_relay marks a relay sign-in as pending
 * and opens the start page. The tessary callback reaches handle_deep_link, which claims that
 * pending mark once and spawns deep_link_sign_in; the complete_relay command takes the same path
 * without the mark. Both take a ticket from SignInState and call sign_in_with_relay_token, which
 * redeems the token over HTTP on the blocking pool, stores the pair under the record lock, and
 * commits the session and status only while the ticket is still newer than any sign-out or sign-in
 * that took effect.
 */
#include "src/account/relay.hpp"

#include "build_settings.hpp"
#include "src/account/session.hpp"
#include "src/base/env.hpp"
#include "src/base/strict_json.hpp"
#include "src/net/http_client.hpp"
#include "src/net/url.hpp"

namespace tessary {

namespace {

constexpr std::string_view kScheme = "tessary";
// The failure text used whenever this sign-in's ticket has lost.
constexpr const char* kSuperseded = "sign-in superseded by a sign-out or a newer sign-in";

// Moves the failure text out of a Result already known to have failed, so a reader can return it
// as its own failure whatever its value type.
template <class T>
Err<std::string> error_of(Result<T>& r) {
  return err(std::move(r).error());
}

Result<RelayUser> read_user(const StrictObject& object) {
  RelayUser user;
  auto id = object.text("id");
  if (!id) return error_of(id);
  auto email = object.text("email");
  if (!email) return error_of(email);
  user.id = std::move(*id);
  user.email = std::move(*email);
  // Optional, but null is no answer of its type.
  auto verified = object.find("email_verified");
  if (!verified) return error_of(verified);
  // find gives a null pointer when the key is absent, which keeps the default false.
  if (*verified != nullptr) {
    auto flag = object.boolean("email_verified");
    if (!flag) return error_of(flag);
    user.email_verified = *flag;
  }
  // A missing created_at becomes the empty string.
  auto created = object.optional_text("created_at", false);
  if (!created) return error_of(created);
  user.created_at = created->value_or("");
  return user;
}

// Every member is required; the first one that is missing or of the wrong type fails the whole
// value, and the nested user is read strictly as well.
Result<RelayRedeemValue> read_value(const StrictObject& object) {
  RelayRedeemValue value;
  auto access = object.text("access_token");
  if (!access) return error_of(access);
  auto refresh = object.text("refresh_token");
  if (!refresh) return error_of(refresh);
  auto expires = object.int64("expires_at");
  if (!expires) return error_of(expires);
  auto user_object = object.object("user");
  if (!user_object) return error_of(user_object);
  auto user = read_user(*user_object);
  if (!user) return error_of(user);
  auto url = object.text("supabase_url");
  if (!url) return error_of(url);
  auto key = object.text("supabase_publishable_key");
  if (!key) return error_of(key);
  value.access_token = std::move(*access);
  value.refresh_token = std::move(*refresh);
  value.expires_at = *expires;
  value.user = std::move(*user);
  value.supabase_url = std::move(*url);
  value.supabase_publishable_key = std::move(*key);
  return value;
}

// Both code and message are required, so an error object without a message fails the envelope.
Result<RelayApiError> read_error(const StrictObject& object) {
  auto code = object.text("code");
  if (!code) return error_of(code);
  auto message = object.text("message");
  if (!message) return error_of(message);
  return RelayApiError{std::move(*code), std::move(*message)};
}

// An optional member read by `read`: absent or null is none.
template <class T, class Read>
Result<std::optional<T>> optional_member(const StrictJson& doc, const StrictObject& parent, std::string_view key,
                                         Read read) {
  auto member = parent.find(key);
  if (!member) return error_of(member);
  if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
  // path_of gives nested failures their position within the document.
  auto object = StrictObject::of(doc, **member, parent.path_of(key));
  if (!object) return error_of(object);
  auto value = read(*object);
  if (!value) return error_of(value);
  return std::optional<T>(std::move(*value));
}

// Blocking; it runs only through redeem_relay_token on the blocking pool.
Result<RelayRedeemValue> redeem_now(const std::string& token) {
  // Both schemes are accepted, so an account URL set through the environment may use plain http.
  auto client = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps});
  if (!client) return err("redeem request failed: " + std::move(client).error());
  const HttpRequest request{"POST",
                            account_base_url() + "/api/auth/relay/redeem",
                            {{"Content-Type", "application/json"}},
                            dump_json(ordered_json{{"token", token}})};
  bool answered = false;
  std::string body;
  HttpSink sink{[&answered](const HttpResponseHead&) {
                  answered = true;
                  return true;
                },
                [&body](std::string_view chunk) -> Status<> {
                  body.append(chunk);
                  return ok_unit;
                }};
  auto sent = client->send(request, sink);
  // A failure after the head is a body that could not be read.
  if (!sent) return err((answered ? "redeem parse failed: " : "redeem request failed: ") + sent.error().text);
  auto envelope = read_relay_envelope(body);
  if (!envelope) return err("redeem parse failed: " + std::move(envelope).error());
  // The service's own message is preferred; without one the text is built from the status, for
  // example 502 gives "redeem returned status 502 " followed by its reason phrase.
  if (!envelope->ok) {
    if (envelope->error) return err(std::move(envelope->error->message));
    const int status = sent->status;
    return err("redeem returned status " + std::to_string(status) + " " + std::string(reason_phrase(status)));
  }
  // An ok answer that carries no value is still a failure.
  if (!envelope->value) return err("redeem response missing value");
  return std::move(*envelope->value);
}

// superseded marks a loss to a sign-out or a newer sign-in, and deep_link_sign_in drops such a
// loss without showing an error.
struct SignInFailure {
  std::string text;
  bool superseded = false;
};

// Deletes the record when it still holds `refresh_token`: a sign-in that stored it lost to a
// sign-out or a newer sign-in, and the winner's record must stay.
void take_back_record(platform::CredentialStore* store, const std::string& refresh_token) {
  // When the load fails, nothing is deleted.
  auto stored = load_tokens(store);
  if (stored && stored->refresh_token == refresh_token) (void)delete_tokens(store);
}

struct SignedIn {
  Session session;
  std::uint64_t generation;  // made by this sign-in's commit
};

// Redeem, store, write both states and emit both events, under the sign-in's ticket.
Task<Result<SignedIn, SignInFailure>> sign_in_with_relay_token(App& app, std::string token, std::uint64_t ticket) {
  auto& sign_in = app.state<SignInState>();
  auto value = co_await redeem_relay_token(std::move(token));
  if (!value) co_return Err{SignInFailure{std::move(value).error()}};
  const OAuthTokens tokens = tokens_from_relay(*value);
  // Held until the coroutine ends, so the ticket check, the store and the commit all happen in
  // order with other writers of the record.
  const auto held = co_await sign_in.record_lock().acquire();
  // Checked only after the lock is taken, so a sign-out that took effect while the redeem ran
  // stops the store.
  if (!sign_in.sign_in_current(ticket)) co_return Err{SignInFailure{kSuperseded, true}};

  platform::CredentialStore* store = app.services().credentials;
  auto write = [store, &tokens] { return store_tokens(store, tokens); };
  auto stored = co_await run_blocking(std::move(write));
  // Nothing has been committed yet, so a failed store leaves the states untouched.
  if (!stored) co_return Err{SignInFailure{"keychain store failed: " + stored.error().text()}};

  Connected status;
  // commit_sign_in checks the ticket again under its mutex, runs the writes there, and returns the
  // new generation.
  const auto committed = sign_in.commit_sign_in(ticket, [&] { status = write_signed_in(app, tokens); });
  // A sign-out or a newer sign-in took effect while the store ran; the record is deleted only if
  // it is still this sign-in's own.
  if (!committed) {
    auto take_back = [store, refresh = tokens.refresh_token] {
      take_back_record(store, refresh);
      return true;
    };
    (void)co_await run_blocking(std::move(take_back));
    co_return Err{SignInFailure{kSuperseded, true}};
  }
  (void)emit_cloud_auth_changed(app, status);
  (void)emit_session_changed(app);
  co_return SignedIn{session_from_tokens(tokens), *committed};
}

}  // namespace

// The TESSARY_ACCOUNT_URL environment variable when it is set, otherwise the address built into
// the program.
std::string account_base_url() { return read_env_var("TESSARY_ACCOUNT_URL").value_or(TESSARY_ACCOUNT_URL_DEFAULT); }

// "ok" must be a boolean; "value" and "error" may each be absent or null, and when present they
// are read strictly. Both may be present at once.
Result<RelayApiEnvelope> read_relay_envelope(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc) return error_of(doc);
  auto top = StrictObject::of(*doc, doc->value, "");
  if (!top) return error_of(top);
  RelayApiEnvelope envelope;
  auto ok = top->boolean("ok");
  if (!ok) return error_of(ok);
  envelope.ok = *ok;
  auto value = optional_member<RelayRedeemValue>(*doc, *top, "value", read_value);
  if (!value) return error_of(value);
  envelope.value = std::move(*value);
  auto error = optional_member<RelayApiError>(*doc, *top, "error", read_error);
  if (!error) return error_of(error);
  envelope.error = std::move(*error);
  return envelope;
}

// The provider is always "relay", and the user's email fills the record's email.
OAuthTokens tokens_from_relay(const RelayRedeemValue& value) {
  return {value.access_token, value.refresh_token,           value.expires_at, value.user.email, "relay",
          value.supabase_url, value.supabase_publishable_key};
}

Task<Result<RelayRedeemValue>> redeem_relay_token(std::string token) {
  // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
  auto redeem = [token = std::move(token)] { return redeem_now(token); };
  co_return co_await run_blocking(std::move(redeem));
}

std::optional<std::string> relay_token_from_deep_link(const json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<Url> urls;
  urls.reserve(payload.size());
  // One element that is no absolute URL voids the whole delivery.
  for (const auto& element : payload) {
    if (!element.is_string()) return std::nullopt;
    auto url = parse_url(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(url).value());
  }
  for (const auto& url : urls) {
    const bool scheme = url.scheme() == kScheme || url.scheme().starts_with("tessary-");
    if (!scheme || url.host() != "auth" || !url.path().starts_with("/callback")) continue;
    // The first callback decides, and within it the first `token`.
    for (auto& [name, value] : url.query_pairs()) {
      if (name != "token") continue;
      // An empty token ends the search rather than moving on to a later one.
      if (value.empty()) return std::nullopt;
      return std::move(value);
    }
    // A callback without a token gives none; later URLs are not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

Task<Outcome> start_relay(App& app, StartRelayArgs args) {
  // The start page receives the scheme, the callback URL, and this page to show after sign-in.
  const std::string next = args.redirect_after.value_or("/");
  auto url = parse_url(account_base_url() + "/auth/relay/start");
  if (!url) co_return err("Invalid account URL: " + std::string(url_error_text(url.error())));
  const std::string callback = std::string(kScheme) + "://auth/callback";
  if (auto appended =
          url->append_query_pairs({{"scheme", std::string(kScheme)}, {"redirect", callback}, {"next", next}});
      !appended)
    co_return err("Invalid account URL: " + std::string(url_error_text(appended.error())));

  platform::Opener* opener = app.services().opener;
  // A missing opener service aborts the process.
  if (opener == nullptr) std::abort();
  auto& sign_in = app.state<SignInState>();
  // Noted first: the callback may arrive before the opener returns.
  const auto mark = sign_in.note_relay_started();
  auto open = [opener, address = url->href()] { return opener->open(address); };
  auto opened = co_await run_blocking(std::move(open));
  if (!opened) {
    // forget_relay puts back the earlier mark only if no newer start has replaced this one.
    sign_in.forget_relay(mark);
    co_return err("Failed to open browser: " + std::move(opened).error());
  }
  co_return nullptr;
}

Task<Outcome> complete_relay(App& app, CompleteRelayArgs args) {
  auto& sign_in = app.state<SignInState>();
  // The command path takes a fresh ticket and does not need a pending relay mark.
  auto signed_in = co_await sign_in_with_relay_token(app, std::move(args.token), sign_in.begin_sign_in());
  if (!signed_in) co_return err(std::move(signed_in).error().text);
  // The follower gets a check that stays true only while no later sign-in or sign-out has changed
  // the generation.
  sign_in.tell_follower(true, sign_in.unchanged_since(signed_in->generation));
  co_return session_json(signed_in->session);
}

void handle_deep_link(App& app, const json& payload) {
  auto token = relay_token_from_deep_link(payload);
  // Only a sign-in this launcher started may be completed, and only once.
  if (!token || !app.state<SignInState>().take_pending_relay()) return;
  spawn_task(deep_link_sign_in(app, std::move(*token)));
}

Task<void> deep_link_sign_in(App& app, std::string token) {
  auto& sign_in = app.state<SignInState>();
  const std::uint64_t ticket = sign_in.begin_sign_in();
  auto signed_in = co_await sign_in_with_relay_token(app, std::move(token), ticket);
  if (!signed_in) {
    SignInFailure failure = std::move(signed_in).error();
    if (failure.superseded) co_return;
    // A failure that finishes after a sign-out or a newer sign-in took effect is dropped too.
    const AuthError status{"Authentication failed: " + failure.text};
    // The error is written only while the ticket is still newer than the one in effect.
    const bool written = sign_in.commit_sign_in_failure(ticket, [&] { app.state<AuthState>().replace(status); });
    if (written) (void)emit_cloud_auth_changed(app, status);
    co_return;
  }
  // The window calls run on the main thread.
  if (platform::Window* window = app.get_main_window()) {
    (void)app.dispatch_to_main_thread([window] { return window->show(); });
    (void)app.dispatch_to_main_thread([window] { return window->set_focus(); });
  }
  sign_in.tell_follower(true, sign_in.unchanged_since(signed_in->generation));
}

}  // namespace tessary
