// The dialogs on a real display, answered the way a user answers them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "desktop/linux/desktop.hpp"
#include "desktop/linux/main_thread.hpp"
#include "session.hpp"
#include "src/app/page_ops.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

using testing::pump_until;

// Pumps the main loop until some visible toplevel passes `is_wanted`, and returns it. If several
// match in one pass, the last in GTK's list wins. If pump_until gives up, `found` is still null,
// which the tests catch with ASSERT_NE.
template <class Check>
GtkWidget* find_toplevel(Check is_wanted) {
  GtkWidget* found = nullptr;
  pump_until([&] {
    // GTK hands back a new list whose windows are not referenced, so only the list itself is freed
    // below, never the widgets.
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next)
      if (is_wanted(GTK_WIDGET(w->data)) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

// The open and save choosers of the dialogs under test are both GtkFileChooserDialog, so this
// finds either kind.
GtkWidget* file_chooser() {
  return find_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
}
GtkWidget* message_box() {
  return find_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); });
}

// Takes ownership of a g_malloc'd string and frees it. A null pointer becomes "<null>", so results
// can be compared as strings and current_folder can tell "no folder yet" apart from a real path.
std::string text_of(gchar* owned) {
  std::string out = owned != nullptr ? owned : "<null>";
  g_free(owned);
  return out;
}

// Each test gets a shown toplevel, and dialogs made with a getter that returns it, so a test can
// check that each dialog is transient for that window.
class DialogsTest : public ::testing::Test {
 protected:
  // The parent is shown before the dialogs object exists, so any dialog opened later has a mapped
  // window to attach to.
  DialogsTest() {
    parent = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(GTK_WIDGET(parent));
    dialogs = desktop::make_dialogs([this] { return parent; });
  }
  ~DialogsTest() override { gtk_widget_destroy(GTK_WIDGET(parent)); }

  // Each call's answers, in order: a dialog must answer exactly once.
  std::vector<std::optional<std::string>> answers;
  // `answers` is declared before `dialogs`, so it is destroyed after it, and a callback that runs
  // while `dialogs` is torn down still has a vector to write to.
  Dialogs::PathCallback record() {
    return [this](std::optional<std::string> path) { answers.push_back(std::move(path)); };
  }

  tessary::testing::TempDir files;
  GtkWindow* parent;
  std::unique_ptr<Dialogs> dialogs;
};

// Each response a user can give an open dialog must produce exactly one answer: the chosen path
// for Accept, and nothing for Cancel or for the window manager closing it.
TEST_F(DialogsTest, OpenAnswersTheChosenFileOrNothing) {
  tessary::testing::write_file(files / "bundle.zip", "PK");
  // Accepted with a file selected, cancelled, and closed by the window manager.
  const std::vector<std::pair<gint, std::optional<std::string>>> cases = {
      {GTK_RESPONSE_ACCEPT, (files / "bundle.zip").string()},
      {GTK_RESPONSE_CANCEL, std::nullopt},
      {GTK_RESPONSE_DELETE_EVENT, std::nullopt},
  };
  for (const auto& [response, expected] : cases) {
    SCOPED_TRACE(response);
    // Cleared for each case, so the exactly-one check below only sees this dialog's answer.
    answers.clear();
    dialogs->open_file({"Choose a bundle"}, record());
    GtkWidget* dialog = file_chooser();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Choose a bundle");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, (files / "bundle.zip").c_str()));
    // The chooser reads the folder in the background before the selection holds.
    ASSERT_TRUE(
        pump_until([&] { return text_of(gtk_file_chooser_get_filename(chooser)) == (files / "bundle.zip").string(); }));
    // No answer may come before the dialog has a response.
    EXPECT_TRUE(answers.empty());
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    // After the first answer, the loop runs 50 ms more so that a second, duplicate answer would
    // show up in the check below.
    testing::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{expected});
  }
}

// The user's downloads folder as the desktop names it (user-dirs.dirs), for the life of a test;
// `written` is its value in that file when it is not the folder's path.
class DownloadsFolder {
 public:
  // Writes a user-dirs.dirs into GLib's user config folder with XDG_DOWNLOAD_DIR set to the
  // folder, or to `written` when given (for example DownloadsFolder(home, "$HOME/") writes
  // XDG_DOWNLOAD_DIR="$HOME/"). Reloading GLib's cache makes g_get_user_special_dir see the new
  // value at once.
  explicit DownloadsFolder(const std::filesystem::path& folder, std::optional<std::string> written = std::nullopt)
      : file_(std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs") {
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(file_.parent_path());
    tessary::testing::write_file(file_, "XDG_DOWNLOAD_DIR=\"" + written.value_or(folder.string()) + "\"\n");
    g_reload_user_special_dirs_cache();
  }
  // Removes only the file, not the folder, and reloads again, so later code in the process sees no
  // downloads folder.
  ~DownloadsFolder() {
    std::filesystem::remove(file_);
    g_reload_user_special_dirs_cache();
  }

 private:
  std::filesystem::path file_;
};

// Waits until the chooser reports a folder, since it may set one only after the loop runs, and
// then reads it once more. If no folder ever appears, the result is "<null>".
std::string current_folder(GtkFileChooser* chooser) {
  pump_until([&] { return text_of(gtk_file_chooser_get_current_folder(chooser)) != "<null>"; });
  return text_of(gtk_file_chooser_get_current_folder(chooser));
}

// Accepting without typing anything must answer the suggested name joined to the downloads folder
// the dialog started in: Downloads/diagnostics.json.
TEST_F(DialogsTest, SaveStartsInTheDownloadsFolderWithTheNameAndFiltersAndAsksBeforeOverwriting) {
  DownloadsFolder downloads(files / "Downloads");
  dialogs->save_file({"Export diagnostics", "diagnostics.json", {{"JSON", {"json"}}, {"Text", {"txt", "log"}}}},
                     record());
  GtkWidget* dialog = file_chooser();
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Export diagnostics");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  EXPECT_EQ(current_folder(chooser), (files / "Downloads").string());
  EXPECT_EQ(text_of(gtk_file_chooser_get_current_name(chooser)), "diagnostics.json");

  // Each filter is printed in its GVariant form to check both name and patterns. Extensions given
  // as {"txt", "log"} must come back as '*.txt' and '*.log', in that order.
  std::vector<std::string> filters;
  GSList* list = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = list; f != nullptr; f = f->next) {
    GVariant* form = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data));
    filters.push_back(text_of(g_variant_print(form, FALSE)));
    g_variant_unref(form);
  }
  g_slist_free(list);
  EXPECT_EQ(filters, (std::vector<std::string>{"('JSON', [(0, '*.json')])", "('Text', [(0, '*.txt'), (0, '*.log')])"}));

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{(files / "Downloads" / "diagnostics.json").string()});
}

// A name that leads elsewhere is never followed: the dialog stays in the downloads folder, and the
// name is not suggested (typed into the chooser, a '/' would be a path from there).
TEST_F(DialogsTest, SaveNeverOpensInAFolderTheNameLeadsTo) {
  // Each dialog below must open in this folder whatever the name points at.
  DownloadsFolder downloads(files / "Downloads");
  std::filesystem::create_directories(files / "autostart");
  // An absolute path into another folder, a relative path climbing out through "..", and a bare
  // folder name with a trailing slash.
  const std::string names[] = {(files / "autostart" / "x.desktop").string(), "../autostart/x.desktop", "autostart/"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    answers.clear();
    dialogs->save_file({"", name, {}}, record());
    GtkWidget* dialog = file_chooser();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(current_folder(chooser), (files / "Downloads").string());
    // For each of these names, nothing is put in the name field.
    EXPECT_EQ(text_of(gtk_file_chooser_get_current_name(chooser)), "");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{std::nullopt});
  }
}

// Without a downloads folder (none named, or the named one missing) the dialog keeps its own start.
TEST_F(DialogsTest, SaveWithoutADownloadsFolderStillSuggestsTheName) {
  // false leaves user-dirs.dirs unwritten; true writes it naming a folder that is then deleted. At
  // the end of each pass the optional's destructor removes the file again.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    std::optional<DownloadsFolder> downloads;
    if (named) {
      // The constructor creates the folder, and the next line removes it (it is empty), leaving a
      // downloads entry that points at nothing.
      downloads.emplace(files / "gone");
      std::filesystem::remove(files / "gone");
    }
    answers.clear();
    dialogs->save_file({"", "report.json", {}}, record());
    GtkWidget* dialog = file_chooser();
    ASSERT_NE(dialog, nullptr);
    // With no usable start folder, the suggested name must still be put in the field.
    EXPECT_EQ(text_of(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog))), "report.json");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{std::nullopt});
  }
}

// A user at the keyboard: `script` (xdotool commands) runs in the background while the test pumps
// the main loop. Its exit status, or -1 while it runs.
class Keyboard {
 public:
  // On spawn failure the status is set to 127 at once, so a pump waiting for `status() > 0` stops
  // instead of running out its time. Otherwise the child is left unreaped, which g_child_watch
  // needs; the watch later stores 0 for a clean exit and 1 for anything else.
  explicit Keyboard(const std::string& script) {
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    GPid pid;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                       nullptr)) {
      *status_ = 127;
      return;
    }
    // The watch gets its own heap copy of the shared pointer, deleted by the destroy notifier, so
    // it can still store the status even after this Keyboard is gone.
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        +[](GPid child, gint wait_status, gpointer data) {
          **static_cast<std::shared_ptr<int>*>(data) = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : 1;
          g_spawn_close_pid(child);
        },
        new std::shared_ptr<int>(status_), +[](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); });
  }
  // -1 while the script runs, 0 after a clean exit, and above 0 after a failure or failed spawn.
  int status() const { return *status_; }

 private:
  std::shared_ptr<int> status_ = std::make_shared<int>(-1);
};

// xdg-user-dirs writes the home folder itself as the downloads folder once Downloads is removed.
// A page that suggests "../.bash_profile" then gets the save dialog open in the home folder, and
// the one Return a user gives it must not write a shell's start-up file there.
TEST_F(DialogsTest, ReturnInTheSaveDialogNeverWritesAStartUpFileInTheHomeFolder) {
  // The session's home folder, written as "$HOME/" the way xdg-user-dirs writes it. The assert
  // checks that GLib resolves that value to this folder.
  const std::filesystem::path home = std::getenv("HOME");
  DownloadsFolder downloads(home, "$HOME/");
  ASSERT_EQ(std::filesystem::path(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), home);

  // The save goes through the same page operation a page calls. The Responder hands ok and payload
  // back through the GLib main thread, and they are stored in `answer`.
  desktop::GlibMainThread main;
  const AppConfig app_config = build_app_config();
  Services services;
  services.dialogs = dialogs.get();
  PageEventRegistry events;
  std::optional<std::pair<bool, std::string>> answer;
  handle_page_op(page_operations(), {app_config, services, events, "main"}, "platform:download:save",
                 {{"fileName", "../.bash_profile"}, {"contents", "the page's text\n"}},
                 Responder(main, [&](bool ok, std::string payload) { answer.emplace(ok, std::move(payload)); }));
  // The chooser must be open in the home folder, where a plain Return would save the suggested
  // name.
  GtkWidget* dialog = file_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(current_folder(GTK_FILE_CHOOSER(dialog)), home.string());
  // Only so that xdotool finds it among this process's windows.
  gtk_window_set_title(GTK_WINDOW(dialog), "Save the export");

  // Focused as a window manager would focus a new dialog; then Return, through the X server's
  // keyboard as a user types it.
  Keyboard user(
      "timeout 20 xdotool search --sync --onlyvisible --name '^Save the export$' windowfocus --sync && "
      "xdotool key Return");
  // The wait lasts up to 30 s, longer than xdotool's 20 s search timeout, so a search that never
  // finds the window ends the wait through a nonzero status. Status 0 only means xdotool is done,
  // so the wait goes on until the answer arrives.
  ASSERT_TRUE(pump_until([&] { return answer.has_value() || user.status() > 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(answer.has_value()) << "no answer; xdotool's exit status " << user.status();
  // "../.bash_profile" must end up as "_bash_profile" in the home folder, and ok must be true with
  // the path as a JSON string.
  EXPECT_EQ(*answer, std::make_pair(true, json((home / "_bash_profile").string()).dump()));
  // No start-up file may be written, and the page's text goes to the renamed file unchanged.
  EXPECT_FALSE(std::filesystem::exists(home / ".bash_profile"));
  EXPECT_EQ(tessary::testing::read_file(home / "_bash_profile"), "the page's text\n");
}

// For each message kind, the GTK message type must match and the text must be shown literally. "%"
// and "%s" are not format codes, and "<b>" and "&" are not markup, so use-markup must be off.
TEST_F(DialogsTest, MessageShowsTextAsGivenAndAnswersOnce) {
  const std::vector<std::pair<Dialogs::MessageKind, GtkMessageType>> kinds = {
      {Dialogs::MessageKind::Info, GTK_MESSAGE_INFO},
      {Dialogs::MessageKind::Warning, GTK_MESSAGE_WARNING},
      {Dialogs::MessageKind::Error, GTK_MESSAGE_ERROR},
  };
  for (const auto& [kind, type] : kinds) {
    SCOPED_TRACE(type);
    int done = 0;
    dialogs->message("Export failed", "100% of <b>%s</b> & more", kind, [&] { ++done; });
    GtkWidget* dialog = message_box();
    ASSERT_NE(dialog, nullptr);
    GtkMessageType shown_type;
    gchar* text = nullptr;
    // Starts TRUE, so the FALSE checked below has to come from the dialog's property.
    gboolean markup = TRUE;
    g_object_get(dialog, "message-type", &shown_type, "text", &text, "use-markup", &markup, nullptr);
    EXPECT_EQ(shown_type, type);
    EXPECT_EQ(text_of(text), "100% of <b>%s</b> & more");
    EXPECT_FALSE(markup);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Export failed");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent);
    // The callback must not run before the response, and must run exactly once after it, even with
    // 50 ms more of the loop.
    EXPECT_EQ(done, 0);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(pump_until([&] { return done > 0; }));
    testing::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done, 1);
  }
}

// Destroying the dialog directly, with no response, must still run the callback once.
TEST_F(DialogsTest, MessageDestroyedWithoutAResponseStillAnswersOnce) {
  int done = 0;
  dialogs->message("", "Closing down", Dialogs::MessageKind::Info, [&] { ++done; });
  GtkWidget* dialog = message_box();
  ASSERT_NE(dialog, nullptr);
  gtk_widget_destroy(dialog);
  testing::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done, 1);
}

// With test seams on, answers come from the file named by the variable. A line is a kind and then
// the rest of the line as the path, spaces included. Lines are matched by kind, not by order: the
// save line comes first in the file, yet open still gets the open line.
TEST_F(DialogsTest, ATestBuildAnswersTheFileDialogsFromTheAnswersFile) {
  const auto script = files / "answers";
  tessary::testing::ScopedEnv env(desktop::kDialogAnswersVariable, script.string());
  auto scripted = desktop::make_dialogs([this] { return parent; }, true);

  // Read afresh at every dialog; a kind without a line is cancelled.
  tessary::testing::write_file(script, "save /tmp/out dir/d.json\nopen /media/usb/kesta setup.exe\n");
  scripted->open_file({"Choose a bundle"}, record());
  scripted->save_file({"", "tessary-diagnostics.json", {{"JSON", {"json"}}}}, record());
  // The answers arrive later, from the main loop, not during the calls.
  EXPECT_TRUE(answers.empty()) << "answered from the loop, after the call returned";
  ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
  // Rewritten between rounds, since the file is read again for every dialog. "opened /x" must not
  // count as an open line, a bare "open" gives no path, and there is no save line, so both calls
  // answer nothing.
  tessary::testing::write_file(script, "opened /x\nopen\n");
  scripted->open_file({"Choose a bundle"}, record());
  scripted->save_file({"", "d.json", {}}, record());
  ASSERT_TRUE(pump_until([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/media/usb/kesta setup.exe", "/tmp/out dir/d.json",
                                                              std::nullopt, std::nullopt}));
}

// With test seams off, the same variable and file are ignored. The real chooser shows, and
// cancelling it answers nothing.
TEST_F(DialogsTest, ABuildWithoutTestSeamsRefusesTheAnswersFile) {
  const auto script = files / "answers";
  tessary::testing::write_file(script, "open /media/usb/bundle.exe\n");
  tessary::testing::ScopedEnv env(desktop::kDialogAnswersVariable, script.string());
  auto release = desktop::make_dialogs([this] { return parent; }, false);
  release->open_file({"Choose a bundle"}, record());
  GtkWidget* dialog = file_chooser();
  ASSERT_NE(dialog, nullptr) << "the real chooser shows";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{std::nullopt});
}

}  // namespace
}  // namespace tessary::platform
