#pragma once
// The shared task runtime: asio with one worker thread per logical processor, timers, and a
// separate pool for blocking work. Tasks are C++20 coroutines; nobody waits for them.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessary {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // Created on first use, lives until the process ends.
  static Runtime& shared();

  explicit Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  asio::thread_pool blocking_;
};

// An exception escaping a detached task is a broken invariant: end the process.
inline void on_task_done(std::exception_ptr e) {
  if (e) std::terminate();
}

// Start a detached task on the shared runtime.
inline void spawn_task(Task<void> task) { asio::co_spawn(Runtime::shared().executor(), std::move(task), on_task_done); }

// Wait inside a task without holding a worker thread.
inline Task<void> async_sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Run `fn` on `pool` and resume the task with its result.
template <class F>
auto run_on(asio::thread_pool& pool, F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  std::optional<R> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
          [&fn, &pool, executor](auto handler) mutable {
            asio::post(pool, [fn = std::move(fn), handler = std::move(handler), executor]() mutable {
              std::exception_ptr error;
              std::optional<R> result;
              try {
                // Consumed here, so what the work holds (a client, a file) is freed before the
                // task resumes, not beside it on this thread.
                auto work = std::move(fn);
                result.emplace(work());
              } catch (...) {
                error = std::current_exception();
              }
              asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                std::move(handler)(error, std::move(result));
              });
            });
          },
          asio::use_awaitable);
  co_return std::move(*result);
}

// Run `fn` on the blocking pool and resume the task with its result.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  return run_on(Runtime::shared().blocking_pool(), std::move(fn));
}

}  // namespace tessary
