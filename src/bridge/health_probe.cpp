/*
 * Answers the health-probe command by racing one loopback connect attempt against a timer on the
 * coroutine's executor, timed with the steady clock. probe_loopback_port does the work, and
 * tessary_health_probe fixes the time-out at kProbeTimeout and shapes the JSON answer.
 */
#include "src/bridge/health_probe.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <limits>

namespace tessary {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{200};

// Truncates to whole milliseconds: 1.9 ms gives 1. A negative or sub-millisecond span gives 0.
// Anything at or past 4294967295 ms gives that maximum instead of wrapping.
std::uint32_t whole_ms_saturated(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  return ms >= static_cast<std::int64_t>(max) ? max : static_cast<std::uint32_t>(ms);
}

}  // namespace

Task<ProbeResult> probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto start = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer timer(executor, timeout);
  // The address is a literal: no name lookup. Whichever finishes first cancels the other.
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto outcome = co_await (socket.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  bool reachable = false;
  // Index 0 means the connect finished first, and its tuple's error_code is empty only on success.
  // A timer win leaves reachable false.
  if (outcome.index() == 0) reachable = !std::get<0>(std::get<0>(outcome));
  std::error_code ignored;
  socket.close(ignored);
  co_return ProbeResult{reachable, whole_ms_saturated(std::chrono::steady_clock::now() - start)};
}

Task<Outcome> tessary_health_probe(App&, PortArgs args) {
  const auto result = co_await probe_loopback_port(args.port, kProbeTimeout);
  co_return ordered_json{{"reachable", result.reachable}, {"latencyMs", result.latency_ms}};
}

}  // namespace tessary
