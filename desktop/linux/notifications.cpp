#include <libnotify/notify.h>

#include <memory>
#include <string>
#include <thread>

#include "desktop/linux/desktop.hpp"

namespace tessary::desktop {

namespace {

// libnotify talks to the server with blocking D-Bus calls and keeps global state, so all of it
// lives on one thread with a main loop of its own; show() only queues work there.
class LibnotifyNotifier final : public platform::Notifier {
 public:
  explicit LibnotifyNotifier(std::string identifier)
      : identifier_(std::move(identifier)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      notify_init(identifier_.c_str());
      g_main_loop_run(loop_);
      notify_uninit();
      g_main_context_pop_thread_default(context_);
    });
  }

  ~LibnotifyNotifier() override {
    // Queued behind the notifications still waiting, so each is handed over before the thread ends.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void show(const std::string& title, const std::string& body) override {
    // D-Bus strings must be UTF-8; a message built from anything else is refused by GLib.
    auto* job = new Job{identifier_, valid_utf8(title), valid_utf8(body)};
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &LibnotifyNotifier::deliver, job,
                               [](gpointer data) { delete static_cast<Job*>(data); });
  }

 private:
  struct Job {
    std::string identifier, title, body;
  };

  static std::string valid_utf8(const std::string& text) {
    std::unique_ptr<char, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                   g_free);
    return valid.get();
  }

  static bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next)
      markup = markup || g_strcmp0(static_cast<char*>(c->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
  }

  static gboolean deliver(gpointer data) {
    const auto* job = static_cast<Job*>(data);
    // A server that reads markup would take "<b>" or "&amp;" in the body as formatting.
    std::unique_ptr<char, decltype(&g_free)> escaped(
        server_reads_markup() ? g_markup_escape_text(job->body.c_str(), -1) : g_strdup(job->body.c_str()), g_free);
    NotifyNotification* n = notify_notification_new(job->title.c_str(), escaped.get(), nullptr);
    notify_notification_set_hint_string(n, "desktop-entry", job->identifier.c_str());
    // The outcome is dropped: a missing or failing server must not trouble the caller.
    GError* error = nullptr;
    notify_notification_show(n, &error);
    g_clear_error(&error);
    g_object_unref(n);
    return G_SOURCE_REMOVE;
  }

  const std::string identifier_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<platform::Notifier> make_notifier(const std::string& identifier) {
  return std::make_unique<LibnotifyNotifier>(identifier);
}

}  // namespace tessary::desktop
