// The task runtime: sleeping tasks hold no worker, blocking work runs on the pool and what it holds
// is freed before the task goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "src/base/runtime.hpp"

namespace tessary {
namespace {

TEST(Runtime, TasksSleepWithoutHoldingWorkersAndRunBlockingWork) {
  Runtime& rt = Runtime::shared();
  EXPECT_GE(rt.worker_count(), 1u);
  // More sleeping tasks than workers all finish together: a sleep holds no worker.
  const int n = static_cast<int>(rt.worker_count()) * 4;
  std::atomic<int> done{0};
  std::atomic<int> blocking_result{0};
  for (int i = 0; i < n; ++i) {
    // Coroutine lambdas take what they use as parameters: captures would dangle.
    spawn_task([](std::atomic<int>& done, std::atomic<int>& blocking_result) -> Task<void> {
      co_await async_sleep(std::chrono::milliseconds(200));
      blocking_result += co_await run_blocking([] { return 1; });
      ++done;
    }(done, blocking_result));
  }
  const auto start = std::chrono::steady_clock::now();
  while (done < n && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), n);
  EXPECT_EQ(blocking_result.load(), n);
}

TEST(Runtime, WhatBlockingWorkHoldsIsFreedBeforeTheTaskResumes) {
  std::atomic<bool> freed = false;
  std::atomic<bool> freed_before_resume = false;
  std::atomic<bool> done = false;
  // A slow release: were it left to the pool's thread, the task would resume while it runs.
  auto held = std::shared_ptr<void>(nullptr, [&freed](void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    freed = true;
  });
  spawn_task([](std::shared_ptr<void> held, std::atomic<bool>& freed, std::atomic<bool>& freed_before_resume,
                std::atomic<bool>& done) -> Task<void> {
    // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
    auto work = [held = std::move(held)] { return 1; };
    co_await run_blocking(std::move(work));
    freed_before_resume = freed.load();
    done = true;
  }(std::move(held), freed, freed_before_resume, done));
  const auto start = std::chrono::steady_clock::now();
  while (!(done && freed) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done && freed);
  EXPECT_TRUE(freed_before_resume);
}

}  // namespace
}  // namespace tessary
