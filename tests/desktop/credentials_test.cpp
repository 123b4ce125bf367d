// The token record on the desktop's Secret Service (gnome-keyring on the session's private bus)
// and in the memory store the core tests use: both keep one contract.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/linux/desktop.hpp"
#include "keyring.hpp"
#include "src/account/token_store.hpp"
#include "support/memory_credentials.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using Kind = TokenStoreError::Kind;
using testing::Keyring;
using testing::secret_tool;

// Every token text here holds this word: no error text may, and failure messages hide any text
// that does.
constexpr const char* kMarker = "SECRET";
std::string shown(const std::string& text) {
  return text.find(kMarker) == std::string::npos ? text : "(withheld: it holds a token)";
}

const OAuthTokens kFull{.access_token = "SECRET-acc-Ω-😀",
                        .refresh_token = "SECRET-ref-ß",
                        .expires_at = 1767225600,
                        .user_email = "ada@exämple.com",
                        .provider = "relay",
                        .supabase_url = "https://auth.example",
                        .supabase_publishable_key = "pk-ünï"};
const OAuthTokens kBare{.access_token = "SECRET-acc-bare",
                        .refresh_token = "SECRET-ref-bare",
                        .expires_at = -5,
                        .user_email = std::nullopt,
                        .provider = std::nullopt,
                        .supabase_url = std::nullopt,
                        .supabase_publishable_key = std::nullopt};

// A record whose JSON text is exactly `units` UTF-16 code units long, padded with characters
// that take more bytes than units, so a count of bytes would get it wrong.
OAuthTokens sized(std::size_t units) {
  OAuthTokens t = kFull;
  t.access_token = "SECRET-";
  std::size_t left = units - utf16_units(tokens_to_json(t));
  for (; left >= 3; left -= 3) t.access_token += "😀é";
  for (; left > 0; --left) t.access_token += "é";
  return t;
}

enum class Op { Store, Load, Delete, Holds };
struct Step {
  Op op;
  OAuthTokens tokens{};         // Store: the record written; Load: the record expected back
  std::optional<Kind> fails{};  // the expected failure, or none
  std::string secret{};         // Holds: the entry's exact text
};
Step store(const OAuthTokens& t, std::optional<Kind> fails = {}) { return {Op::Store, t, fails}; }
Step load(const OAuthTokens& t) { return {Op::Load, t}; }
Step load_fails(Kind kind) { return {Op::Load, {}, kind}; }
Step remove(std::optional<Kind> fails = {}) { return {Op::Delete, {}, fails}; }
Step holds(std::string text) { return {Op::Holds, {}, {}, std::move(text)}; }

struct ContractCase {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<ContractCase>& contract_cases() {
  static const std::vector<ContractCase> cases = {
      {"store then load gives the record back", {store(kFull), load(kFull), holds(tokens_to_json(kFull))}},
      {"values left out are written as null",
       {store(kBare),
        holds(
            R"({"access_token":"SECRET-acc-bare","refresh_token":"SECRET-ref-bare","expires_at":-5,"user_email":null,)"
            R"("provider":null,"supabase_url":null,"supabase_publishable_key":null})"),
        load(kBare)}},
      {"1,280 UTF-16 units fit", {store(kBare), store(sized(1280)), load(sized(1280))}},
      {"1,281 UTF-16 units fail and keep the old record", {store(kFull), store(sized(1281), Kind::Store), load(kFull)}},
      {"1,281 UTF-16 units with no old record leave none",
       {store(sized(1281), Kind::Store), load_fails(Kind::NotFound)}},
      {"load without an entry", {load_fails(Kind::NotFound)}},
      {"delete without an entry", {remove(Kind::Store)}},
      {"overwrite replaces, delete removes",
       {store(kFull), store(kBare), load(kBare), remove(), load_fails(Kind::NotFound), remove(Kind::Store)}},
  };
  return cases;
}

enum class Backend { Memory, SecretService };
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Memory ? "memory store" : "Secret Service"); }

class TokenStoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  // A store with no entry in it.
  std::unique_ptr<platform::CredentialStore> fresh_store() {
    if (GetParam() == Backend::Memory) return std::make_unique<testing::MemoryCredentials>();
    EXPECT_TRUE(Keyring::shared().running());
    auto store = desktop::make_credential_store();
    (void)delete_tokens(store.get());
    return store;
  }
};

TEST_P(TokenStoreContract, Cases) {
  for (const auto& c : contract_cases()) {
    SCOPED_TRACE(c.name);
    auto store = fresh_store();
    auto check_failure = [&](const char* what, const std::optional<Kind>& expected,
                             const std::optional<TokenStoreError>& got) {
      if (!expected) {
        EXPECT_FALSE(got) << what << " failed: " << shown(got->text());
        return;
      }
      ASSERT_TRUE(got) << what << " succeeded";
      EXPECT_EQ(got->kind, *expected) << shown(got->text());
      if (got->kind == Kind::NotFound) {
        EXPECT_EQ(got->text(), "No credentials found");
      }
      EXPECT_EQ(got->text().find(kMarker), std::string::npos) << what << ": the error holds a token";
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      switch (step.op) {
        case Op::Store: {
          auto done = store_tokens(store.get(), step.tokens);
          check_failure("store", step.fails, done ? std::nullopt : std::optional(done.error()));
          break;
        }
        case Op::Load: {
          auto got = load_tokens(store.get());
          check_failure("load", step.fails, got ? std::nullopt : std::optional(got.error()));
          if (got && !step.fails) {
            EXPECT_TRUE(*got == step.tokens) << "the loaded record differs";
          }
          break;
        }
        case Op::Delete: {
          auto done = delete_tokens(store.get());
          check_failure("delete", step.fails, done ? std::nullopt : std::optional(done.error()));
          break;
        }
        case Op::Holds: {
          auto entry = store->entry(kTokenService, kTokenUser);
          ASSERT_TRUE(entry);
          auto text = store->read(*entry);
          ASSERT_TRUE(text) << shown(text.error().text);
          EXPECT_TRUE(*text == step.secret) << "the entry holds another text";
          break;
        }
      }
    }
  }
}

TEST(TokenStoreSizes, SizedRecordsCountUnitsNotBytes) {
  for (const std::size_t units : {1280u, 1281u}) {
    const std::string text = tokens_to_json(sized(units));
    EXPECT_EQ(utf16_units(text), units);
    EXPECT_GT(text.size(), units + 300);
  }
}

TEST_P(TokenStoreContract, EntryNeedsBothNames) {
  auto store = fresh_store();
  for (const auto& [service, user] : std::vector<std::pair<std::string, std::string>>{{"", "u"}, {"s", ""}, {"", ""}}) {
    EXPECT_FALSE(store->entry(service, user)) << "service '" << service << "' user '" << user << "'";
  }
  EXPECT_TRUE(store->entry(kTokenService, kTokenUser));
}

INSTANTIATE_TEST_SUITE_P(Stores, TokenStoreContract, ::testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

// What other programs of the desktop see of the entry, and what they may have left in it.
class SecretServiceTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Keyring::shared().running());
    (void)delete_tokens(store_.get());
  }

  // Writes the entry as a user or another program would, with secret-tool.
  void seed(std::string_view secret) {
    auto run = secret_tool({"store", "--label=seeded", "service", kTokenService, "user", kTokenUser}, secret);
    ASSERT_EQ(run.exit_code, 0) << shown(run.err);
  }
  std::optional<std::string> lookup() {
    auto run = secret_tool({"lookup", "service", kTokenService, "user", kTokenUser});
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
  }
  // The items secret-tool finds for our service, each as its `key = value` lines.
  std::vector<std::map<std::string, std::string>> items() {
    auto run = secret_tool({"search", "--all", "service", kTokenService});
    std::vector<std::map<std::string, std::string>> found;
    std::istringstream lines(run.out + run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("[")) {
        found.emplace_back();
      } else if (const auto eq = line.find(" = "); eq != std::string::npos && !found.empty()) {
        found.back()[line.substr(0, eq)] = line.substr(eq + 3);
      }
    }
    return found;
  }

  std::unique_ptr<platform::CredentialStore> store_ = desktop::make_credential_store();
};

TEST_F(SecretServiceTokens, OneItemWithTheServiceAndUserAttributes) {
  ASSERT_TRUE(store_tokens(store_.get(), kFull));
  ASSERT_TRUE(store_tokens(store_.get(), kBare));
  const auto found = items();
  ASSERT_EQ(found.size(), 1u);
  const auto& item = found[0];
  EXPECT_EQ(item.at("label"), "oauth_tokens.orvane.launcher");
  EXPECT_EQ(item.at("attribute.service"), "orvane.launcher");
  EXPECT_EQ(item.at("attribute.user"), "oauth_tokens");
  EXPECT_TRUE(item.at("secret") == tokens_to_json(kBare)) << "the item holds another text";

  // It lies in the collection the service calls default.
  GDBusConnection* bus = testing::open_desktop_connection();
  ASSERT_NE(bus, nullptr);
  GVariant* alias = testing::call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
  ASSERT_NE(alias, nullptr);
  const gchar* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  GVariantBuilder query;
  g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&query, "{ss}", "service", kTokenService);
  g_variant_builder_add(&query, "{ss}", "user", kTokenUser);
  GVariant* search = testing::call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &query));
  ASSERT_NE(search, nullptr);
  GVariant* unlocked = g_variant_get_child_value(search, 0);
  ASSERT_EQ(g_variant_n_children(unlocked), 1u);
  const gchar* path = nullptr;
  g_variant_get_child(unlocked, 0, "&o", &path);
  EXPECT_TRUE(std::string(path).starts_with(std::string(collection) + "/")) << path << " is not in " << collection;
  g_variant_unref(unlocked);
  g_variant_unref(search);
  g_variant_unref(alias);
  g_object_unref(bus);
}

TEST_F(SecretServiceTokens, MalformedRecordsFailToParseAndStay) {
  const std::string tail = R"(,"user_email":null,"provider":null,"supabase_url":null,"supabase_publishable_key":null})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "SECRET-acc not json"},
      {"an array", R"(["SECRET-acc","SECRET-ref"])"},
      {"refresh_token missing", R"({"access_token":"SECRET-acc","expires_at":7200})"},
      {"expires_at with a fraction",
       R"({"access_token":"SECRET-acc","refresh_token":"SECRET-ref","expires_at":7200.5)" + tail},
      {"expires_at with an exponent",
       R"({"access_token":"SECRET-acc","refresh_token":"SECRET-ref","expires_at":1e3)" + tail},
      {"expires_at a string",
       R"({"access_token":"SECRET-acc","refresh_token":"SECRET-ref","expires_at":"7200")" + tail},
      {"expires_at past 64 bits",
       R"({"access_token":"SECRET-acc","refresh_token":"SECRET-ref","expires_at":9223372036854775808)" + tail},
      {"a key given twice",
       R"({"access_token":"SECRET-acc","access_token":"SECRET-acc2","refresh_token":"SECRET-ref","expires_at":1})"},
      {"text after the object",
       R"({"access_token":"SECRET-acc","refresh_token":"SECRET-ref","expires_at":1} "SECRET-x")"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    seed(text);
    auto got = load_tokens(store_.get());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::Parse) << shown(got.error().text());
    EXPECT_EQ(got.error().text().find(kMarker), std::string::npos) << "the error quotes the record";
    EXPECT_TRUE(lookup() == text) << "the record was not left in place";
  }
}

TEST_F(SecretServiceTokens, SeededRecordsThatLoad) {
  // Keys of no meaning to us load and are gone after the next store.
  seed(R"({"expires_at":42,"scope":"x","refresh_token":"ref-seed","access_token":"acc-seed","scope":"y"})");
  auto got = load_tokens(store_.get());
  ASSERT_TRUE(got) << shown(got.error().text());
  OAuthTokens seeded;
  seeded.access_token = "acc-seed";
  seeded.refresh_token = "ref-seed";
  seeded.expires_at = 42;
  EXPECT_TRUE(*got == seeded);
  ASSERT_TRUE(store_tokens(store_.get(), *got));
  EXPECT_TRUE(lookup() == tokens_to_json(*got)) << "the stored text still differs";
  EXPECT_EQ(items().size(), 1u);

  // Without user_email: no e-mail.
  seed(R"({"access_token":"a","refresh_token":"r","expires_at":1,"provider":"relay"})");
  got = load_tokens(store_.get());
  ASSERT_TRUE(got) << shown(got.error().text());
  EXPECT_EQ(got->user_email, std::nullopt);
  EXPECT_EQ(got->provider, "relay");
}

TEST_F(SecretServiceTokens, ASecretThatIsNotUtf8IsNoRecord) {
  const std::string text = "{\"access_token\":\"SECRET-\xff\xfe\",\"refresh_token\":\"r\",\"expires_at\":1}";
  seed(text);
  auto got = load_tokens(store_.get());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::NotFound);
  auto raw = store_->read(*store_->entry(kTokenService, kTokenUser));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text.find(kMarker), std::string::npos);
  // A new record replaces it.
  ASSERT_TRUE(store_tokens(store_.get(), kBare));
  EXPECT_TRUE(load_tokens(store_.get()).ok());
}

// libsecret keeps its connection for the life of a process, so the probe runs each operation in a
// process whose session bus address leads nowhere.
TEST_F(SecretServiceTokens, AnUnreachableBusFailsEveryOperation) {
  const std::string token = "SECRET-unreachable-token";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"store", token}, "Store Store failed: "},
      {{"load"}, "NotFound No credentials found\n"},
      {{"delete"}, "Store Store failed: "},
  };
  ASSERT_TRUE(store_tokens(store_.get(), kBare));
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args[0]);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
    std::vector<const char*> argv = {TESSARY_CREDENTIAL_PROBE};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* probe = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    ASSERT_NE(probe, nullptr) << error->message;
    gchar* out = nullptr;
    ASSERT_TRUE(g_subprocess_communicate_utf8(probe, nullptr, nullptr, &out, nullptr, nullptr));
    const std::string output = out != nullptr ? out : "";
    g_free(out);
    EXPECT_EQ(g_subprocess_get_exit_status(probe), 1);
    g_object_unref(probe);
    EXPECT_TRUE(output.starts_with(expected)) << shown(output);
    EXPECT_EQ(output.find(kMarker), std::string::npos) << "the output holds the token";
  }
  // The keyring on the real bus kept its record.
  auto kept = load_tokens(store_.get());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == kBare);
}

// A login keyring made with a password and holding the record, opened later by a daemon that
// was not given the password (an automatic login, a daemon started by D-Bus activation): it is
// locked, and every operation that reaches the record shows the unlock prompt. Each operation
// runs in credential_probe on a session bus of its own, where D-Bus activation starts that
// daemon, while the test answers the prompt on the display as the user would.
class LockedKeyring : public ::testing::Test {
 protected:
  struct Run {
    int status = -1;
    std::string out;
  };

  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    gchar* password = g_uuid_string_random();
    password_ = password;
    g_free(password);
    // Made with the password, which the daemon reads on its standard input, then left.
    const Run made = in_session({"sh", "-c",
                                 "printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets --daemonize "
                                 ">/dev/null && gdbus wait --session --timeout 30 org.freedesktop.secrets && "
                                 "exec \"$2\" store SECRET-locked",
                                 "sh", password_, TESSARY_CREDENTIAL_PROBE});
    ASSERT_EQ(made.out, "ok\n");
  }

  // One probe operation on the locked keyring, the prompt answered by `answer` ("unlock",
  // "dismiss") or, with none, not expected at all.
  Run probe(const std::string& op, const char* answer) {
    std::vector<std::string> command = {"dbus-run-session", "--", TESSARY_CREDENTIAL_PROBE, op};
    if (op == "store") command.push_back("SECRET-new");
    GSubprocess* probe = start(command);
    if (probe == nullptr) return {};
    if (answer != nullptr) {
      std::vector<std::string> args = {TESSARY_SOURCE_DIR "/tests/support/keyring-prompt", answer};
      if (std::string(answer) == "unlock") args.push_back(password_);
      GSubprocess* answering = start(args);
      const bool answered = answering != nullptr && g_subprocess_wait_check(answering, nullptr, nullptr);
      if (answering != nullptr) g_object_unref(answering);
      // The probe would wait for ever on a prompt nobody answered.
      if (!answered) {
        ADD_FAILURE() << "the unlock prompt could not be answered";
        g_subprocess_force_exit(probe);
      }
    }
    return finish(probe);
  }

 private:
  GSubprocess* start(const std::vector<std::string>& args) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // The keyring's files and its daemon's control socket are this test's own.
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (dir_ / "run").c_str(), TRUE);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (process == nullptr) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << error->message;
      g_error_free(error);
    }
    return process;
  }
  static Run finish(GSubprocess* process) {
    Run run;
    gchar* out = nullptr;
    if (g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, nullptr, nullptr)) {
      run.out = out != nullptr ? out : "";
      run.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    }
    g_free(out);
    g_object_unref(process);
    return run;
  }
  Run in_session(std::vector<std::string> command) {
    command.insert(command.begin(), {"dbus-run-session", "--"});
    GSubprocess* process = start(command);
    return process != nullptr ? finish(process) : Run{};
  }

  testing::TempDir dir_;
  std::string password_;
};

TEST_F(LockedKeyring, TheAnswerToTheUnlockPromptDecides) {
  struct Step {
    const char* op;
    const char* answer;
    const char* out;  // its beginning
  };
  const Step steps[] = {
      // Dismissed: the record can be neither read nor removed, and the reader learns why.
      {"load", "dismiss", "Locked Keyring locked: "},
      {"delete", "dismiss", "Locked Keyring locked: "},
      {"store", "dismiss", "Store Store failed: "},
      // It outlived them all.
      {"load", "unlock", "ok\n"},
      {"delete", "unlock", "ok\n"},
      // Nothing left to unlock: no prompt.
      {"load", nullptr, "NotFound No credentials found\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.op) + ", " + (step.answer != nullptr ? step.answer : "no prompt"));
    const Run run = probe(step.op, step.answer);
    EXPECT_TRUE(run.out.starts_with(step.out)) << shown(run.out);
    EXPECT_EQ(run.out.find(kMarker), std::string::npos) << "the output holds the token";
  }
}

}  // namespace
}  // namespace tessary
