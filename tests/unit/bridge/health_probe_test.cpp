// tessary_health_probe through the command table against real sockets: listeners that accept,
// a listener whose queue is full, an IPv6-only listener, a closed port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/base/posix/fd.hpp"
#include "support/fake_main_thread.hpp"
#include "support/ports.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;

// A listening socket on a loopback address with the system's pick of port; never accepts.
class SilentListener {
 public:
  enum class Kind { Ipv4, Ipv6Only };
  explicit SilentListener(Kind kind, int backlog = 16) {
    const int family = kind == Kind::Ipv4 ? AF_INET : AF_INET6;
    fd_ = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage addr{};
    socklen_t len;
    if (kind == Kind::Ipv4) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      const int on = 1;
      ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_.get(), backlog) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(kind == Kind::Ipv4 ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  std::uint16_t port() const { return port_; }

  // Connects clients that are never accepted until one is left waiting: from then on the
  // listener's queue is full and further connection attempts get no answer.
  void fill_queue() {
    for (int i = 0; i < 64; ++i) {
      UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool done = ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      pollfd p{c.get(), POLLOUT, 0};
      const bool connected = done || ::poll(&p, 1, 100) == 1;
      clients_.push_back(std::move(c));
      if (!connected) return;
    }
    throw std::runtime_error("the listener's queue never filled");
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::vector<UniqueFd> clients_;
};

struct Probe {
  bool ok;
  bool reachable = false;
  std::uint64_t latency_ms = 0;
  std::string error;
  std::chrono::steady_clock::time_point arrived{};
};

class HealthProbe : public ::testing::Test {
 protected:
  HealthProbe() : app(build_app_config(), launcher_commands()) {
    register_managed_states(app);
    app.services().main_thread = &main;
  }

  // Starts the calls together and waits for every answer.
  std::vector<Probe> probe_together(const std::vector<json>& ports) {
    auto answers = std::make_shared<std::vector<std::optional<Probe>>>(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
      InvokeCall c{"tessary_health_probe", json{{"port", ports[i]}},
                   Responder(main, [answers, i](bool ok, std::string p) {
                     Probe probe{ok, false, 0, {}, std::chrono::steady_clock::now()};
                     if (ok) {
                       const json j = json::parse(p);
                       EXPECT_EQ(j.size(), 2u) << p;
                       EXPECT_TRUE(p.starts_with("{\"reachable\":")) << "keys in their order: " << p;
                       probe.reachable = j.at("reachable").get<bool>();
                       probe.latency_ms = j.at("latencyMs").get<std::uint64_t>();
                     } else {
                       probe.error = p;
                     }
                     (*answers)[i] = probe;
                   })};
      EXPECT_TRUE(invoke_handler(app, c));
    }
    EXPECT_TRUE(main.pump_until([&] {
      for (const auto& a : *answers)
        if (!a) return false;
      return true;
    }));
    std::vector<Probe> out;
    for (const auto& a : *answers) out.push_back(a.value_or(Probe{false, false, 0, "no answer"}));
    return out;
  }

  Probe probe(std::uint16_t port) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    return probe_together({port}).front();
  }

  testing::FakeMainThread main;
  App app;
};

TEST_F(HealthProbe, AnswersByWhatHoldsThePort) {
  SilentListener v4(SilentListener::Kind::Ipv4);
  SilentListener full(SilentListener::Kind::Ipv4, 0);
  full.fill_queue();
  SilentListener v6(SilentListener::Kind::Ipv6Only);
  struct Case {
    const char* what;
    std::uint16_t port;
    bool reachable;
    std::uint64_t min_ms, max_ms;  // generous: this checks which path was taken, not speed
  };
  const Case cases[] = {
      {"a listener", v4.port(), true, 0, 199},
      {"a closed port", testing::unused_loopback_port(), false, 0, 199},
      {"port 0", 0, false, 0, 199},
      // The attempt gets no answer at all, so the time-out ends it.
      {"a full queue that is never accepted", full.port(), false, 200, 1500},
      {"a listener on the IPv6 loopback only", v6.port(), false, 0, 199},
  };
  for (const auto& c : cases) {
    const Probe p = probe(c.port);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.error;
    EXPECT_EQ(p.reachable, c.reachable) << c.what;
    EXPECT_GE(p.latency_ms, c.min_ms) << c.what;
    EXPECT_LE(p.latency_ms, c.max_ms) << c.what;
  }
}

TEST_F(HealthProbe, TenSlowProbesRunSideBySideAndAnEleventhIsRefused) {
  SilentListener full(SilentListener::Kind::Ipv4, 0);
  full.fill_queue();
  const auto probes = probe_together(std::vector<json>(11, full.port()));
  // The tasks meet the rate limit in whatever order they run: any one of the eleven is refused.
  int refused = 0;
  std::chrono::milliseconds waited{0};
  // Each probe began its wait its latency before its answer came. Measured so, the span leaves out
  // what came before the first wait, such as starting the runtime's threads on a loaded machine.
  auto first_start = std::chrono::steady_clock::time_point::max();
  auto last_answer = std::chrono::steady_clock::time_point::min();
  for (size_t i = 0; i < probes.size(); ++i) {
    if (!probes[i].ok) {
      ++refused;
      EXPECT_EQ(probes[i].error, "rate-limited: max 10 calls/sec for `tessary_health_probe`");
      continue;
    }
    EXPECT_FALSE(probes[i].reachable) << i;
    EXPECT_GE(probes[i].latency_ms, 200u) << i;
    const std::chrono::milliseconds latency(probes[i].latency_ms);
    waited += latency;
    first_start = std::min(first_start, probes[i].arrived - latency);
    last_answer = std::max(last_answer, probes[i].arrived);
  }
  EXPECT_EQ(refused, 1);
  // One after another the ten would span the sum of their waits, less only how late the first
  // answer was picked up; side by side they span about one wait.
  EXPECT_LT(last_answer - first_start, waited / 2);
}

}  // namespace
}  // namespace tessary
