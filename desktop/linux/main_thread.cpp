#include "desktop/linux/main_thread.hpp"

namespace tessary::desktop {

GlibMainThread::GlibMainThread() : owner_(std::this_thread::get_id()) {}

// One queue drained by one idle source keeps posts in FIFO order whatever GLib does with its
// own sources, and a drain that runs a nested loop (a modal dialog) cannot be overtaken.
void GlibMainThread::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GlibMainThread::drain, this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

gboolean GlibMainThread::drain(gpointer data) {
  auto* self = static_cast<GlibMainThread*>(data);
  // Only what was queued when the drain began, so a steady stream of posts cannot starve input
  // and drawing; the rest runs on the next turn of the loop.
  size_t budget;
  {
    std::lock_guard lock(self->mutex_);
    budget = self->queue_.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> fn;
    {
      std::lock_guard lock(self->mutex_);
      fn = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    fn();
  }
  std::lock_guard lock(self->mutex_);
  if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
  self->scheduled_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace tessary::desktop
