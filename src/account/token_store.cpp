/*
 * Converts the sign-in record to compact JSON and back, and reads, writes and deletes it through
 * one credential entry. Each store operation first gets that entry from token_entry, so a null
 * store or a failed lookup ends it with a Store error before any store access. store_tokens
 * serializes and measures the text before it writes, and load_tokens maps store and parser
 * failures onto TokenStoreError kinds.
 */
#include "src/account/token_store.hpp"

#include "src/base/json.hpp"
#include "src/base/strict_json.hpp"

namespace tessary {

// NotFound ignores detail. The return after the switch is reached only by a value outside the four
// enumerators.
std::string TokenStoreError::text() const {
  switch (kind) {
    case Kind::NotFound: return "No credentials found";
    case Kind::Store: return "Store failed: " + detail;
    case Kind::Parse: return "Parse failed: " + detail;
    case Kind::Locked: return "Keyring locked: " + detail;
  }
  return {};
}

namespace {

// An absent field is written as JSON null, so the record always carries all seven keys.
ordered_json optional_value(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

TokenStoreError store_error(std::string detail) { return {TokenStoreError::Kind::Store, std::move(detail)}; }

}  // namespace

std::string tokens_to_json(const OAuthTokens& t) {
  const ordered_json record{{"access_token", t.access_token},
                            {"refresh_token", t.refresh_token},
                            {"expires_at", t.expires_at},
                            {"user_email", optional_value(t.user_email)},
                            {"provider", optional_value(t.provider)},
                            {"supabase_url", optional_value(t.supabase_url)},
                            {"supabase_publishable_key", optional_value(t.supabase_publishable_key)}};
  return dump_json(record);
}

// The first failing check returns its error unchanged. The three required fields are moved into t
// only after all three reads have succeeded.
Result<OAuthTokens> tokens_from_json(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return err(std::move(doc).error());
  auto record = StrictObject::of(*doc, doc->value, "");
  if (!record) return err(std::move(record).error());
  OAuthTokens t;
  auto access = record->text("access_token");
  if (!access) return err(std::move(access).error());
  auto refresh = record->text("refresh_token");
  if (!refresh) return err(std::move(refresh).error());
  auto expires = record->int64("expires_at");
  if (!expires) return err(std::move(expires).error());
  t.access_token = std::move(*access);
  t.refresh_token = std::move(*refresh);
  t.expires_at = *expires;
  // Each pair binds a key to the member it fills, so the four optional fields share one
  // read-and-check step.
  for (auto [key, field] : {std::pair{"user_email", &t.user_email}, std::pair{"provider", &t.provider},
                            std::pair{"supabase_url", &t.supabase_url},
                            std::pair{"supabase_publishable_key", &t.supabase_publishable_key}}) {
    auto v = record->optional_text(key, true);
    if (!v) return err(std::move(v).error());
    *field = std::move(*v);
  }
  return t;
}

// Counts by lead byte: sequences of one to three bytes make one unit and four-byte ones make two.
// A bad lead byte, a sequence cut off by the end, or a continuation byte not of the form 10xxxxxx
// counts one unit and advances one byte. Example: an ASCII letter, a two-byte letter and a
// four-byte character take 7 bytes and count 1+1+2 = 4 units.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool well_formed = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; well_formed && k < len; ++k)
      well_formed = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!well_formed) {
      units += 1;
      i += 1;
      continue;
    }
    units += len == 4 ? 2 : 1;  // outside the Basic Multilingual Plane: a surrogate pair
    i += len;
  }
  return units;
}

Result<platform::CredentialEntry, TokenStoreError> token_entry(platform::CredentialStore* store) {
  if (store == nullptr) return Err{store_error("no credential store on this desktop")};
  auto entry = store->entry(kTokenService, kTokenUser);
  if (!entry) return Err{store_error(std::move(entry).error())};
  return std::move(entry).value();
}

Status<TokenStoreError> store_tokens(platform::CredentialStore* store, const OAuthTokens& tokens) {
  auto entry = token_entry(store);
  if (!entry) return Err{std::move(entry).error()};
  const std::string text = tokens_to_json(tokens);
  // The limit is checked on the exact text to be written, before the store is touched; a
  // 1,300-unit record is refused, with both numbers in the detail.
  if (const auto units = utf16_units(text); units > kMaxRecordUtf16Units)
    return Err{store_error("the record is " + std::to_string(units) + " UTF-16 code units long; at most " +
                           std::to_string(kMaxRecordUtf16Units) + " fit")};
  if (auto written = store->write(*entry, text); !written) return Err{store_error(std::move(written).error())};
  return ok_unit;
}

Result<OAuthTokens, TokenStoreError> load_tokens(platform::CredentialStore* store) {
  auto entry = token_entry(store);
  if (!entry) return Err{std::move(entry).error()};
  auto text = store->read(*entry);
  // Only a locked keyring keeps its cause, so callers can tell a record that is present but
  // unreadable from an absent one.
  if (!text && text.error().kind == platform::CredentialError::Kind::Locked)
    return Err{TokenStoreError{TokenStoreError::Kind::Locked, std::move(text).error().text}};
  // Any other cause is dropped.
  if (!text) return Err{TokenStoreError{TokenStoreError::Kind::NotFound, {}}};
  auto tokens = tokens_from_json(*text);
  if (!tokens) return Err{TokenStoreError{TokenStoreError::Kind::Parse, std::move(tokens).error()}};
  return std::move(tokens).value();
}

Status<TokenStoreError> delete_tokens(platform::CredentialStore* store) {
  auto entry = token_entry(store);
  if (!entry) return Err{std::move(entry).error()};
  // A locked keyring is kept apart from other failures because the record then stays in the store.
  if (auto removed = store->remove(*entry); !removed) {
    auto [kind, detail] = std::move(removed).error();
    if (kind == platform::CredentialError::Kind::Locked)
      return Err{TokenStoreError{TokenStoreError::Kind::Locked, std::move(detail)}};
    return Err{store_error(std::move(detail))};
  }
  return ok_unit;
}

}  // namespace tessary
