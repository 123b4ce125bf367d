// The token record's JSON text as written and as read, and the strict reader under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/account/token_store.hpp"
#include "src/base/strict_json.hpp"
#include "support/memory_credentials.hpp"

namespace tessary {
namespace {

// Every token text in these cases starts with SECRET, so no error text may hold that word.
constexpr const char* kMarker = "SECRET";
// Returns the text unless it holds the marker, so a failure message can never print a token; since
// every token here starts with SECRET, any text that echoes one is withheld.
std::string shown(const std::string& text) {
  return text.find(kMarker) == std::string::npos ? text : "(withheld: it holds a token)";
}

// Each case pins the exact written text (seven keys in a fixed order, no white space, null for
// each absent optional) and then reads that text back, so writing and reading are checked as a
// round trip.
TEST(TokenJsonTest, WritesAllKeysInOrderCompactly) {
  struct Case {
    const char* name;
    OAuthTokens tokens;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"every value, text outside ASCII kept as it is",
       {"SECRET-acc-Ω-😀", "SECRET-ref", 1767225600, "ada@exämple.com", "relay", "https://auth.example/", "pk-ü"},
       R"({"access_token":"SECRET-acc-Ω-😀","refresh_token":"SECRET-ref","expires_at":1767225600,)"
       R"("user_email":"ada@exämple.com","provider":"relay","supabase_url":"https://auth.example/",)"
       R"("supabase_publishable_key":"pk-ü"})"},
      {"no optional value: nulls",
       {"SECRET-a", "SECRET-r", 0, {}, {}, {}, {}},
       R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":0,"user_email":null,"provider":null,)"
       R"("supabase_url":null,"supabase_publishable_key":null})"},
      {"negative expires_at and escapes",
       {"SECRET-\"q\"\\", "SECRET-\n\x01", -7200, "", {}, {}, {}},
       R"({"access_token":"SECRET-\"q\"\\","refresh_token":"SECRET-\n\u0001","expires_at":-7200,"user_email":"",)"
       R"("provider":null,"supabase_url":null,"supabase_publishable_key":null})"},
      {"64-bit ends",
       {"SECRET-a", "SECRET-r", std::numeric_limits<std::int64_t>::min(), {}, {}, {}, {}},
       R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":-9223372036854775808,"user_email":null,)"
       R"("provider":null,"supabase_url":null,"supabase_publishable_key":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = tokens_to_json(c.tokens);
    // EXPECT_TRUE on == with a fixed message, rather than EXPECT_EQ, keeps gtest from printing
    // both texts, which hold SECRET tokens.
    EXPECT_TRUE(text == c.text) << "the written text differs";
    auto back = tokens_from_json(text);
    // ASSERT stops the case before *back is used on a failed result; the error goes through shown
    // in case it echoes a token.
    ASSERT_TRUE(back) << shown(back.error());
    EXPECT_TRUE(*back == c.tokens) << "the record read back differs";
  }
}

// Reading is lenient about layout but strict about content: white space around the object, any key
// order and unknown keys (even repeated) pass, while a known key given twice, a missing required
// key, a wrong value type, a non-integer or out-of-range expires_at, or bytes that are not UTF-8
// all fail.
TEST(TokenJsonTest, ReadsStrictly) {
  const std::string tail = R"(,"user_email":null,"provider":null,"supabase_url":null,"supabase_publishable_key":null})";
  // Builds a full record around a raw expires_at text, e.g. with_expiry("1e3") puts 1e3 unquoted
  // after "expires_at": and appends the four null optionals.
  auto with_expiry = [&](const std::string& value) {
    return R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":)" + value + tail;
  };
  const OAuthTokens bare{"SECRET-a", "SECRET-r", 5, {}, {}, {}, {}};
  struct Case {
    const char* name;
    std::string text;
    std::optional<OAuthTokens> read;  // none: an error
  };
  // The limit cases sit one past each int64 end: 9223372036854775808 is max + 1 and
  // -9223372036854775809 is min - 1, so a reader that wrapped or clamped would accept them.
  const std::vector<Case> cases = {
      {"white space around", " \n\t" + with_expiry("5") + "\r\n ", bare},
      {"optional keys absent", R"({"refresh_token":"SECRET-r","expires_at":5,"access_token":"SECRET-a"})", bare},
      {"unknown keys, one given twice, skipped",
       R"({"access_token":"SECRET-a","x":1,"refresh_token":"SECRET-r","x":{"k":1,"k":2},"expires_at":5})", bare},
      {"optional values",
       R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":-1,"user_email":"é@x","provider":"relay"})",
       OAuthTokens{"SECRET-a", "SECRET-r", -1, "é@x", "relay", {}, {}}},
      {"largest expires_at", with_expiry("9223372036854775807"),
       OAuthTokens{"SECRET-a", "SECRET-r", std::numeric_limits<std::int64_t>::max(), {}, {}, {}, {}}},
      {"smallest expires_at", with_expiry("-9223372036854775808"),
       OAuthTokens{"SECRET-a", "SECRET-r", std::numeric_limits<std::int64_t>::min(), {}, {}, {}, {}}},
      {"empty text", "", std::nullopt},
      {"not JSON", "SECRET-a", std::nullopt},
      {"null", "null", std::nullopt},
      {"an array", R"(["SECRET-a"])", std::nullopt},
      {"text after the object", with_expiry("5") + R"( "SECRET-x")", std::nullopt},
      {"a second object", with_expiry("5") + with_expiry("6"), std::nullopt},
      {"access_token twice",
       R"({"access_token":"SECRET-a","access_token":"SECRET-b","refresh_token":"SECRET-r","expires_at":5})",
       std::nullopt},
      {"expires_at twice", R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":5,"expires_at":5})",
       std::nullopt},
      {"user_email twice",
       R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":5,"user_email":null,"user_email":"SECRET-e"})",
       std::nullopt},
      {"access_token missing", R"({"refresh_token":"SECRET-r","expires_at":5})", std::nullopt},
      {"refresh_token missing", R"({"access_token":"SECRET-a","expires_at":5})", std::nullopt},
      {"expires_at missing", R"({"access_token":"SECRET-a","refresh_token":"SECRET-r"})", std::nullopt},
      {"keys match case", R"({"Access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":5})", std::nullopt},
      {"access_token null", R"({"access_token":null,"refresh_token":"SECRET-r","expires_at":5})", std::nullopt},
      {"refresh_token a number", R"({"access_token":"SECRET-a","refresh_token":7,"expires_at":5})", std::nullopt},
      {"user_email a number", R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":5,"user_email":1})",
       std::nullopt},
      {"provider a boolean", R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":5,"provider":true})",
       std::nullopt},
      {"expires_at a fraction", with_expiry("7200.5"), std::nullopt},
      {"expires_at whole with a fraction part", with_expiry("7200.0"), std::nullopt},
      {"expires_at an exponent", with_expiry("1e3"), std::nullopt},
      {"expires_at a string", with_expiry(R"("7200")"), std::nullopt},
      {"expires_at null", with_expiry("null"), std::nullopt},
      {"expires_at past the top", with_expiry("9223372036854775808"), std::nullopt},
      {"expires_at past the bottom", with_expiry("-9223372036854775809"), std::nullopt},
      {"expires_at past 64 bits", with_expiry("18446744073709551616"), std::nullopt},
      {"a string that is not UTF-8",
       "{\"access_token\":\"SECRET-\xff\",\"refresh_token\":\"SECRET-r\",\"expires_at\":5}", std::nullopt},
  };
  // A case with a record must read to exactly that record; a case without one must fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tokens_from_json(c.text);
    if (c.read) {
      ASSERT_TRUE(got) << shown(got.error());
      EXPECT_TRUE(*got == *c.read) << "the record read differs";
    } else {
      ASSERT_FALSE(got) << "read without an error";
      // A failure must still carry some text, and that text must not quote the input; the marker
      // check catches any echoed token.
      EXPECT_FALSE(got.error().empty());
      EXPECT_EQ(got.error().find(kMarker), std::string::npos) << "the error quotes the input";
    }
  }
}

// Counts UTF-16 code units: one for each code point below U+10000, two above it, and one for each
// byte that starts or continues nothing valid. For "a\xc3\xa9😀€" that is 1 + 1 + 2 + 1 = 5.
TEST(TokenJsonTest, CountsUtf16Units) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"é", 1},            // two bytes
      {"€", 1},            // three bytes
      {"😀", 2},            // four bytes: a surrogate pair
      {"a\xc3\xa9😀€", 5},  // mixed
      {"\xff", 1},         // a byte that starts nothing
      {"\xe2\x82", 2},     // a sequence cut short: each byte alone
      {"\xc3(", 2},        // a lead byte whose follower is not a continuation
  };
  for (const auto& [text, units] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(utf16_units(text), units);
  }
}

// Repeats are tracked per object and reported as slash-joined key paths, with "[]" for an array
// element. The same key in two sibling objects, or in two elements of one array, is not a repeat.
TEST(StrictJsonTest, NoticesKeysGivenTwiceByPath) {
  struct Case {
    std::string text;
    bool parses;
    std::set<std::string> duplicated;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", true, {}},
      {R"({"a":1,"a":2})", true, {"a"}},
      {R"({"o":{"k":1,"k":2},"k":3})", true, {"o/k"}},
      {R"({"a":{"k":1},"b":{"k":1}})", true, {}},
      {R"({"l":[{"k":1,"k":2},{"k":3}]})", true, {"l/[]/k"}},
      {R"([{"a":1},{"a":2}])", true, {}},
      {R"(  {"a":1}  )", true, {}},
      {R"({"a":"SECRET-x"} {"b":1})", false, {}},
      {R"({"a":"SECRET-x",})", false, {}},
      {R"({"a":"SECRET-x)", false, {}},
      {"", false, {}},
  };
  // The trace goes through shown because the invalid texts hold SECRET values.
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.text));
    auto doc = parse_strict_json(c.text);
    // ASSERT stops here when the parse result differs, so the branches below only see the expected
    // outcome.
    ASSERT_EQ(doc.ok(), c.parses);
    if (doc) {
      EXPECT_EQ(doc->duplicated, c.duplicated);
    } else {
      // Parse failures start with "invalid JSON" and must not quote the text they failed on.
      EXPECT_TRUE(doc.error().starts_with("invalid JSON")) << shown(doc.error());
      EXPECT_EQ(doc.error().find(kMarker), std::string::npos);
    }
  }
}

// What each operation answers when the store refuses or cannot be reached; a record already
// stored stays.
TEST(TokenStoreFaultsTest, StoreFaultsAsTokenStoreErrors) {
  using Kind = TokenStoreError::Kind;
  using Faults = testing::MemoryCredentials::Faults;
  // Two distinct records let the peek below tell whether a failed store left the old text in
  // place.
  const OAuthTokens old_record{"SECRET-old", "SECRET-old-r", 1, {}, {}, {}, {}};
  const OAuthTokens new_record{"SECRET-new", "SECRET-new-r", 2, {}, {}, {}, {}};
  struct Case {
    const char* name;
    Faults faults;
    std::optional<Kind> store, load, remove;  // none: success
  };
  // Each case names which of store, load and delete fails and with which kind; none means success.
  // A read that cannot reach the store is reported as NotFound, while a locked keyring refuses
  // writes as Store and loads and deletes as Locked.
  const std::vector<Case> cases = {
      {"no faults", {}, {}, {}, {}},
      {"entry refused", {.refuse_entry = true}, Kind::Store, Kind::Store, Kind::Store},
      {"write refused", {.refuse_write = true}, Kind::Store, {}, {}},
      {"unreachable on read", {.unreachable_on_read = true}, {}, Kind::NotFound, {}},
      {"remove refused", {.refuse_remove = true}, {}, {}, Kind::Store},
      // The unlock prompt was dismissed: the record stays, and readers learn why they cannot have it.
      {"keyring locked", {.locked = true}, Kind::Store, Kind::Locked, Kind::Locked},
  };
  // With no kind the result must succeed. Otherwise it must fail with that kind and with error
  // text that holds no token.
  auto expect = [](const char* what, const std::optional<Kind>& kind, auto&& result) {
    SCOPED_TRACE(what);
    if (!kind) {
      EXPECT_TRUE(result.ok()) << shown(result.error().text());
      return;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, *kind);
    EXPECT_EQ(result.error().text().find(kMarker), std::string::npos);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, seeded with the old record, so one case's faults or writes
    // never reach the next.
    testing::MemoryCredentials store;
    const platform::CredentialEntry entry{kTokenService, kTokenUser};
    store.seed(entry, tokens_to_json(old_record));
    store.set_faults(c.faults);
    expect("store", c.store, store_tokens(&store, new_record));
    // After a failed store the entry still holds the old text, and after a successful one the new
    // text, byte for byte.
    EXPECT_TRUE(store.peek(entry) == tokens_to_json(c.store ? old_record : new_record))
        << "the entry holds another text";
    auto loaded = load_tokens(&store);
    expect("load", c.load, loaded);
    // The record is compared only when the load succeeded; it matches whichever text the entry
    // holds.
    if (loaded) {
      EXPECT_TRUE(*loaded == (c.store ? old_record : new_record));
    }
    expect("delete", c.remove, delete_tokens(&store));
    // The entry survives exactly when the delete reported an error.
    EXPECT_EQ(store.peek(entry).has_value(), c.remove.has_value());
  }
  // Without a store at all, as on a desktop with none.
  expect("store", Kind::Store, store_tokens(nullptr, new_record));
  // A null store makes load, like store and delete, fail with Kind::Store rather than NotFound.
  expect("load", Kind::Store, load_tokens(nullptr));
  expect("delete", Kind::Store, delete_tokens(nullptr));
}

}  // namespace
}  // namespace tessary
