#pragma once
// A main thread for headless tests: the test's own thread, pumped by the test.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.hpp"

namespace tessary::testing {

class FakeMainThread : public platform::MainThread {
 public:
  void post(std::function<void()> fn) override {
    // Notified under the lock: once the pump may see the queued function, the test may end and
    // take this object with it, so nothing may touch it after the lock is released.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  // Runs what is queued now; returns how many ran.
  size_t run_pending() {
    size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return n;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++n;
    }
  }

  // Pumps until `done` holds; false after `timeout`.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (run_pending() > 0) continue;
      if (std::chrono::steady_clock::now() >= deadline) return done();
      // Short waits: the condition may be made true by another thread without posting.
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
    }
    return true;
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tessary::testing
