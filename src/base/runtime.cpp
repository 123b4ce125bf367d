#include "src/base/runtime.hpp"

namespace tessary {

Runtime& Runtime::shared() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* runtime = [] {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    return new Runtime(n, std::max(4u, 2 * n));
  }();
  return *runtime;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : blocking_(blocking_threads) {
  guard_.emplace(io_.get_executor());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.join();
}

}  // namespace tessary
