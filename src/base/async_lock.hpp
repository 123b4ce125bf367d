#pragma once
// A lock for tasks: waiting for it suspends the task instead of holding a worker thread.
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "src/base/runtime.hpp"

namespace tessary {

class AsyncLock {
 public:
  // Releases the lock when it goes.
  class Held {
   public:
    explicit Held(AsyncLock& lock) : lock_(&lock) {}
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    AsyncLock* lock_;
  };

  // Counts each taking and each giving up of the lock: odd while it is held. A reader that finds
  // the same even number before and after its read knew no holder during it.
  std::uint64_t changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // Resumes once the caller holds the lock; waiters get it in the order they asked.
  Task<Held> acquire() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (held_) {
            waiters_.push_back(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)));
            return;
          }
          held_ = true;
          ++changes_;
          lock.unlock();
          asio::post(std::move(handler));
        },
        asio::use_awaitable);
    co_return Held(*this);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    // Posted, never run here: the releasing task must not run the next holder on its own stack.
    void resume() override { asio::post(std::move(handler)); }
    Handler handler;
  };

  void unlock() {
    std::unique_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        ++changes_;
        return;
      }
      changes_ += 2;  // given up and taken again
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // The lock passes straight to the next waiter; it is never free in between.
    next->resume();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::uint64_t changes_ = 0;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace tessary
