#pragma once
// The sign-in record kept in the credential store between runs, and its JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "platform/credentials.hpp"
#include "src/base/result.hpp"

namespace tessary {

struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::optional<std::string> user_email;
  std::optional<std::string> provider;
  std::optional<std::string> supabase_url;
  std::optional<std::string> supabase_publishable_key;
  friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;
};

struct TokenStoreError {
  // Locked: the record's keyring stayed locked (its unlock prompt was dismissed or could not be
  // shown), so it could be neither read nor removed; it is still there.
  enum class Kind { NotFound, Store, Parse, Locked };
  Kind kind;
  std::string detail;  // the store's or the reader's description; never token text
  // "No credentials found", "Store failed: {}", "Parse failed: {}", "Keyring locked: {}".
  std::string text() const;
};

inline constexpr const char* kTokenService = TESSARY_APP_ID;
inline constexpr const char* kTokenUser = "oauth_tokens";
// The store holds at most 2,560 bytes of UTF-16.
inline constexpr std::size_t kMaxRecordUtf16Units = 1280;

// Compact JSON, all seven keys in the record's order, absent values as null.
std::string tokens_to_json(const OAuthTokens& tokens);
// The strict reader: one object, no duplicate known key, required keys present, exact types,
// expires_at a whole signed 64-bit number. Errors name position and kind only.
Result<OAuthTokens> tokens_from_json(std::string_view text);
// UTF-16 code units of a UTF-8 text (a malformed sequence counts as one unit per byte).
std::size_t utf16_units(std::string_view utf8);

// The four operations on the one entry. A null store fails as an unreachable one would. Each
// waits for as long as the store's unlock prompt stays open: never call them on the main thread.
// load_tokens fails as NotFound unless the keyring stayed locked; delete_tokens fails as Store
// unless the keyring stayed locked.
Result<platform::CredentialEntry, TokenStoreError> token_entry(platform::CredentialStore* store);
Status<TokenStoreError> store_tokens(platform::CredentialStore* store, const OAuthTokens& tokens);
Result<OAuthTokens, TokenStoreError> load_tokens(platform::CredentialStore* store);
Status<TokenStoreError> delete_tokens(platform::CredentialStore* store);

}  // namespace tessary
