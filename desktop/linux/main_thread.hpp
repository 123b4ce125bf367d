#pragma once
// The main thread on GLib: work posted from any thread runs on the default main context.
#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.hpp"

namespace tessary::desktop {

class GlibMainThread final : public platform::MainThread {
 public:
  // Must be created on the thread that runs the main loop.
  GlibMainThread();
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(std::function<void()> fn) override;
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

 private:
  static gboolean drain(gpointer self);

  const std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace tessary::desktop
