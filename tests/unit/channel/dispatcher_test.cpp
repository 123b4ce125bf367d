/*
 * Tests the command dispatcher at two levels. A table checks decode_command_arg for the Text, U16,
 * U64, Count and Proxy kinds, including its exact error texts. A fixture builds an App over a
 * small private command table, manages the auth, session and rate-limit states, and drives
 * invoke_handler through a fake main thread. A call goes in as an InvokeCall carrying a Responder;
 * it is decoded, admitted by the rate limit where its table entry asks, run, and answered through
 * the Responder's callback once the main thread is pumped. Later tests check per-command rate
 * counting, overlapping task answers, a dropped Responder's rejection and how invalid UTF-8 is
 * serialized.
 */
#include <gtest/gtest.h>

#include <optional>

#include "src/account/session.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/bridge_ops.hpp"
#include "src/channel/dispatcher.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"

namespace tessary {
namespace {

// Each case decodes the single key `k` of a JSON object under the spec's kind and optionality, for
// a command named `cmd`. The error text names the expected type and what was found, so a changed
// message breaks these exact comparisons.
TEST(DecodeCommandArg, Table) {
  struct Case {
    ArgKind kind;
    bool optional;
    const char* args;  // JSON object
    // Set when decoding must succeed with this value; left empty when decoding must fail with
    // `error`.
    std::optional<ArgValue> decoded;
    const char* error = "";
  };
  using U = std::uint64_t;
  // Optional arguments treat a missing key and an explicit null alike: both decode to an empty
  // ArgValue. Keys are matched case-sensitively, so `K` counts as missing.
  const Case cases[] = {
      {ArgKind::Text, false, R"({"k":"text"})", ArgValue{std::string("text")}},
      {ArgKind::Text, false, R"({"k":""})", ArgValue{std::string()}},
      {ArgKind::Text,
       false,
       R"({"k":5})",
       {},
       "invalid argument `k` for command `cmd`: expected a string, found an integer"},
      {ArgKind::Text,
       false,
       R"({"k":null})",
       {},
       "invalid argument `k` for command `cmd`: expected a string, found null"},
      {ArgKind::Text, false, R"({})", {}, "command `cmd` is missing required argument `k`"},
      {ArgKind::Text, false, R"({"K":"case matters"})", {}, "command `cmd` is missing required argument `k`"},
      {ArgKind::Text, true, R"({})", ArgValue{}},
      {ArgKind::Text, true, R"({"k":null})", ArgValue{}},
      {ArgKind::Text, true, R"({"k":"/dashboard"})", ArgValue{std::string("/dashboard")}},
      {ArgKind::Text,
       true,
       R"({"k":false})",
       {},
       "invalid argument `k` for command `cmd`: expected a string, found a boolean"},
      {ArgKind::U16, false, R"({"k":5100})", ArgValue{U{5100}}},
      {ArgKind::U16, false, R"({"k":0})", ArgValue{U{0}}},
      {ArgKind::U16, false, R"({"k":65535})", ArgValue{U{65535}}},
      {ArgKind::U16,
       false,
       R"({"k":65536})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found a number out of range"},
      {ArgKind::U16,
       false,
       R"({"k":70000})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found a number out of range"},
      {ArgKind::U16,
       false,
       R"({"k":-1})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found a negative number"},
      {ArgKind::U16,
       false,
       R"({"k":"5100"})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found a string"},
      {ArgKind::U16,
       false,
       R"({"k":5100.5})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found a floating-point number"},
      {ArgKind::U16,
       false,
       R"({"k":[5100]})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 16-bit integer, found an array"},
      {ArgKind::U64, false, R"({"k":18446744073709551615})", ArgValue{U{18446744073709551615u}}},
      {ArgKind::U64,
       false,
       R"({"k":18446744073709551616})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 64-bit integer, found a floating-point number"},
      {ArgKind::U64,
       false,
       R"({"k":-9223372036854775808})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 64-bit integer, found a negative number"},
      {ArgKind::U64,
       false,
       R"({"k":7200.5})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned 64-bit integer, found a floating-point number"},
      {ArgKind::Count, true, R"({})", ArgValue{}},
      {ArgKind::Count, true, R"({"k":200})", ArgValue{U{200}}},
      {ArgKind::Count,
       true,
       R"({"k":{}})",
       {},
       "invalid argument `k` for command `cmd`: expected an unsigned integer, found an object"},
      // ProxyConfig: an object (other keys ignored) or an array of three, with a 16-bit port.
      {ArgKind::Proxy, true, R"({})", ArgValue{}},
      {ArgKind::Proxy, true, R"({"k":null})", ArgValue{}},
      {ArgKind::Proxy, true, R"({"k":{"scheme":"http","host":"proxy.corp","port":3128}})",
       ArgValue{ProxyConfig{"http", "proxy.corp", 3128}}},
      {ArgKind::Proxy, true, R"({"k":{"port":0,"host":" h ","scheme":"socks5","user":"x"}})",
       ArgValue{ProxyConfig{"socks5", " h ", 0}}},
      {ArgKind::Proxy, true, R"({"k":["https","10.0.0.1",65535]})", ArgValue{ProxyConfig{"https", "10.0.0.1", 65535}}},
      {ArgKind::Proxy, false, R"({})", {}, "command `cmd` is missing required argument `k`"},
      {ArgKind::Proxy,
       true,
       R"({"k":"http://proxy.corp:3128"})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found a string"},
      {ArgKind::Proxy,
       true,
       R"({"k":["http","h"]})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig with 3 elements, found an array of 2 "
       "elements"},
      {ArgKind::Proxy,
       true,
       R"({"k":["http","h",1,2]})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig with 3 elements, found an array of 4 "
       "elements"},
      {ArgKind::Proxy,
       true,
       R"({"k":[]})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig with 3 elements, found an array of 0 "
       "elements"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","host":"h"}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found an object without `port`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","Host":"h","port":1}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found an object without `host`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","host":"h","port":70000}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found a number out of range for `port`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","host":"h","port":-1}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found a negative number for `port`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","host":"h","port":"3128"}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found a string for `port`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":"http","host":"h","port":3128.5}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found a floating-point number for `port`"},
      {ArgKind::Proxy,
       true,
       R"({"k":{"scheme":null,"host":"h","port":1}})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found null for `scheme`"},
      {ArgKind::Proxy,
       true,
       R"({"k":[1,"h",1]})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found an integer for `scheme`"},
      {ArgKind::Proxy,
       true,
       R"({"k":["http",["h"],1]})",
       {},
       "invalid argument `k` for command `cmd`: expected struct ProxyConfig, found an array for `host`"},
  };
  // A required spec is checked against the same table as an optional one; only the optional flag
  // in the spec changes the missing-key answer.
  for (const auto& c : cases) {
    const ArgSpec spec{"k", c.kind, c.optional};
    // The first argument gives the word and the name used in error texts, which is why every
    // message reads "command `cmd`".
    auto got = decode_command_arg({"command", "cmd"}, spec, json::parse(c.args));
    if (c.decoded) {
      ASSERT_TRUE(got.ok()) << c.args << ": " << got.error();
      // The input JSON is streamed into every failure message, so a failing row can be found
      // without counting cases.
      EXPECT_EQ(got.value(), *c.decoded) << c.args;
    } else {
      ASSERT_FALSE(got.ok()) << c.args;
      EXPECT_EQ(got.error(), c.error) << c.args;
    }
  }
}

// A small command table of the dispatcher's own: one command of each kind.
struct EchoArgs {
  // A required Text field: a call without `name` is refused before echo_main runs.
  std::string name;
  std::uint16_t port = 0;
  // Optional and of the Count kind; left empty when the call omits `lines` or sends null.
  std::optional<std::uint64_t> lines;
  // Lists each field as a name, a kind and a member pointer, which the dispatcher uses to fill the
  // struct from the call's JSON object. Keys not listed here, such as `extra` in the tests, are
  // ignored.
  static constexpr auto fields() {
    return std::tuple{arg<ArgKind::Text>("name", &EchoArgs::name), arg<ArgKind::U16>("port", &EchoArgs::port),
                      optional_arg<ArgKind::Count>("lines", &EchoArgs::lines)};
  }
};
struct SizeArgs {
  std::uint64_t size = 0;
  // An unsigned 64-bit field, so a size of 123456789012 survives where a 16-bit field would reject
  // it.
  static constexpr auto fields() { return std::tuple{arg<ArgKind::U64>("size", &SizeArgs::size)}; }
};
Outcome echo_main(App&, const EchoArgs& a) {
  // An absent count becomes JSON null, so the echoed object always has all three keys. For
  // example, a call without `lines` answers with `{"lines":null,...}`.
  json lines = a.lines ? json(*a.lines) : json(nullptr);
  return json{{"name", a.name}, {"port", a.port}, {"lines", lines}};
}
// Its error text is passed through as the whole failing payload, with nothing added in front.
Outcome fail_main(App&, const NoArgs&) { return err("boom: the cause"); }
Outcome unit_main(App&, const NoArgs&) { return json(nullptr); }
// A coroutine command; its answer comes back only after the main thread is pumped, like the
// others.
Task<Outcome> echo_task(App&, SizeArgs a) { co_return json(a.size); }

const std::vector<CommandSpec>& test_table() {
  // Both needs are built at compile time. A need names a state type and the label used in the "not
  // managed" error text.
  constexpr StateNeed rate = state_need<RateLimitState>("rate");
  constexpr StateNeed bridge_ops = state_need<BridgeOpsState>("state");
  // Built once and kept for the process, so the App can refer to it after test_table returns.
  // `unlimited` has neither a state need nor an admission check, so the rate limit never applies
  // to it.
  static const std::vector<CommandSpec> table = {
      command<echo_main>("echo_main", {rate}, admit_within_rate_limit),
      command<fail_main>("fail_main", {rate}, admit_within_rate_limit),
      command<unit_main>("unlimited"),
      command<echo_task>("echo_task", {rate}, admit_within_rate_limit),
      command<unit_main>("needs_bridges", {rate, bridge_ops}, admit_within_rate_limit),
  };
  return table;
}

using testing::Answer;

class Dispatcher : public ::testing::Test {
 protected:
  // `main` is declared before `app`, so it is constructed first and can be handed to the App's
  // services here. BridgeOpsState is left unmanaged on purpose, so that `needs_bridges` fails its
  // state check.
  Dispatcher() : app(build_app_config(), test_table()) {
    app.services().main_thread = &main;
    app.manage<AuthState>();
    app.manage<SessionState>();
    app.manage<RateLimitState>();
  }

  // Calls a command and pumps the main thread until the answer arrives.
  std::optional<Answer> call(const std::string& name, const char* args) {
    // Shared between the callback and this function, so the slot stays alive however long the
    // Responder keeps the callback.
    auto answer = std::make_shared<std::optional<Answer>>();
    InvokeCall c{name, json::parse(args), Responder(main, [answer](bool ok, std::string p) {
                   // A second answer for one call fails the test instead of silently overwriting
                   // the first.
                   EXPECT_FALSE(answer->has_value()) << "answered twice";
                   *answer = Answer{ok, std::move(p)};
                 })};
    // A false return means the name is not in the table; no answer is expected then, and nothing
    // is pumped.
    if (!invoke_handler(app, c)) return std::nullopt;
    // A failed wait is recorded, and an empty optional is returned in its place.
    EXPECT_TRUE(main.pump_until([&] { return answer->has_value(); }));
    return *answer;
  }

  testing::FakeMainThread main;
  App app;
};

TEST_F(Dispatcher, AnswersByOutcome) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* payload;
  };
  // Payloads are compared as serialized text. Object keys come out in sorted order, so `lines`
  // comes before `name` and `port` whatever order the command builds them in.
  const Case cases[] = {
      {"echo_main", R"({"name":"n","port":5100})", true, R"({"lines":null,"name":"n","port":5100})"},
      {"echo_main", R"({"name":"n","port":5100,"lines":7,"extra":true})", true,
       R"({"lines":7,"name":"n","port":5100})"},
      {"echo_main", R"({"port":5100})", false, "command `echo_main` is missing required argument `name`"},
      {"echo_main", R"({"name":"n"})", false, "command `echo_main` is missing required argument `port`"},
      {"echo_main", R"({"name":"n","port":70000})", false,
       "invalid argument `port` for command `echo_main`: expected an unsigned 16-bit integer, found a number out of "
       "range"},
      {"echo_main", R"([1,2])", false, "invalid arguments for command `echo_main`: expected a JSON object"},
      {"fail_main", "{}", false, "boom: the cause"},
      {"unlimited", "{}", true, "null"},
      {"echo_task", R"({"size":123456789012})", true, "123456789012"},
      {"echo_task", R"({"size":-1})", false,
       "invalid argument `size` for command `echo_task`: expected an unsigned 64-bit integer, found a negative number"},
      {"needs_bridges", "{}", false, "state `state` of command `needs_bridges` is not managed"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(answer->payload, c.payload) << c.name << " " << c.args;
  }
}

TEST_F(Dispatcher, UnknownNamesAreNotTaken) {
  // Names are matched exactly: a different case, a trailing space, an empty name or a name absent
  // from the table all make invoke_handler decline the call.
  for (const char* name : {"get_bridge_connection", "ECHO_MAIN", "echo_main ", ""})
    EXPECT_FALSE(call(name, "{}").has_value()) << name;
}

TEST_F(Dispatcher, RateLimitCountsOnlyDecodedCalls) {
  // Refused decodings neither count nor are refused by the limit.
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(call("echo_main", "{}")->ok);
  // The 20 calls above each failed decoding and left the count at zero, so exactly 10 decoded
  // calls still fit within the limit.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call("echo_main", R"({"name":"n","port":1})")->ok) << i;
  auto eleventh = call("echo_main", R"({"name":"n","port":1})");
  EXPECT_FALSE(eleventh->ok);
  EXPECT_EQ(eleventh->payload, "rate-limited: max 10 calls/sec for `echo_main`");
  // Each command keeps its own count: echo_main's exhausted limit does not touch echo_task.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(call("echo_task", R"({"size":1})")->ok) << i;
  EXPECT_EQ(call("echo_task", R"({"size":1})")->payload, "rate-limited: max 10 calls/sec for `echo_task`");
  // Thirty calls in a row pass because `unlimited` has no admission check.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(call("unlimited", "{}")->ok);
}

TEST_F(Dispatcher, OverlappingTaskCallsEachGetTheirOwnAnswer) {
  std::vector<std::shared_ptr<std::optional<std::string>>> answers;
  // All eight calls are started before any pumping, so their coroutines overlap. Each one must
  // still receive the size it was given, showing that answers are not crossed between calls.
  for (int i = 0; i < 8; ++i) {
    auto a = std::make_shared<std::optional<std::string>>();
    answers.push_back(a);
    InvokeCall c{"echo_task", json{{"size", i}}, Responder(main, [a](bool, std::string p) { *a = p; })};
    ASSERT_TRUE(invoke_handler(app, c));
  }
  ASSERT_TRUE(main.pump_until(
      [&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->has_value(); }); }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(**answers[i], std::to_string(i));
}

TEST_F(Dispatcher, DroppedResponderRejectsOnce) {
  std::optional<Answer> answer;
  {
    // The Responder is destroyed without ever answering.
    Responder r(main, [&](bool ok, std::string p) { answer = Answer{ok, p}; });
  }
  // Checked without pumping: destruction rejects at once, and the callback runs only that one
  // time.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
}

TEST_F(Dispatcher, InvalidUtf8InAValueNeverBreaksTheAnswer) {
  // An ordinary call first, so the dispatcher is known to work before the serializer alone is
  // exercised below.
  auto answer = call("echo_main", "{\"name\":\"ok\",\"port\":1}");
  ASSERT_TRUE(answer->ok);
  std::optional<Answer> got;
  Responder r(main, [&](bool ok, std::string p) { got = Answer{ok, p}; });
  // Answering directly delivers synchronously here. The lone 0xFF byte is not valid UTF-8, and it
  // is expected to serialize as U+FFFD (EF BF BD) so the payload stays valid JSON text.
  r.respond(json(std::string("a\xff") + "b"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->payload,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace tessary
