// Who listens on a bridge port: the kernel's socket tables read from rows as the kernel prints
// them, and bridge_port_owner through the command table against real listeners of this account
// and of another one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/listening_sockets.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/port_owner.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/other_account.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;
using platform::ListeningSocket;
using Address = std::array<std::uint8_t, 16>;

// Builds an IPv4-mapped IPv6 address: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
// This is the form the table parser returns for IPv4 rows.
Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}
// Copies head to the front and tail to the back, with zeros between. For example, v6({1}) is ::1
// and v6({1}, {0xFE, 0x80}) is fe80::1.
Address v6(std::initializer_list<std::uint8_t> tail, std::initializer_list<std::uint8_t> head = {}) {
  Address address{};
  std::copy(head.begin(), head.end(), address.begin());
  std::copy(tail.begin(), tail.end(), address.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return address;
}

// Rows as this (little-endian) machine's kernel prints them.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41001 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:13EC 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 41002 1 "
    "0000000000000000 100 0 0 10 0\n"
    // Established, not listening.
    "   2: 0100007F:1388 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 41003 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   3: 0501A8C0:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41004 1 "
    "0000000000000000 100 0 0 10 0\n"
    // Not rows: cut short, an address of the wrong length, a port of five digits, no uid.
    "   4: 0100007F:1388 00000000:0000 0A\n"
    "   5: 00007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41005 1\n"
    "   6: 0100007F:01388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41006 1\n"
    "   7: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     x        0 41007 1\n";

// Each 32-bit group is printed in host order, so row 3's 000080FE reads as bytes FE 80 00 00. Row
// 2 is IPv4-mapped and parses to the same v4(127, 0, 0, 1) that the IPv4 table gives.
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1388 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000 65534        0 52001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1389 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 52002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:138A 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 52003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 000080FE00000000FF005002FEFF0F0A:138B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 52004 1 0000000000000000 100 0 0 10 0\n"
    // An IPv4-length address in the IPv6 table.
    "   4: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 52005 1\n";

TEST(ListeningSockets, ReadsTheListeningRowsOfBothTables) {
  struct Case {
    const char* what;
    std::string table;
    bool ipv6;
    std::vector<ListeningSocket> sockets;
  };
  // Reading the IPv4 table as IPv6 yields nothing, since its addresses are too short. A final row
  // without a line feed is still read.
  const Case cases[] = {
      {"tcp",
       kTcp,
       false,
       {{v4(127, 0, 0, 1), 5000, 0, 41001},
        {v4(0, 0, 0, 0), 5100, 65534, 41002},
        {v4(192, 168, 1, 5), 8080, 1000, 41004}}},
      {"tcp6",
       kTcp6,
       true,
       {{v6({1}), 5000, 65534, 52001},
        {v6({}), 5001, 0, 52002},
        {v4(127, 0, 0, 1), 5002, 1000, 52003},
        {v6({0x02, 0x50, 0x00, 0xFF, 0x0A, 0x0F, 0xFF, 0xFE}, {0xFE, 0x80}), 5003, 1000, 52004}}},
      {"the tcp table read as tcp6", kTcp, true, {}},
      {"empty", "", false, {}},
      {"a heading alone", "  sl  local_address rem_address   st\n", false, {}},
      {"no final line feed",
       "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 9 1",
       false,
       {{v4(127, 0, 0, 1), 5000, 1000, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::parse_listening_sockets(c.table, c.ipv6), c.sockets);
  }
}

TEST(ListeningSockets, AddressesThatLocalhostReaches) {
  struct Case {
    const char* what;
    Address address;
    bool reached;
  };
  const Case cases[] = {
      {"127.0.0.1", v4(127, 0, 0, 1), true},
      {"127.1.2.3", v4(127, 1, 2, 3), true},
      {"0.0.0.0", v4(0, 0, 0, 0), true},
      {"10.0.0.5", v4(10, 0, 0, 5), false},
      {"0.0.0.1", v4(0, 0, 0, 1), false},
      {"::1", v6({1}), true},
      {"::", v6({}), true},
      {"::2", v6({2}), false},
      {"::127.0.0.1 (IPv4-compatible)", v6({127, 0, 0, 1}), false},
      {"fe80::1", v6({1}, {0xFE, 0x80}), false},
      {"::ffff:1:0:0:1 (not IPv4-mapped)", v6({0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 1}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::reaches_loopback(c.address), c.reached) << c.what;
}

// port_owner is given the listeners on one port and this account's uid, here 1000. No listener
// gives None. Any listener with another uid gives Other, even beside ours. Otherwise the result is
// Self.
TEST(ListeningSockets, PortOwnerOfTheListeners) {
  const ListeningSocket ours{v4(127, 0, 0, 1), 5000, 1000, 1};
  const ListeningSocket ours_v6{v6({1}), 5000, 1000, 2};
  const ListeningSocket theirs{v6({1}), 5000, 65534, 3};
  struct Case {
    const char* what;
    std::vector<ListeningSocket> listeners;
    PortOwner owner;
  };
  const Case cases[] = {
      {"none", {}, PortOwner::None},
      {"ours", {ours}, PortOwner::Self},
      {"ours on both families", {ours, ours_v6}, PortOwner::Self},
      {"one of theirs beside ours", {ours, theirs}, PortOwner::Other},
      {"theirs", {theirs}, PortOwner::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(port_owner(c.listeners, 1000), c.owner) << c.what;
}

// A process that listens on an address and port and does nothing else, as this account or
// another one.
class Listener {
 public:
  // Runs python3 with a script that binds, listens and sleeps. The constructor polls its output
  // every 10 ms for "listening" and throws if the child ends first or 20 s pass, so the port is
  // bound before the test calls the command.
  Listener(const std::string& address, std::uint16_t port, bool other_account) {
    static constexpr const char* kScript =
        "import socket, sys, time\n"
        "s = socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((sys.argv[1], int(sys.argv[2])))\n"
        "s.listen()\n"
        "print('listening', flush=True)\n"
        "time.sleep(3600)\n";
    // stdout and stderr share one file, so the error thrown on failure quotes whatever python
    // printed, such as a bind error.
    UniqueFd out(::open(output().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::SpawnOptions options{
        .args = {"-c", kScript, address, std::to_string(port)}, .stdout_fd = out.get(), .stderr_fd = out.get()};
    auto started = other_account ? testing::spawn_as_other_account("/usr/bin/python3", options)
                                 : platform::spawn_process("/usr/bin/python3", options);
    if (!started) throw std::runtime_error(started.error().text);
    child_ = std::move(started).value();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         testing::read_file(output()).find("listening") == std::string::npos;) {
      if (child_.wait_for_end(0ms) || std::chrono::steady_clock::now() > until)
        throw std::runtime_error("no listener on " + address + ": " + testing::read_file(output()));
      std::this_thread::sleep_for(10ms);
    }
  }
  // The script would otherwise sleep for an hour. It is killed and then given up to 5 s to end
  // before its port is reused by the next case.
  ~Listener() {
    (void)child_.send_signal(SIGKILL);
    child_.wait_for_end(5s);
  }

 private:
  std::filesystem::path output() const { return dir_ / "output"; }
  // dir_ is declared before child_, so the folder holding the output file outlives the child
  // handle.
  testing::TempDir dir_;
  platform::ChildProcess child_;
};

// bridge_port_owner through the command table, with a fresh rate-limit budget for each call.
class BridgePortOwner : public ::testing::Test {
 protected:
  BridgePortOwner() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
  }

  // Clearing the RateLimitState call record before each call keeps the loops over cases from
  // hitting the per-second limit. Pumping is allowed up to 20 s.
  testing::Answer call(const json& args) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    return testing::call_command(app, "bridge_port_owner", args, [this](auto done) { main.pump_until(done, 20s); });
  }

  testing::FakeMainThread main;
  App app;
};

// Each case gets a fresh unused port. Its listeners live until the end of that iteration, when
// their destructors kill them.
TEST_F(BridgePortOwner, AnswersWhoseListenersLocalhostReaches) {
  if (!testing::can_run_as_other_account()) GTEST_SKIP() << "needs root to listen as another account";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, bool>> listeners;  // address, as the other account
    const char* owner;
  };
  const Case cases[] = {
      {"nothing listens", {}, "none"},
      {"ours on 127.0.0.1", {{"127.0.0.1", false}}, "self"},
      {"ours on ::1", {{"::1", false}}, "self"},
      {"ours on every IPv4 address", {{"0.0.0.0", false}}, "self"},
      {"ours on every address", {{"::", false}}, "self"},
      {"another account's on 127.0.0.1", {{"127.0.0.1", true}}, "other"},
      {"another account's on every address", {{"0.0.0.0", true}}, "other"},
      // localhost may land on either: one stranger among ours is enough.
      {"another account's on ::1 beside ours on 127.0.0.1", {{"127.0.0.1", false}, {"::1", true}}, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t port = testing::unused_loopback_port();
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const auto& [address, other] : c.listeners)
      listeners.push_back(std::make_unique<Listener>(address, port, other));
    EXPECT_EQ(call({{"port", port}}), (testing::Answer{true, json(c.owner).dump()}));
  }
}

// 70000 is above 65535, -1 is negative, and "5000" is a string rather than a number. Only the
// start of the refusal message is checked.
TEST_F(BridgePortOwner, RefusesPortsOutsideSixteenBits) {
  for (const json& port : {json(70000), json(-1), json("5000")}) {
    SCOPED_TRACE(port.dump());
    const auto answer = call({{"port", port}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.payload.find("invalid argument `port` for command `bridge_port_owner`"), std::string::npos)
        << answer.payload;
  }
}

}  // namespace
}  // namespace tessary
