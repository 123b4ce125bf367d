// The Linux host with its real parts: the window under Xvfb, WebKitGTK, the session bus. Each
// case runs under tests/support/run-isolated, so it has a display and a session bus of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "support/host_process.hpp"

namespace tessary::testing {
namespace {

// What a page sees when it calls the channel: {ok, value} or {ok: false, type, error}.
std::string call_in_page(const std::string& expression) {
  return "try { return {ok: true, value: await " + expression +
         "}; } catch (e) { return {ok: false, type: typeof e, error: String(e)}; }";
}

TEST(HostChannel, CommandsAnswerThePage) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  struct Case {
    const char* call;
    json expected;
  };
  const Case cases[] = {
      // Answered from a worker thread.
      {R"(__TESSARY__.invoke('echo', {text: 'héllo "there"'}))", {{"ok", true}, {"value", "héllo \"there\""}}},
      // A failure reaches the page as the bare text, not an Error.
      {R"(__TESSARY__.invoke('fail', {message: 'it broke: really'}))",
       {{"ok", false}, {"type", "string"}, {"error", "it broke: really"}}},
      {R"(__TESSARY__.invoke('nope'))", {{"ok", false}, {"type", "string"}, {"error", "unknown command `nope`"}}},
      {R"(__TESSARY__.invoke('echo', {}))",
       {{"ok", false}, {"type", "string"}, {"error", "command `echo` is missing required argument `text`"}}},
      {R"(__TESSARY__.invoke('platform:window:set_title', {title: 'x'}))",
       {{"ok", false}, {"type", "string"}, {"error", "platform operation `platform:window:set_title` is not allowed"}}},
      {R"(__TESSARY__.app.getVersion())", {{"ok", true}, {"value", "0.2.0-beta.1"}}},
      {R"(__TESSARY__.app.getIdentifier())", {{"ok", true}, {"value", "orvane.launcher"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(host.eval(call_in_page(c.call)), c.expected) << c.call;
}

TEST(HostChannel, GlobalsAreFixedAndCarryTheOsFacts) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json facts = host.eval(R"(
    const before = window.__TESSARY__;
    try { window.__TESSARY__ = {}; } catch (e) {}
    try { window.__TESSARY__.invoke = null; } catch (e) {}
    return {
      same: window.__TESSARY__ === before && typeof window.__TESSARY__.invoke === 'function',
      frozen: Object.isFrozen(window.__TESSARY__) && Object.isFrozen(window.__TESSARY__.os),
      platform: __TESSARY__.os.platform,
      family: __TESSARY__.os.family,
      archKnown: __TESSARY__.os.arch.length > 0,
    };)");
  EXPECT_EQ(facts,
            (json{{"same", true}, {"frozen", true}, {"platform", "linux"}, {"family", "unix"}, {"archKnown", true}}));
}

TEST(HostChannel, MessagesWithoutTheNonceAreRefused) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  // Straight at the message handler, as a script that was not injected by the launcher would.
  const json answers = host.eval(R"(
    const post = (m) => window.webkit.messageHandlers.tessary.postMessage(m)
        .then((v) => 'answered ' + JSON.stringify(v), (e) => 'refused');
    return [
      await post(JSON.stringify({cmd: 'echo', args: {text: 'x'}})),
      await post(JSON.stringify({nonce: 'guess', cmd: 'echo', args: {text: 'x'}})),
      await post({cmd: 'echo'}),
    ];)");
  EXPECT_EQ(answers, (json{"refused", "refused", "refused"}));
}

// Answers of the sizes the front end gets (a log tail, a fetched text, a large one), many in a row
// and many outstanding together: each arrives whole, and the launcher lives through all of them.
TEST(HostChannel, ManyLargeAnswersArriveWhole) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  // How many of the calls of one batch answered whole: one after another, or all outstanding together.
  const auto whole = [&](int count, const std::string& sizes, bool together) {
    const std::string js = R"(
      const sizes = )" + sizes +
                           R"(;
      const call = async (bytes) => {
        const lines = await __TESSARY__.invoke('lines_of', {bytes});
        return lines.length === Math.ceil(bytes / 100) && lines.every((l, i) => l.startsWith(String(i)) && l.length === 100);
      };
      let whole = 0;
      if ()" + (together ? "true" : "false") +
                           R"() {
        whole = (await Promise.all(Array.from({length: )" +
                           std::to_string(count) +
                           R"(}, (_, i) => call(sizes[i % sizes.length])))).filter(Boolean).length;
      } else {
        for (let i = 0; i < )" +
                           std::to_string(count) + R"(; ++i) whole += (await call(sizes[i % sizes.length])) ? 1 : 0;
      }
      return whole;)";
    const auto answer = host.request("eval", {{"js", js}}, 180s);
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.value;
  };
  for (int batch = 0; batch < 3; ++batch) EXPECT_EQ(whole(100, "[20000]", false), 100) << "20 KB, batch " << batch;
  EXPECT_EQ(whole(20, "[1000000]", false), 20) << "1 MB";
  for (int batch = 0; batch < 2; ++batch)
    EXPECT_EQ(whole(100, "[40, 1000, 20000, 100000, 1000, 40, 20000, 1000000]", true), 100) << "mixed, batch " << batch;
  EXPECT_TRUE(host.running());
}

TEST(HostEvents, ArriveInEmissionOrder) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json seen = host.eval(R"(
    const got = [];
    const twice = [];
    const unlisten = await __TESSARY__.event.listen('test-tick', (e) => got.push(e.payload.index));
    await __TESSARY__.event.listen('test-tick', (e) => twice.push(e.event));
    await __TESSARY__.invoke('emit_many', {count: 300});
    // Events travel in batches, yet none emitted before an answer comes after it.
    const atAnswer = got.length;
    while (got.length < 300) await new Promise((r) => setTimeout(r, 10));
    unlisten();
    await __TESSARY__.invoke('emit_many', {count: 5});
    while (twice.length < 305) await new Promise((r) => setTimeout(r, 10));
    return {got, atAnswer, second: twice.length, name: twice[0]};)");
  std::vector<int> expected(300);
  for (int i = 0; i < 300; ++i) expected[i] = i;
  EXPECT_EQ(seen["got"], json(expected)) << "the unlistened handler got nothing more, the rest in order";
  EXPECT_EQ(seen["atAnswer"], 300);
  EXPECT_EQ(seen["second"], 305);
  EXPECT_EQ(seen["name"], "test-tick");
}

TEST(HostScheme, ServesTheEmbeddedFilesWithTypesAndThePagePolicy) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json served = host.eval(R"(
    const get = async (path) => {
      const r = await fetch(path);
      return {status: r.status, type: r.headers.get('content-type'),
              policy: r.headers.get('content-security-policy'), start: (await r.text()).slice(0, 15)};
    };
    return {script: await get('/app.js'), page: await get('/second?tab=x#y'), fallback: await get('/no/such/route')};)");
  EXPECT_EQ(served["script"], (json{{"status", 200},
                                    {"type", "text/javascript; charset=utf-8"},
                                    {"policy", nullptr},
                                    {"start", "window.scriptFi"}}));
  EXPECT_EQ(served["page"]["status"], 200);
  EXPECT_EQ(served["page"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(served["page"]["start"], "<!doctype html>");
  const std::string policy = served["page"]["policy"];
  EXPECT_TRUE(policy.starts_with("default-src 'self'; connect-src 'self' ")) << policy;
  const size_t script_at = policy.find("; script-src ");
  ASSERT_NE(script_at, std::string::npos) << policy;
  const std::string script = policy.substr(script_at + 2, policy.find(';', script_at + 2) - script_at - 2);
  EXPECT_TRUE(script.starts_with("script-src 'self' 'sha256-")) << script;
  EXPECT_EQ(script.find("unsafe-inline"), std::string::npos) << script;
  // A path that names no file is the home page.
  EXPECT_EQ(served["fallback"]["status"], 200);
  EXPECT_EQ(served["fallback"]["start"], "<!doctype html>");
}

TEST(HostPolicy, OnlyHashedInlineScriptsRun) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json result = host.eval(R"(
    const blocked = new Promise((r) => {
      document.addEventListener('securitypolicyviolation', (e) => r(e.effectiveDirective));
      setTimeout(() => r('no violation'), 5000);
    });
    const s = document.createElement('script');
    s.textContent = 'window.unhashedRan = true;';
    document.head.appendChild(s);
    return {violated: await blocked, hashed: window.hashedInlineRan === true, file: window.scriptFileRan === true,
            unhashed: window.unhashedRan === true};)");
  EXPECT_EQ(result, (json{{"violated", "script-src-elem"}, {"hashed", true}, {"file", true}, {"unhashed", false}}));
}

TEST(HostNavigation, LeavingTheAppOriginIsRefused) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const char* refused[] = {
      "location = 'https://example.com/'",
      "document.getElementById('to-web').click()",
      "document.getElementById('to-file').click()",
      // A release build never shows the development server.
      "location = 'http://localhost:3104/'",
      "location = 'orvane-app://other/index.html'",
  };
  for (int i = 0; i < static_cast<int>(std::size(refused)); ++i) {
    // A mark on the document survives only if the document does. The attempt gets time to go
    // through, as it would if it were allowed.
    host.eval("window.mark = " + std::to_string(i) + "; " + refused[i] + "; return null;");
    ASSERT_TRUE(host.request("pause", {{"ms", 300}}).ok);
    ASSERT_TRUE(host.request("wait_load").ok);
    const json page = host.eval("return {mark: window.mark, href: location.href};");
    EXPECT_EQ(page, (json{{"mark", i}, {"href", "orvane-app://app/index.html"}})) << refused[i];
  }
  // A file dropped on the window becomes a navigation to its file: URI from outside the page.
  host.eval("window.mark = 'drop'; return null;");
  ASSERT_TRUE(host.request("load_uri", {{"uri", "file://" + (sandbox.root() / "home").string() + "/"}}).ok);
  ASSERT_TRUE(host.request("pause", {{"ms", 300}}).ok);
  ASSERT_TRUE(host.request("wait_load").ok);
  EXPECT_EQ(host.eval("return {mark: window.mark, href: location.href};"),
            (json{{"mark", "drop"}, {"href", "orvane-app://app/index.html"}}));

  // Our own pages are fine, and they get the globals too.
  host.eval("document.getElementById('to-second').click(); return null;");
  ASSERT_TRUE(host.request("pause", {{"ms", 300}}).ok);
  ASSERT_TRUE(host.request("wait_load").ok);
  EXPECT_EQ(host.eval("return [location.href, await __TESSARY__.invoke('echo', {text: 'here too'})];"),
            (json{"orvane-app://app/second.html", "here too"}));
}

TEST(HostNavigation, ADevelopmentBuildShowsItsServerWithTheChannel) {
  Sandbox sandbox;
  // Serves the test pages as the front end's development server would: plain HTTP on loopback.
  BackgroundProgram server(
      {"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", TESSARY_TEST_PAGES, "0"},
      sandbox.environment());
  const auto port_at = server.first_line().find(" port ");
  ASSERT_NE(port_at, std::string::npos) << server.first_line();
  const std::string port =
      server.first_line().substr(port_at + 6, server.first_line().find(' ', port_at + 6) - port_at - 6);
  const std::string dev_url = "http://127.0.0.1:" + port + "/";
  HostProcess host(sandbox, {}, {{"TESSARY_TEST_DEV_URL", dev_url}});
  EXPECT_EQ(host.eval("return [location.href, await __TESSARY__.invoke('echo', {text: 'dev'})];"),
            (json{dev_url, "dev"}));
  // The embedded pages are another origin now.
  host.eval("window.mark = 'dev'; location = 'orvane-app://app/index.html'; return null;");
  ASSERT_TRUE(host.request("pause", {{"ms", 300}}).ok);
  ASSERT_TRUE(host.request("wait_load").ok);
  EXPECT_EQ(host.eval("return [window.mark, location.href];"), (json{"dev", dev_url}));
}

TEST(HostNavigation, NoNewWindows) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  ASSERT_TRUE(host.request("allow_popups").ok);
  const json result = host.eval(R"(
    const opened = window.open('orvane-app://app/second.html');
    document.getElementById('new-window').click();
    await new Promise((r) => setTimeout(r, 300));
    return {opened: opened === null, href: location.href};)");
  EXPECT_EQ(result, (json{{"opened", true}, {"href", "orvane-app://app/index.html"}}));
}

TEST(HostStorage, PageDataSurvivesARestart) {
  Sandbox sandbox;
  {
    HostProcess first(sandbox);
    // A store value set and never saved by the page is written when the launcher exits.
    first.eval(R"(
      localStorage.setItem('tessary:test', 'kept across runs');
      await __TESSARY__.invoke('platform:store:set', {path: 'tessary-layout.json', key: 'layout', value: 'wide'});
      return null;)");
    EXPECT_EQ(first.exit(0), 0);
  }
  HostProcess second(sandbox);
  EXPECT_EQ(second.eval(R"(return [localStorage.getItem('tessary:test'),
      await __TESSARY__.invoke('platform:store:load', {path: 'tessary-layout.json'})];)"),
            (json{"kept across runs", {{"entries", {{"layout", "wide"}}}}}));
}

TEST(HostWindow, CannotBeMadeSmallerThanTheMinimum) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json start = host.request("window").value;
  EXPECT_EQ(start["width"], 1280);
  EXPECT_EQ(start["height"], 800);
  ASSERT_TRUE(host.request("resize", {{"width", 800}, {"height", 600}}).ok);
  json now;
  for (int i = 0; i < 200; ++i) {
    now = host.request("window").value;
    if (now["width"] != 1280 || now["height"] != 800) break;
    host.request("pause", {{"ms", 10}});
  }
  EXPECT_EQ(now["width"], 1024);
  EXPECT_EQ(now["height"], 700);
}

// The frameless window is resized by dragging its edge, as with a frame from the window manager.
TEST(HostWindow, DraggingTheEdgeResizesIt) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  ASSERT_TRUE(host.request("move", {{"x", 100}, {"y", 100}}).ok);
  json start;
  for (int i = 0; i < 200; ++i) {
    start = host.request("window").value;
    if (start["x"] == 100) break;
    host.request("pause", {{"ms", 10}});
  }
  ASSERT_EQ(start["x"], 100);
  const int right = 100 + start["width"].get<int>() - 2;
  const int middle = 100 + start["height"].get<int>() / 2;
  const auto env = sandbox.environment();
  const ProgramRun drag = run_program(
      {"/usr/bin/xdotool", "mousemove", std::to_string(right), std::to_string(middle), "mousedown", "1", "sleep", "0.2",
       "mousemove", std::to_string(right + 150), std::to_string(middle), "sleep", "0.2", "mouseup", "1"},
      env);
  ASSERT_EQ(drag.exit_code, 0) << drag.err;
  json now;
  for (int i = 0; i < 300; ++i) {
    now = host.request("window").value;
    if (now["width"] != start["width"]) break;
    host.request("pause", {{"ms", 10}});
  }
  EXPECT_EQ(now["width"].get<int>(), start["width"].get<int>() + 150);
  EXPECT_EQ(now["height"], start["height"]);
  EXPECT_EQ(now["x"], 100);
}

// A panel that shows trays: a status-notifier watcher with a host, on the bus before the launcher
// starts. Without one, closing the window minimises it instead of hiding it.
class TrayPanel {
 public:
  explicit TrayPanel(const Sandbox& sandbox)
      : watcher_({"/bin/sh", "-c",
                  "(gdbus wait --session --timeout 30 org.kde.StatusNotifierWatcher && echo up) & "
                  "exec /usr/bin/python3 -m dbusmock --template \"$0\" >/dev/null",
                  TESSARY_TEST_PROGRAMS_DIR "/status_notifier_watcher.py"},
                 sandbox.environment()) {
    if (watcher_.first_line() != "up") ADD_FAILURE() << "the status-notifier watcher did not start";
  }

 private:
  BackgroundProgram watcher_;
};

// Reads the saved state of the window `main`, once it satisfies `done`.
json saved_main_state(const Sandbox& sandbox, HostProcess& host, const std::function<bool(const json&)>& done) {
  json state;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(sandbox.data_dir() / ".window-state.json");
    state = json::parse(in, nullptr, false);
    if (state.is_object() && state.contains("main") && done(state["main"])) return state["main"];
    host.request("pause", {{"ms", 10}});
  }
  return state;
}

TEST(HostWindow, PlacementIsSavedAndRestored) {
  Sandbox sandbox;
  {
    TrayPanel panel(sandbox);
    HostProcess first(sandbox);
    ASSERT_TRUE(first.request("resize", {{"width", 1100}, {"height", 760}}).ok);
    ASSERT_TRUE(first.request("move", {{"x", 30}, {"y", 40}}).ok);
    // Written once the moves settle, without waiting for the exit.
    const json settled =
        saved_main_state(sandbox, first, [](const json& s) { return s["width"] == 1100 && s["x"] == 30; });
    EXPECT_EQ(settled, (json{{"width", 1100},
                             {"height", 760},
                             {"x", 30},
                             {"y", 40},
                             {"maximized", false},
                             {"visible", true},
                             {"decorated", false},
                             {"fullscreen", false}}));
    // Closing hides: that is saved too, and must not keep the next start hidden.
    ASSERT_TRUE(first.request("close").ok);
    EXPECT_EQ(saved_main_state(sandbox, first, [](const json& s) { return s["visible"] == false; })["visible"], false);
    EXPECT_EQ(first.exit(0), 0);
  }
  // The data folder is the user's alone.
  EXPECT_EQ(std::filesystem::status(sandbox.data_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  HostProcess second(sandbox);
  const json facts = second.request("window").value;
  EXPECT_EQ(facts["visible"], true);
  EXPECT_EQ(facts["width"], 1100);
  EXPECT_EQ(facts["height"], 760);
  EXPECT_EQ(facts["x"], 30);
  EXPECT_EQ(facts["y"], 40);
}

TEST(HostWindow, CloseHidesAndTheProcessLives) {
  struct Case {
    const char* name;
    std::function<void(HostProcess&)> close;
  };
  const Case cases[] = {
      {"window manager", [](HostProcess& h) { ASSERT_TRUE(h.request("close").ok); }},
      {"page", [](HostProcess& h) { h.eval("await __TESSARY__.window.close(); return null;"); }},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    TrayPanel panel(sandbox);
    HostProcess host(sandbox);
    ASSERT_EQ(host.request("window").value["visible"], true);
    c.close(host);
    EXPECT_EQ(wait_visible(host, false)["visible"], false) << c.name;
    EXPECT_TRUE(host.running()) << c.name;
    // Still answering, and the hidden state is what was saved.
    EXPECT_EQ(host.eval("return __TESSARY__.invoke('echo', {text: 'alive'});"), "alive");
    std::ifstream saved(sandbox.data_dir() / ".window-state.json");
    const json state = json::parse(saved, nullptr, false);
    EXPECT_EQ(state["main"]["visible"], false) << c.name;
  }
}

TEST(HostSecondStart, HandsTheArgumentsOverAndBringsTheWindowBack) {
  Sandbox sandbox;
  TrayPanel panel(sandbox);
  HostProcess host(sandbox);
  struct Case {
    const char* argument;
    bool announced;
  };
  const Case cases[] = {
      {"tessary://auth/callback?token=x", true},
      // The same link again is announced again.
      {"tessary://auth/callback?token=x", true},
      // Product schemes are not ours: nothing is announced, the window still comes back.
      {"tessary-velmo://x", false},
  };
  size_t announced = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(host.request("close").ok);
    ASSERT_EQ(wait_visible(host, false)["visible"], false);
    // The real launcher, with no display at all: a second start must not need one.
    const ProgramRun second = run_program({TESSARY_LAUNCHER, c.argument}, sandbox.environment({{"DISPLAY", ""}}));
    EXPECT_EQ(second.exit_code, 0) << c.argument << "\n" << second.err;
    // The hand-over is done when the second start has ended.
    EXPECT_EQ(host.request("window").value["visible"], true) << c.argument;
    if (c.announced) ++announced;
    const auto links = host.notices("deep-link");
    ASSERT_EQ(links.size(), announced) << c.argument;
    if (c.announced) {
      EXPECT_EQ(links.back()["urls"], json::array({c.argument}));
    }
  }
}

// The desktop knows the launcher: a tessary:// link opened anywhere reaches the running one.
TEST(HostSecondStart, XdgOpenOfATessaryLinkReachesTheRunningLauncher) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const auto env = sandbox.environment();
  const ProgramRun installed = run_program({TESSARY_INSTALL_DESKTOP_ENTRY, TESSARY_LAUNCHER}, env);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::string link = "tessary://auth/callback?token=via-desktop";
  const ProgramRun opened = run_program({"/usr/bin/xdg-open", link}, env);
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const auto links = host.notices("deep-link", 1);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["urls"], json::array({link}));
}

TEST(HostFirstStart, ADeepLinkWaitsForTheFirstSubscriber) {
  Sandbox sandbox;
  HostProcess host(sandbox, {"--some-flag", "tessary://auth/callback?token=first"});
  const auto links = host.notices("deep-link", 1);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["urls"], json::array({"tessary://auth/callback?token=first"}));
  EXPECT_EQ(host.eval("return __TESSARY__.invoke('platform:deep_link:get_current');"),
            json::array({"tessary://auth/callback?token=first"}));
}

// The web processes among the descendants of `root`.
std::vector<pid_t> web_processes(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    all[std::stoi(stat.substr(0, open))] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    for (pid_t up = info.first; up > 1 && all.contains(up); up = all[up].first) {
      if (up == root) {
        if (info.second.starts_with("WebKitWebProces")) found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Kills the page's web process as a crash would.
void crash_web_process(HostProcess& host) {
  const auto web = web_processes(host.pid());
  ASSERT_EQ(web.size(), 1u);
  ASSERT_EQ(kill(web[0], SIGKILL), 0);
}

// Waits until the start page is back, a new document with the channel; answers what the page saw.
json wait_for_start_page(HostProcess& host) {
  json seen;
  for (int i = 0; i < 500; ++i) {
    const auto a = host.request("eval", {{"js",
                                          "return [window.mark ?? null, location.href, "
                                          "await __TESSARY__.invoke('echo', {text: 'back'})];"}});
    if (a.ok) {
      seen = a.value;
      if (seen[0].is_null()) break;
    }
    host.request("pause", {{"ms", 20}});
  }
  return seen;
}

json wait_for_dialogs(HostProcess& host) {
  json shown;
  for (int i = 0; i < 500; ++i) {
    shown = host.request("dialogs").value;
    if (!shown.empty()) break;
    host.request("pause", {{"ms", 20}});
  }
  return shown;
}

// A crashed web process leaves no blank window: the start page comes back, three times a minute;
// after that the user chooses between reloading and quitting.
TEST(HostWebProcess, ACrashReloadsTheStartPageAndRepeatedCrashesAsk) {
  Sandbox sandbox;
  HostProcess host(sandbox);
  const json back = {nullptr, "orvane-app://app/index.html", "back"};
  const auto crash_and_reload = [&](int n) {
    host.eval("window.mark = 'old page'; return null;");
    crash_web_process(host);
    EXPECT_EQ(wait_for_start_page(host), back) << "crash " << n;
    EXPECT_EQ(host.request("dialogs").value, json::array()) << "crash " << n;
  };
  for (int n = 1; n <= 3; ++n) crash_and_reload(n);

  crash_web_process(host);
  const json asked = wait_for_dialogs(host);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["text"], "Tessary's page keeps stopping");
  EXPECT_EQ(asked[0]["buttons"], (json{"_Quit", "_Reload"}));
  ASSERT_TRUE(host.request("press", {{"label", "_Reload"}}).ok);
  EXPECT_EQ(wait_for_start_page(host), back);
  EXPECT_EQ(host.request("dialogs").value, json::array());

  // Reloading by hand starts the count afresh.
  for (int n = 1; n <= 3; ++n) crash_and_reload(n);
  crash_web_process(host);
  ASSERT_EQ(wait_for_dialogs(host).size(), 1u);
  ASSERT_TRUE(host.request("press", {{"label", "_Quit"}}).ok);
  EXPECT_EQ(host.stop_with(0), 0);
}

// The exit that saves: a value set by the page and never saved, and the window's last placement.
TEST(HostSignals, EndTheLauncherThroughItsNormalExit) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Sandbox sandbox;
    {
      HostProcess first(sandbox);
      first.eval(
          R"(await __TESSARY__.invoke('platform:store:set', {path: 'tessary-layout.json', key: 'layout', value: 'wide'});
                    return null;)");
      ASSERT_TRUE(first.request("move", {{"x", 30}, {"y", 40}}).ok);
      for (int i = 0; i < 200 && first.request("window").value["x"] != 30; ++i) first.request("pause", {{"ms", 10}});
      EXPECT_EQ(first.stop_with(signal), 0);
    }
    std::ifstream saved(sandbox.data_dir() / ".window-state.json");
    const json state = json::parse(saved, nullptr, false);
    EXPECT_EQ(state["main"]["x"], 30);
    EXPECT_EQ(state["main"]["y"], 40);
    HostProcess second(sandbox);
    EXPECT_EQ(second.eval("return __TESSARY__.invoke('platform:store:load', {path: 'tessary-layout.json'});"),
              (json{{"entries", {{"layout", "wide"}}}}));
  }
}

// Started as a D-Bus service, the launcher still sets up and shows its window, and later starts
// reach it as second starts.
TEST(HostFirstStart, AsADbusServiceItStillStartsAndTakesLaterStarts) {
  Sandbox sandbox;
  TrayPanel panel(sandbox);
  HostProcess host(sandbox, {"--gapplication-service"});
  EXPECT_EQ(wait_visible(host, true)["visible"], true);
  ASSERT_TRUE(host.request("close").ok);
  ASSERT_EQ(wait_visible(host, false)["visible"], false);
  const std::string link = "tessary://auth/callback?token=service";
  const ProgramRun second = run_program({TESSARY_LAUNCHER, link}, sandbox.environment({{"DISPLAY", ""}}));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(host.request("window").value["visible"], true);
  const auto links = host.notices("deep-link", 1);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["urls"], json::array({link}));
}

// A saved placement is restored only within what the screen (1920 × 1080 here) can show.
TEST(HostWindow, ASavedPlacementBeyondTheScreenIsBroughtBack) {
  Sandbox sandbox;
  std::filesystem::create_directories(sandbox.data_dir());
  {
    std::ofstream out(sandbox.data_dir() / ".window-state.json");
    out << R"({"main": {"width": 2147483647, "height": 2147483647, "x": 1919, "y": 1079, "maximized": false,
               "visible": true, "decorated": false, "fullscreen": false}})";
  }
  HostProcess host(sandbox);
  const json facts = host.request("window").value;
  EXPECT_LE(facts["width"].get<int>(), 1920);
  EXPECT_LE(facts["height"].get<int>(), 1080);
  EXPECT_LE(host.eval("return window.innerWidth;").get<int>(), 1920);
  // The title bar lies on the screen.
  EXPECT_LE(facts["x"].get<int>() + 100, 1920);
  EXPECT_LE(facts["y"].get<int>() + 44, 1080);
  EXPECT_GE(facts["y"].get<int>(), 0);
  EXPECT_EQ(host.exit(0), 0);
  std::ifstream saved(sandbox.data_dir() / ".window-state.json");
  const json state = json::parse(saved, nullptr, false);
  EXPECT_LE(state["main"]["width"].get<int>(), 1920);
  EXPECT_LE(state["main"]["height"].get<int>(), 1080);
}

// Store names are the page's to choose: none reaches the web view's data or another folder.
TEST(HostStorage, StoreNamesStayInTheStoreFolder) {
  Sandbox sandbox;
  // An existing user's store, where earlier versions kept it.
  std::filesystem::create_directories(sandbox.data_dir());
  { std::ofstream(sandbox.data_dir() / "tessary-layout.json") << R"({"layout": "from before"})"; }
  HostProcess host(sandbox);
  std::filesystem::create_directories(sandbox.data_dir() / "stores" / "folder.json");
  const json answers = host.eval(R"(
    const load = (path) => __TESSARY__.invoke('platform:store:load', {path}).then((v) => v, (e) => 'refused: ' + e);
    return [await load('webview'), await load('folder.json'), await load('tessary-layout.json')];)");
  EXPECT_EQ(answers, (json{{{"entries", json::object()}},
                           "refused: cannot read store folder.json",
                           {{"entries", {{"layout", "from before"}}}}}));
  EXPECT_TRUE(host.running());
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.data_dir() / "webview"));
  EXPECT_TRUE(std::filesystem::exists(sandbox.data_dir() / "stores" / "tessary-layout.json"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "tessary-layout.json"));
}

TEST(HostStartup, NoSessionBusIsAStartupFailure) {
  Sandbox sandbox;
  const ProgramRun run = run_program(
      {TESSARY_LAUNCHER},
      sandbox.environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.root() / "no-bus").string()}}), 30s);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.exit_code, -1) << "it ran on instead of failing";
  EXPECT_TRUE(run.err.starts_with("error while running Tessary launcher: ")) << run.err;
}

// With a session bus but no display, a first start ends with its own words; a quit needs no display.
TEST(HostStartup, NoDisplayIsAStartupFailureButAQuitStillWorks) {
  Sandbox sandbox;
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case alone[] = {
      {{{"DISPLAY", ""}},
       {},
       1,
       "error while running Tessary launcher: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
      {{{"DISPLAY", ":59999"}},
       {},
       1,
       "error while running Tessary launcher: cannot open a display (DISPLAY=:59999)\n"},
      // Nothing runs that a quit could end, and it starts nothing.
      {{{"DISPLAY", ""}}, {"--quit"}, 0, ""},
      {{}, {"--quit"}, 0, ""},
  };
  for (const auto& c : alone) {
    std::vector<std::string> argv = {TESSARY_LAUNCHER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_program(argv, sandbox.environment(c.env), 30s);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir())) << "a start that ended made the data folder";

  // A running launcher is ended by a --quit that has no display (second starts with links are
  // handed over without one too, above).
  HostProcess host(sandbox);
  const ProgramRun quit = run_program({TESSARY_LAUNCHER, "--quit"}, sandbox.environment({{"DISPLAY", ""}}));
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace tessary::testing
