#include <gio/gio.h>

#include <memory>
#include <string>

#include "desktop/linux/desktop.hpp"

namespace tessary::desktop {

namespace {

class GioOpener final : public platform::Opener {
 public:
  Status<> open(std::string_view uri) override {
    // A NUL would silently cut the text short and open something else than asked.
    if (uri.find('\0') != std::string_view::npos) return err("cannot open a URI that contains a NUL character");
    const std::string text(uri);

    // The launch runs on a context of its own, iterated here until GIO reports the hand-over done
    // (for a D-Bus-activated handler, until it has answered). Nothing else of the event loop runs
    // meanwhile, so no other work re-enters the caller.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Outcome {
      bool done = false;
      GError* error = nullptr;
    } outcome;
    g_app_info_launch_default_for_uri_async(
        text.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          g_app_info_launch_default_for_uri_finish(result, &out->error);
          out->done = true;
        },
        &outcome);
    while (!outcome.done) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (outcome.error == nullptr) return ok_unit;
    std::string message = outcome.error->message;
    g_error_free(outcome.error);
    return err(std::move(message));
  }
};

}  // namespace

std::unique_ptr<platform::Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace tessary::desktop
