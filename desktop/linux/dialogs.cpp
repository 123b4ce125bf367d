/*
 * Builds the GTK file choosers and message boxes behind platform::Dialogs, and, in builds that
 * allow it, a variant that answers the file dialogs from a text file instead. GtkDialogs gives
 * each chooser a heap-held callback that on_chooser_response takes back, so the callback is freed
 * when the chooser answers; message boxes answer from their destroy signal. ScriptedDialogs
 * rereads its answers file on every file dialog, posts the answer through the main loop and passes
 * message() on to the real GtkDialogs it wraps. make_dialogs chooses between the two by the
 * answers variable and whether scripted answers are allowed.
 */
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <string_view>

#include "desktop/linux/desktop.hpp"

namespace tessary::desktop {

namespace {

using PathCallback = platform::Dialogs::PathCallback;

// Every call returns before its answer: done runs later from the GTK main loop, once the user has
// closed the dialog.
class GtkDialogs final : public platform::Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open_file(const OpenOptions& options, PathCallback done) override {
    // An empty title passes nullptr, which leaves GTK's own default title.
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent(),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    // Single selection, so gtk_file_chooser_get_filename names the one file picked.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    run_chooser(chooser, std::move(done));
  }

  void save_file(const SaveOptions& options, PathCallback done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent(),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    // The user is asked before an existing file is chosen, so a returned path that already exists
    // is one the user agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    // The folder is the user's, never the caller's: a suggested name that led into another folder
    // (autostart, a shell's start-up files) would be one Return away from being written there.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(file_chooser, downloads);
    // A typed name with a '/' is a path from the current folder: such a name is never suggested.
    if (!options.file_name.empty() && options.file_name.find('/') == std::string::npos)
      gtk_file_chooser_set_current_name(file_chooser, options.file_name.c_str());
    // Each filter becomes one GTK filter with one glob per extension, so extensions are expected
    // without their dot: {"png", "jpg"} gives "*.png" and "*.jpg".
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(file_chooser, f);
    }
    run_chooser(chooser, std::move(done));
  }

  void message(const std::string& title, const std::string& text, MessageKind kind,
               std::function<void()> done) override {
    // Any kind other than Error or Warning is shown as information.
    const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
    // "%s": the text is shown as it is, never read as a format or as markup.
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Whichever way the dialog goes (a button, Escape, the window manager), it answers once.
    auto* answer = new std::function<void()>(std::move(done));
    // Every response destroys the dialog, and done runs from its destroy signal, so a button,
    // Escape and a window-manager close all end in the same single call.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }), nullptr);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
          auto* fn = static_cast<std::function<void()>*>(data);
          if (*fn) (*fn)();
        }),
        answer, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
  }

 private:
  // An empty parent_ and a parent_ that answers nullptr both leave the dialog without a parent
  // window.
  GtkWindow* parent() const { return parent_ ? parent_() : nullptr; }

  // The callback moves to the heap and its ownership passes to on_chooser_response; modality keeps
  // the parent window unusable until the chooser answers.
  static void run_chooser(GtkFileChooserNative* chooser, PathCallback done) {
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkDialogs::on_chooser_response),
                     new PathCallback(std::move(done)));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Takes back the callback run_chooser allocated, so it is freed even when done is empty.
  static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PathCallback> done(static_cast<PathCallback*>(data));
    std::optional<std::string> path;
    // Only Accept yields a path; Cancel or closing the chooser gives nullopt, as does a chosen
    // file with no local filename.
    if (response == GTK_RESPONSE_ACCEPT) {
      std::unique_ptr<char, decltype(&g_free)> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)), g_free);
      if (name) path = name.get();
    }
    // The chooser was held by its creation reference until now; the answer may open another.
    g_object_unref(dialog);
    if (*done) (*done)(std::move(path));
  }

  std::function<GtkWindow*()> parent_;
};

// Test builds: the file dialogs answer from a file the test writes; messages stay real.
class ScriptedDialogs final : public platform::Dialogs {
 public:
  ScriptedDialogs(std::string answers, std::unique_ptr<platform::Dialogs> real)
      : answers_(std::move(answers)), real_(std::move(real)) {}

  void open_file(const OpenOptions&, PathCallback done) override { answer("open", std::move(done)); }
  void save_file(const SaveOptions&, PathCallback done) override { answer("save", std::move(done)); }
  void message(const std::string& title, const std::string& text, MessageKind kind,
               std::function<void()> done) override {
    real_->message(title, text, kind, std::move(done));
  }

 private:
  // The first line of the form "<kind> <path>" wins: for kind "save", the line "save /tmp/out.txt"
  // is 17 characters, longer than 5, starts with "save" followed by a space, and answers
  // "/tmp/out.txt". A bare "save " is too short and a missing or unreadable file yields no lines,
  // so both cancel.
  void answer(std::string_view kind, PathCallback done) {
    std::optional<std::string> path;
    std::ifstream in(answers_);
    for (std::string line; std::getline(in, line);) {
      if (line.size() > kind.size() + 1 && line.starts_with(kind) && line[kind.size()] == ' ') {
        path = line.substr(kind.size() + 1);
        break;
      }
    }
    // Later, from the loop, as a real dialog would: the caller's call has returned by then.
    auto* pending = new std::pair<PathCallback, std::optional<std::string>>(std::move(done), std::move(path));
    // The idle source runs once (G_SOURCE_REMOVE) and owns pending, freeing it after calling done.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<PathCallback, std::optional<std::string>>> call(
              static_cast<std::pair<PathCallback, std::optional<std::string>>*>(data));
          if (call->first) call->first(std::move(call->second));
          return G_SOURCE_REMOVE;
        },
        pending);
  }

  std::string answers_;
  std::unique_ptr<platform::Dialogs> real_;
};

#ifdef TESSARY_TEST_SEAMS
// Only builds with TESSARY_TEST_SEAMS allow scripted answers; the one-argument make_dialogs passes
// this on.
constexpr bool kScriptedAnswersAllowed = true;
#else
constexpr bool kScriptedAnswersAllowed = false;
#endif

}  // namespace

// An unset or empty variable gives the real dialogs silently; a set variable in a build that
// refuses it prints the notice on every call and still gives the real dialogs.
std::unique_ptr<platform::Dialogs> make_dialogs(std::function<GtkWindow*()> parent, bool scripted_answers_allowed) {
  auto real = std::make_unique<GtkDialogs>(std::move(parent));
  const char* answers = g_getenv(kDialogAnswersVariable);
  if (answers == nullptr || *answers == '\0') return real;
  if (!scripted_answers_allowed) {
    g_printerr("%s is ignored: this build answers its dialogs only through the desktop\n", kDialogAnswersVariable);
    return real;
  }
  return std::make_unique<ScriptedDialogs>(answers, std::move(real));
}

std::unique_ptr<platform::Dialogs> make_dialogs(std::function<GtkWindow*()> parent) {
  return make_dialogs(std::move(parent), kScriptedAnswersAllowed);
}

}  // namespace tessary::desktop
