#pragma once
// The HTTP side: one listener per port on 127.0.0.1, one request per connection, the faults of
// each port, CORS for the launcher's own origins, the request log, and the test-only control
// paths under /__standin/.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin_bridge/bridge_state.hpp"
#include "tools/standin_bridge/faults.hpp"
#include "tools/standin_bridge/request.hpp"
#include "tools/standin_bridge/request_log.hpp"

namespace standin {

// How /api/health behaves: the bridge program's start-up behaviours.
enum class HealthMode { Serve, NeverReady, Hang, Exit };

struct PortSpec {
  std::uint16_t port = 0;  // 0: the system picks one, announced in the "listening on" line
  std::optional<std::string> product;
};

class Server {
 public:
  Server(asio::io_context& io, BridgeState& bridge, RequestLog& request_log, HealthMode health,
         std::chrono::milliseconds ready_delay);

  // Listens on every port; false, after an ERROR line, when one of them cannot.
  bool listen(const std::vector<PortSpec>& ports);
  // Sets a fault on one port or on all; an error text when the port is not served here.
  std::string set_fault(const FaultSetting& setting);

 private:
  struct Port {
    explicit Port(asio::io_context& io) : acceptor(io) {}
    std::uint16_t number = 0;
    std::optional<std::string> product;
    asio::ip::tcp::acceptor acceptor;
    unsigned opened = 0;  // counts openings, so the accept loop of a closed listener ends
    Fault fault;
  };

  bool open(Port& port);
  asio::awaitable<void> accept_loop(Port& port, unsigned opening);
  asio::awaitable<void> serve(asio::ip::tcp::socket socket, Port& port);
  asio::awaitable<void> answer(asio::ip::tcp::socket& socket, Port& port, const Request& request);
  Response health() const;
  Response control(const Request& request);
  Port* find(std::uint16_t number);

  asio::io_context& io_;
  BridgeState& bridge_;
  RequestLog& request_log_;
  HealthMode health_;
  std::chrono::milliseconds ready_delay_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace standin
