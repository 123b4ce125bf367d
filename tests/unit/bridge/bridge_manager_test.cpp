// restart_bridge with the stand-in bridge as the program: real child processes on loopback ports,
// their output in real log files under a private HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
extern "C" {
#include <sys/pidfd.h>
}

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "build_settings.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/bridge_logs.hpp"
#include "src/bridge/bridge_manager.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/other_account.hpp"
#include "support/ports.hpp"
#include "support/proxy_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::read_file;
using testing::write_file;

const fs::path kStandIn = TESSARY_STANDIN_BRIDGE;
constexpr const char* kNotFound =
    "Bridge binary not found. Set TESSARY_BRIDGE_BIN or run 'dotnet build' for Tessary.Bridge.";

// Short enough for a table, long enough for a loaded machine to start a child and answer.
constexpr BridgeHealthBudget kShortBudget{.request = 300ms, .pause = 100ms, .total = 1500ms};

std::string healthy_message(std::uint16_t port) {
  return "Bridge on :" + std::to_string(port) + " restarted and healthy.";
}
std::string unhealthy_message(std::uint16_t port) {
  return "Bridge on :" + std::to_string(port) +
         " was (re)started but has not answered /api/health yet. If a product app already owns this port, quit it "
         "and try again.";
}

// A port in the bridge range that nothing listens on now. Cases run as separate processes, so
// each picks at random.
std::uint16_t free_bridge_port() {
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> range(kBridgePortFirst, kBridgePortLast);
  for (;;) {
    const auto port = static_cast<std::uint16_t>(range(pick));
    if (!testing::loopback_port_accepts(port)) return port;
  }
}

// Whether the process is still running: an ended one has a readable pidfd, a reaped one none.
bool running(pid_t pid) {
  UniqueFd fd(pidfd_open(pid, 0));
  if (!fd) return false;
  pollfd p{fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

fs::path log_of(std::uint16_t port) { return bridge_log_path(port); }

// Every running stand-in started for the port, found by its program and environment.
std::set<pid_t> bridges_on(std::uint16_t port) {
  std::set<pid_t> pids;
  const std::string wanted = "TESSARY_BRIDGE_PORT=" + std::to_string(port);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // An ended process has no program any more.
    if (fs::read_symlink(entry.path() / "exe", ec) != fs::canonical(kStandIn) || ec) continue;
    const std::string environment = read_file(entry.path() / "environ");
    size_t at = 0;
    for (size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1)
      if (environment.compare(at, end - at, wanted) == 0) pids.insert(std::stoi(name));
  }
  return pids;
}

// The pids of every stand-in that started with its output in the port's log, in order.
std::vector<pid_t> started_pids(std::uint16_t port) {
  std::vector<pid_t> pids;
  const std::string text = read_file(log_of(port));
  const std::string marker = "starting, pid ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    pids.push_back(std::stoi(text.substr(at + marker.size())));
  return pids;
}

// The stand-in prints its lines as it goes: wait until the log holds `text`.
bool log_shows(std::uint16_t port, const std::string& text) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (read_file(log_of(port)).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class BridgeRestart : public ::testing::Test {
 protected:
  BridgeRestart() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
  }
  // Children outlive their launcher on purpose; a test's own must not outlive the test.
  ~BridgeRestart() override {
    auto& state = app.state<BridgeOpsState>();
    state.with([](auto& children) {
      for (auto& [port, child] : children) {
        (void)child.send_signal(SIGKILL);
        child.wait_for_end(5s);
      }
      children.clear();
    });
  }

  // restart_bridge through the command table, with a fresh rate-limit budget.
  Answer call(const json& port, std::chrono::milliseconds wait = 20s) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    return testing::call_command(app, "restart_bridge", json{{"port", port}},
                                 [&](auto done) { EXPECT_TRUE(main.pump_until(done, wait)); });
  }

  // The body with a health budget of the test's choosing.
  Outcome restart(std::uint16_t port, BridgeHealthBudget budget) {
    std::promise<Outcome> done;
    auto answer = done.get_future();
    // No captures: the coroutine keeps its parameters, not a lambda object that is gone.
    auto body = [](App& app, std::uint16_t port, BridgeHealthBudget budget, std::promise<Outcome>& done) -> Task<void> {
      done.set_value(co_await restart_bridge_on_port(app, port, budget));
    };
    asio::co_spawn(Runtime::shared().executor(), body(app, port, budget, done), asio::detached);
    return answer.get();
  }

  std::optional<pid_t> registered_pid(std::uint16_t port) {
    return app.state<BridgeOpsState>().with([port](auto& children) -> std::optional<pid_t> {
      auto it = children.find(port);
      if (it == children.end()) return std::nullopt;
      return it->second.pid;
    });
  }

  testing::TempDir root;
  testing::ScopedEnv home{"HOME", (root / "home").string()};
  testing::ScopedEnv program{"TESSARY_BRIDGE_BIN", kStandIn.string()};
  testing::ScopedEnv environment{"TESSARY_BRIDGE_ENVIRONMENT", std::nullopt};
  testing::ScopedEnv mode{"STANDIN_BRIDGE_MODE", std::nullopt};
  testing::ScopedEnv delay{"STANDIN_BRIDGE_DELAY_MS", std::nullopt};
  testing::CleanProxyEnv no_proxies;
  testing::FakeMainThread main;
  App app;
};

json answer_json(const Answer& a) { return json::parse(a.payload); }

// The answer's text: spawned, healthy and message in that order.
std::string answer_text(bool healthy, const std::string& message) {
  return dump_json(ordered_json{{"spawned", true}, {"healthy", healthy}, {"message", message}});
}

TEST_F(BridgeRestart, PortRangeEdges) {
  struct Case {
    json port;
    bool accepted;
  };
  const Case cases[] = {{0, false}, {4999, false}, {5000, true}, {9999, true}, {10000, false}, {65535, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.dump());
    const bool was_free = !testing::loopback_port_accepts(c.port.get<std::uint16_t>());
    const Answer a = call(c.port);
    if (!c.accepted) {
      EXPECT_EQ(a.payload, "Port " + c.port.dump() + " is outside the Bridge range 5000-9999.");
      EXPECT_FALSE(a.ok);
      EXPECT_FALSE(registered_pid(c.port.get<std::uint16_t>()));
      continue;
    }
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(answer_json(a)["spawned"], true);
    EXPECT_TRUE(registered_pid(c.port.get<std::uint16_t>()));
    // Someone else's service on the port would answer in our child's place.
    if (was_free) {
      EXPECT_EQ(answer_json(a)["message"], healthy_message(c.port.get<std::uint16_t>()));
    }
  }
  // Outside 16 bits the call never reaches the body.
  for (const json& port : {json(70000), json(-1), json("5100")}) {
    SCOPED_TRACE(port.dump());
    const Answer a = call(port);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("invalid argument `port` for command `restart_bridge`"), std::string::npos) << a.payload;
  }
}

TEST_F(BridgeRestart, ResolveBridgeBinaryTable) {
  const fs::path resources = root / "resources-root";
  const fs::path installed = resources / "resources" / "bridge" / "Tessary.Bridge";
  write_file(installed, "#!/bin/sh\n");
  const fs::path folder = root / "a-folder";
  fs::create_directories(folder);
  const fs::path empty_resources = root / "empty-resources";
  fs::create_directories(empty_resources);
  const fs::path helpers = root / "libexec";
  const fs::path helper = helpers / "Tessary.Bridge";
  write_file(helper, "#!/bin/sh\n");
  const fs::path empty_helpers = root / "empty-libexec";
  fs::create_directories(empty_helpers);
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::optional<fs::path> resource_dir;
    std::string answer;  // the path found, or the error
    bool found;
    std::optional<fs::path> helper_dir = std::nullopt;
  };
  const std::string missing = (root / "missing" / "Tessary.Bridge").string();
  const Case cases[] = {
      {"the variable names a file", kStandIn.string(), resources, kStandIn.string(), true},
      {"the variable names a folder", folder.string(), resources, folder.string(), true},
      {"the variable names a missing path, even with an installed copy", missing, resources,
       "TESSARY_BRIDGE_BIN is set to '" + missing + "' but the file does not exist", false},
      {"the variable is empty", "", resources, "TESSARY_BRIDGE_BIN is set to '' but the file does not exist", false},
      {"unset: the installed copy", std::nullopt, resources, installed.string(), true},
      {"unset, no installed copy", std::nullopt, empty_resources, kNotFound, false},
      {"unset, no resource folder", std::nullopt, std::nullopt, kNotFound, false},
      {"unset: the helper folder's copy comes first", std::nullopt, resources, helper.string(), true, helpers},
      {"unset, none in the helper folder: the resource folder's", std::nullopt, resources, installed.string(), true,
       empty_helpers},
      {"the variable still decides over the helper folder", kStandIn.string(), resources, kStandIn.string(), true,
       helpers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv variable("TESSARY_BRIDGE_BIN", c.variable);
    auto found = resolve_bridge_binary(c.resource_dir, c.helper_dir);
    ASSERT_EQ(found.ok(), c.found);
    EXPECT_EQ(found.ok() ? found->string() : found.error(), c.answer);
  }
}

// Build outputs relative to the working folder are looked at only by development builds.
TEST_F(BridgeRestart, WorkingFolderCandidatesOnlyInDevelopmentBuilds) {
  const fs::path start = root / "a" / "b" / "c";
  fs::create_directories(start);
  write_file(root / "a" / "tessary-cli/src/Tessary.Bridge/bin/Debug/net8.0/Tessary.Bridge", "#!/bin/sh\n");
  testing::ScopedEnv variable("TESSARY_BRIDGE_BIN", std::nullopt);
  const fs::path before = fs::current_path();
  fs::current_path(start);
  auto found = resolve_bridge_binary(std::nullopt, std::nullopt);
  fs::current_path(before);
  if (TESSARY_DEV_BUILD) {
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->string(), "../../tessary-cli/src/Tessary.Bridge/bin/Debug/net8.0/Tessary.Bridge");
  } else {
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), kNotFound);
  }
}

TEST_F(BridgeRestart, InstalledCopyIsStarted) {
  const fs::path resources = root / "resources-root";
  const fs::path installed = resources / "resources" / "bridge" / "Tessary.Bridge";
  fs::create_directories(installed.parent_path());
  fs::copy_file(kStandIn, installed);
  app.services().resource_dir = resources;
  testing::ScopedEnv variable("TESSARY_BRIDGE_BIN", std::nullopt);
  const std::uint16_t port = free_bridge_port();
  const Answer a = call(port);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, answer_text(true, healthy_message(port)));
  EXPECT_EQ(started_pids(port), std::vector<pid_t>{*registered_pid(port)});
}

// Failures before the start leave the earlier child alone; failures after the stop leave the port
// without a bridge.
TEST_F(BridgeRestart, FailedRestartTable) {
  const fs::path folder = root / "a-folder";
  fs::create_directories(folder);
  const std::string missing = (root / "missing").string();
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    bool log_is_folder;
    std::string error;
    bool earlier_kept;
  };
  const Case cases[] = {
      {"TESSARY_BRIDGE_BIN names a missing path", missing, false,
       "TESSARY_BRIDGE_BIN is set to '" + missing + "' but the file does not exist", true},
      {"TESSARY_BRIDGE_BIN is empty", "", false, "TESSARY_BRIDGE_BIN is set to '' but the file does not exist", true},
      {"nothing found", std::nullopt, false, kNotFound, true},
      {"the program is a folder", folder.string(), false, "Failed to spawn Bridge: Permission denied", false},
      {"the log is a folder", kStandIn.string(), true, "Cannot open log file: Is a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t port = free_bridge_port();
    const Answer first = call(port);
    ASSERT_TRUE(first.ok) << first.payload;
    const pid_t earlier = *registered_pid(port);
    if (c.log_is_folder) {
      fs::remove(log_of(port));
      fs::create_directory(log_of(port));
    }
    testing::ScopedEnv variable("TESSARY_BRIDGE_BIN", c.variable);
    const Answer a = call(port);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, c.error);
    if (c.earlier_kept) {
      EXPECT_EQ(registered_pid(port), earlier);
      EXPECT_TRUE(running(earlier));
    } else {
      EXPECT_FALSE(registered_pid(port));
      EXPECT_FALSE(running(earlier));
    }
  }
}

// Each kind of bridge, then a restart of the same port in the ordinary mode, which must replace
// whatever the first one became.
TEST_F(BridgeRestart, HealthTable) {
  struct Case {
    const char* mode;
    const char* delay_ms;
    bool healthy;
    bool still_running;
  };
  const Case cases[] = {
      {"serve", "1200", true, true},  // ready after 1.2 s
      {"never-ready", "0", false, true},
      {"hang", "0", false, true},   // accepts, never answers: each request ends at its own limit
      {"exit", "0", false, false},  // gone before the first request
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::uint16_t port = free_bridge_port();
    Outcome first = [&] {
      testing::ScopedEnv mode("STANDIN_BRIDGE_MODE", c.mode);
      testing::ScopedEnv delay("STANDIN_BRIDGE_DELAY_MS", c.delay_ms);
      // The ready-after case gets the full budget: 1.2 s is more than the short one.
      return restart(port, c.healthy ? BridgeHealthBudget{} : kShortBudget);
    }();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(dump_json(*first), answer_text(c.healthy, c.healthy ? healthy_message(port) : unhealthy_message(port)));
    // An unhealthy child keeps its record.
    const auto pid = registered_pid(port);
    ASSERT_TRUE(pid);
    if (c.still_running) {
      EXPECT_TRUE(running(*pid));
    } else {
      EXPECT_TRUE(log_shows(port, "exiting as STANDIN_BRIDGE_MODE=exit asks"));
    }

    const Answer again = call(port);
    ASSERT_TRUE(again.ok) << again.payload;
    EXPECT_EQ(answer_json(again)["message"], healthy_message(port));
    EXPECT_FALSE(running(*pid));
    EXPECT_NE(registered_pid(port), pid);
  }
}

// The whole 12-second wait, once, through the command table.
TEST_F(BridgeRestart, NeverReadyAnswersAfterTheFullWait) {
  testing::ScopedEnv mode("STANDIN_BRIDGE_MODE", "never-ready");
  const std::uint16_t port = free_bridge_port();
  const Answer a = call(port, 30s);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, answer_text(false, unhealthy_message(port)));
  const auto pid = registered_pid(port);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(running(*pid));
}

TEST_F(BridgeRestart, RestartsAppendToOneLog) {
  const std::uint16_t port = free_bridge_port();
  write_file(log_of(port), "an earlier line\n");
  ASSERT_TRUE(call(port).ok);
  const pid_t first = *registered_pid(port);
  ASSERT_TRUE(call(port).ok);
  const pid_t second = *registered_pid(port);

  const std::string text = read_file(log_of(port));
  EXPECT_TRUE(text.starts_with("an earlier line\n")) << text;
  EXPECT_EQ(started_pids(port), (std::vector<pid_t>{first, second}));
  // Standard output and standard error both land there.
  EXPECT_NE(text.find(" INFO  pid " + std::to_string(second) + " listening on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  EXPECT_NE(text.find(" WARN  this is the stand-in bridge"), std::string::npos);

  // A log the launcher makes is private.
  fs::remove(log_of(port));
  ASSERT_TRUE(call(port).ok);
  struct stat st {};
  ASSERT_EQ(stat(log_of(port).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What the child finds in its environment, whatever the launcher's own holds.
TEST_F(BridgeRestart, ChildEnvironmentTable) {
  struct Case {
    const char* what;
    std::optional<std::string> bridge_environment;
    bool launcher_has_bridge_variables;
    std::string aspnetcore;
  };
  const Case cases[] = {
      {"default environment", std::nullopt, false, "Production"},
      {"chosen environment", "Staging", false, "Staging"},
      {"empty environment is kept", "", false, ""},
      {"the launcher's own values are replaced", std::nullopt, true, "Production"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv environment("TESSARY_BRIDGE_ENVIRONMENT", c.bridge_environment);
    const auto own = [&](const char* value) {
      return c.launcher_has_bridge_variables ? std::optional<std::string>(value) : std::nullopt;
    };
    testing::ScopedEnv port_var("TESSARY_BRIDGE_PORT", own("1234"));
    testing::ScopedEnv mode_var("TESSARY_BRIDGE_REGISTRY_MODE", own("standalone"));
    testing::ScopedEnv aspnet_var("ASPNETCORE_ENVIRONMENT", own("Development"));
    const std::uint16_t port = free_bridge_port();
    const Answer a = call(port);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(answer_json(a)["healthy"], true);
    const std::string text = read_file(log_of(port));
    for (const std::string& line : {"env TESSARY_BRIDGE_PORT=" + std::to_string(port) + "\n",
                                    std::string("env TESSARY_BRIDGE_REGISTRY_MODE=sidecar\n"),
                                    "env ASPNETCORE_ENVIRONMENT=" + c.aspnetcore + "\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

// A proxy from the environment that nobody answers: the health request never goes there.
TEST_F(BridgeRestart, DeadProxyInTheEnvironmentIsNotUsed) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  testing::ScopedEnv http("http_proxy", dead);
  testing::ScopedEnv upper("HTTP_PROXY", dead);
  testing::ScopedEnv all("all_proxy", dead);
  const std::uint16_t port = free_bridge_port();
  const Outcome a = restart(port, kShortBudget);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ((*a)["healthy"], true);
}

// Overlapping restarts of one port end with exactly one bridge, the registered one, owning it.
TEST_F(BridgeRestart, OverlappingRestartsLeaveOneBridge) {
  const std::uint16_t port = free_bridge_port();
  ASSERT_TRUE(call(port).ok);
  app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
  constexpr int kOverlapping = 4;
  auto answers = std::make_shared<std::vector<Answer>>();
  for (int i = 0; i < kOverlapping; ++i) {
    InvokeCall c{"restart_bridge", json{{"port", port}}, Responder(main, [answers](bool ok, std::string p) {
                   answers->push_back({ok, std::move(p)});
                 })};
    ASSERT_TRUE(invoke_handler(app, c));
  }
  ASSERT_TRUE(main.pump_until([&] { return answers->size() == kOverlapping; }, 30s));
  for (const auto& a : *answers) {
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(answer_json(a)["healthy"], true);
  }
  const pid_t registered = *registered_pid(port);
  EXPECT_EQ(bridges_on(port), std::set<pid_t>{registered});
  EXPECT_TRUE(log_shows(port, "pid " + std::to_string(registered) + " listening"));
}

// Another bridge already serves the port, of this account (a product app's own) or of another
// one: the new child cannot listen and ends, and the other's health answer does not make it a
// healthy restart.
TEST_F(BridgeRestart, PortOwnedByAnotherService) {
  struct Case {
    const char* what;
    bool other_account;
  };
  const Case cases[] = {{"this account's", false}, {"another account's", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_account && !testing::can_run_as_other_account())
      GTEST_SKIP() << "needs root to start a bridge as another account";
    const std::uint16_t port = free_bridge_port();
    const fs::path other_log = root / "other.log";
    UniqueFd out(::open(other_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const platform::SpawnOptions options{
        .extra_env = {{"TESSARY_BRIDGE_PORT", std::to_string(port)}}, .stdout_fd = out.get(), .stderr_fd = out.get()};
    std::optional<testing::OtherAccountProgram> stranger;
    if (c.other_account) stranger.emplace(kStandIn);
    auto other = stranger ? stranger->spawn(options) : platform::spawn_process(kStandIn, options);
    ASSERT_TRUE(other.ok()) << other.error().text;
    // The port accepts a moment before the stand-in writes that it listens: wait for the line.
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(port);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         read_file(other_log).find(listening) == std::string::npos && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(read_file(other_log).find(listening), std::string::npos) << read_file(other_log);
    ASSERT_TRUE(testing::loopback_port_accepts(port));

    const Answer a = call(port);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, answer_text(false, unhealthy_message(port)));
    EXPECT_TRUE(
        log_shows(port, "ERROR cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"));
    const auto pid = registered_pid(port);
    ASSERT_TRUE(pid);
    EXPECT_FALSE(running(*pid));
    EXPECT_FALSE(other->wait_for_end(0ms));

    (void)other->send_signal(SIGKILL);
    EXPECT_TRUE(other->wait_for_end(5s));
  }
}

// The program may be a script that starts the real bridge as its own child: that bridge is ours.
TEST_F(BridgeRestart, ProgramThatStartsTheBridgeAsItsChild) {
  const fs::path script = root / "Tessary.Bridge";
  write_file(script, "#!/bin/sh\n'" + kStandIn.string() + "'\nexit $?\n");
  fs::permissions(script, fs::perms::owner_all);
  testing::ScopedEnv variable("TESSARY_BRIDGE_BIN", script.string());
  const std::uint16_t port = free_bridge_port();
  const Answer a = call(port);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, answer_text(true, healthy_message(port)));
  // The fixture ends the script; the bridge it started is ended here.
  for (const pid_t bridge : bridges_on(port)) ::kill(bridge, SIGKILL);
}

// A displaced record only loses its place: the process goes on and is still collected when it ends.
TEST_F(BridgeRestart, RegisterDisplacesTheOlderRecord) {
  auto& state = app.state<BridgeOpsState>();
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    const std::uint16_t own_port = free_bridge_port();
    UniqueFd quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto child = platform::spawn_process(kStandIn, {.extra_env = {{"TESSARY_BRIDGE_PORT", std::to_string(own_port)}},
                                                    .stdout_fd = quiet.get(),
                                                    .stderr_fd = quiet.get()});
    ASSERT_TRUE(child.ok());
    pids.push_back(child->pid);
    register_bridge_child(state, 7000, std::move(child).value());
  }
  EXPECT_EQ(registered_pid(7000), pids[1]);
  UniqueFd displaced(pidfd_open(pids[0], 0));
  ASSERT_TRUE(displaced);
  EXPECT_TRUE(running(pids[0]));

  ASSERT_EQ(pidfd_send_signal(displaced.get(), SIGKILL, nullptr, 0), 0);
  // Its reaper collects it: the pid goes away instead of staying a zombie.
  bool reaped = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !reaped && std::chrono::steady_clock::now() < until;) {
    reaped = ::kill(pids[0], 0) != 0 && errno == ESRCH;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped);

  auto taken = take_bridge_child(state, 7000);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pid, pids[1]);
  EXPECT_FALSE(take_bridge_child(state, 7000));
  const pid_t last = taken->pid;
  asio::co_spawn(Runtime::shared().executor(), stop_bridge_child(std::move(*taken)), asio::use_future).get();
  EXPECT_FALSE(running(last));
}

}  // namespace
}  // namespace tessary
