/*
 * Tests handle_page_op, which runs a page's named platform operation with JSON arguments and
 * answers once through a Responder: success with JSON text, or failure with an error text. The
 * fixture puts fake window, dialogs and autostart, a real DeepLinks and a KvStoreFiles in a
 * temporary folder into Services. call() issues an operation and pumps the fake main thread until
 * the answer arrives. call_later() returns the shared answer slot so a test can finish a dialog by
 * hand first. The tests cover per-window grants, argument errors, event counting, dialog and
 * download flows, name suggestions, store operations, off-thread saves and absent services.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string_view>

#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/kv_store.hpp"
#include "platform/window.hpp"
#include "src/app/deep_links.hpp"
#include "src/app/page_ops.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using namespace platform;  // the fakes implement its interfaces

// A window whose drag is refused, as when no mouse button is held down.
struct NoButtonWindow : testing::RecordingWindow {
  // Records the call as the other recorded methods do, then refuses, so the failure text reaches
  // the page.
  Status<> start_dragging() override {
    calls.emplace_back("start_dragging");
    return err("no mouse button is held down");
  }
};

// Keeps the options of the last request and holds its completion callback, so a test decides when
// and how the user finishes.
struct FakeDialogs : Dialogs {
  std::optional<OpenOptions> opened;
  std::optional<SaveOptions> saved;
  std::optional<std::pair<std::string, MessageKind>> shown;
  // Shared by open and save, so a later request overwrites an earlier unanswered callback.
  PathCallback pending_path;
  std::function<void()> pending_message;
  void open_file(const OpenOptions& o, PathCallback done) override {
    opened = o;
    pending_path = std::move(done);
  }
  void save_file(const SaveOptions& o, PathCallback done) override {
    saved = o;
    pending_path = std::move(done);
  }
  void message(const std::string& title, const std::string& text, MessageKind kind,
               std::function<void()> done) override {
    // Title and text are joined with a bar so one string shows both. An absent title leaves it
    // starting with the bar.
    shown = {title + "|" + text, kind};
    pending_message = std::move(done);
  }
};

struct FakeAutostart : Autostart {
  bool enabled = false;
  Result<bool> is_enabled() override { return enabled; }
  // Enabling succeeds and sets the flag, while disabling always fails, so the page sees both
  // outcomes.
  Status<> enable() override {
    enabled = true;
    return ok_unit;
  }
  Status<> disable() override { return err("cannot remove the autostart entry: read-only file system"); }
};

// A minimal handler for custom tables: it answers the configured product name whatever the
// arguments.
Outcome product_name(const PageContext& c, const NoArgs&) { return json(c.config.product_name); }

// One call's answer, as the page would see it.
struct PageAnswer {
  // Turns true only once the responder has answered, which lets tests tell a pending call from a
  // settled one.
  bool done = false;
  bool ok = false;
  std::string payload;  // JSON text, or the error text
  bool operator==(const PageAnswer&) const = default;
};

class PageOps : public ::testing::Test {
 protected:
  // The answer, once it has come (a store save answers from the stores' writer thread), to a page
  // of the window `main` unless another is named.
  PageAnswer call(const std::string& op, const json& args = json::object(),
                  std::span<const PageOpSpec> ops = page_operations(), std::string_view window = "main") {
    auto answer = call_later(op, args, ops, window);
    // Answers posted from other threads land only when the main thread's queue is run, hence the
    // pump.
    main.pump_until([&] { return answer->done; });
    return *answer;
  }
  // For answers that come later.
  std::shared_ptr<PageAnswer> call_later(const std::string& op, const json& args,
                                         std::span<const PageOpSpec> ops = page_operations(),
                                         std::string_view window = "main") {
    auto answer = std::make_shared<PageAnswer>();
    // The context is built from the fixture's members on each call, so a test may replace services
    // first. The responder holds a copy of the shared pointer, so the slot outlives this function.
    handle_page_op(ops, {config, services, events, window}, op, args,
                   Responder(main, [answer](bool ok, std::string payload) {
                     *answer = {true, ok, std::move(payload)};
                   }));
    return answer;
  }

  testing::FakeMainThread main;
  AppConfig config = build_app_config();
  NoButtonWindow window;
  // Receives the page's listen registrations. Tests read them back with wanted.
  PageEventRegistry events;
  DeepLinks deep_links{{"tessary"}};
  FakeDialogs dialogs;
  FakeAutostart autostart;
  testing::TempDir folder;
  // Store files live under the temporary folder, so each test starts with none.
  KvStoreFiles stores{folder.path()};
  // Members are built in declaration order, so every fake this takes the address of already
  // exists.
  Services services = [this] {
    Services s;
    s.main_window = &window;
    s.deep_links = &deep_links;
    s.dialogs = &dialogs;
    s.autostart = &autostart;
    s.stores = &stores;
    return s;
  }();
};

TEST_F(PageOps, OnlyGrantedOperationsAreAnswered) {
  // Unknown names, a bare prefix and a name with a trailing space all get the same refusal, so a
  // name must match a row exactly.
  for (const char* op : {"platform:window:set_title", "platform:window:set_size", "platform:fs:read_file",
                         "platform:window_state:save", "platform:", "platform:app:version "}) {
    const PageAnswer a = call(op);
    EXPECT_FALSE(a.ok) << op;
    EXPECT_EQ(a.payload, "platform operation `" + std::string(op) + "` is not allowed");
  }
  // Each row grants its operation to the pages of one window: a page of any other gets none.
  for (const PageOpSpec& op : page_operations()) {
    const std::string name(op.name);
    EXPECT_EQ(call(name, json::object(), page_operations(), "other"),
              (PageAnswer{true, false, "platform operation `" + name + "` is not allowed"}));
  }
  // The row's grant decides, not what else the table holds.
  static constexpr PageOpSpec table[] = {page_op<product_name>("platform:app:name", {"main"}),
                                         page_op<product_name>("platform:app:version", {"other"})};
  // Here version is granted only to other, so main is refused even though the table has it. Pages
  // of other then get the product-name answer.
  EXPECT_EQ(call("platform:app:version", json::object(), table).payload,
            "platform operation `platform:app:version` is not allowed");
  EXPECT_EQ(call("platform:app:name", json::object(), table).payload, "\"Tessary\"");
  EXPECT_EQ(call("platform:app:version", json::object(), table, "other").payload, "\"Tessary\"");
}

TEST_F(PageOps, ImmediateAnswers) {
  struct Case {
    const char* op;
    json args;
    bool ok;
    std::string payload;
  };
  // Cases run in order and share the fakes: is_enabled reads false, then true once enable has run.
  // Null arguments pass like an empty object, but an array is refused.
  const Case cases[] = {
      {"platform:app:version", {}, true, "\"0.2.0-beta.1\""},
      {"platform:app:name", {}, true, "\"Tessary\""},
      {"platform:app:identifier", nullptr, true, "\"orvane.launcher\""},
      {"platform:window:minimize", {}, true, "null"},
      {"platform:window:toggle_maximize", {}, true, "null"},
      {"platform:window:close", {}, true, "null"},
      {"platform:window:start_dragging", {}, false, "no mouse button is held down"},
      {"platform:autostart:is_enabled", {}, true, "false"},
      {"platform:autostart:enable", {}, true, "null"},
      {"platform:autostart:is_enabled", {}, true, "true"},
      {"platform:autostart:disable", {}, false, "cannot remove the autostart entry: read-only file system"},
      {"platform:deep_link:get_current", {}, true, "null"},
      {"platform:app:version", json::array({1}), false,
       "invalid arguments for platform operation `platform:app:version`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    const PageAnswer a = call(c.op, c.args);
    EXPECT_TRUE(a.done) << c.op;
    EXPECT_EQ(a.ok, c.ok) << c.op;
    EXPECT_EQ(a.payload, c.payload) << c.op;
  }
  // close reaches the window as request_close, and the refused drag is still recorded.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "toggle_maximize", "request_close", "start_dragging"}));

  // get_current answered null before any link. After one link it gives a one-element array.
  deep_links.handle_args({"/usr/bin/tessary-launcher", "tessary://auth/callback?token=a"});
  EXPECT_EQ(call("platform:deep_link:get_current").payload, R"(["tessary://auth/callback?token=a"])");
}

TEST_F(PageOps, EventRegistrationsAreCounted) {
  // Listens are counted per event name, so two listens need two unlistens before the event stops
  // being wanted.
  EXPECT_TRUE(call("platform:event:listen", {{"event", "install-progress"}}).ok);
  EXPECT_TRUE(call("platform:event:listen", {{"event", "install-progress"}}).ok);
  EXPECT_TRUE(events.wanted("install-progress"));
  EXPECT_FALSE(events.wanted("cloud-auth-changed"));
  EXPECT_TRUE(call("platform:event:unlisten", {{"event", "install-progress"}}).ok);
  EXPECT_TRUE(events.wanted("install-progress")) << "one registration is left";
  EXPECT_TRUE(call("platform:event:unlisten", {{"event", "install-progress"}}).ok);
  EXPECT_FALSE(events.wanted("install-progress"));
  // More unlistens than listens change nothing.
  EXPECT_TRUE(call("platform:event:unlisten", {{"event", "install-progress"}}).ok);
  // After the surplus unlisten a single listen is enough again, so the count does not go below
  // zero.
  EXPECT_TRUE(call("platform:event:listen", {{"event", "install-progress"}}).ok);
  EXPECT_TRUE(events.wanted("install-progress"));

  struct Case {
    json args;
    std::string error;
  };
  // A missing name, a wrong type, a name with a space and an empty name each fail with their own
  // message.
  const Case bad[] = {
      {json::object(), "platform operation `platform:event:listen` is missing required argument `event`"},
      {{{"event", nullptr}},
       "invalid argument `event` for platform operation `platform:event:listen`: expected a string, found null"},
      {{{"event", 7}},
       "invalid argument `event` for platform operation `platform:event:listen`: expected a string, found an integer"},
      {{{"event", "bad name"}}, "invalid event name `bad name`"},
      {{{"event", ""}}, "invalid event name ``"},
  };
  for (const auto& c : bad) {
    const PageAnswer a = call("platform:event:listen", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.payload, c.error);
  }
}

TEST_F(PageOps, DialogsAnswerWhenTheUserIsDone) {
  // The dialog opens during the call, but the answer waits for its callback, hence call_later.
  auto open = call_later("platform:dialog:open", {{"multiple", false}, {"directory", false}, {"title", "Pick"}});
  ASSERT_TRUE(dialogs.opened.has_value());
  EXPECT_EQ(dialogs.opened->title, "Pick");
  EXPECT_FALSE(open->done) << "no answer before the user chose";
  // Invoking the held callback answers at once with the path as JSON text, without any pumping.
  dialogs.pending_path("/home/u/bundle.zip");
  EXPECT_EQ(open->payload, "\"/home/u/bundle.zip\"");

  auto save = call_later("platform:dialog:save", {{"defaultPath", "diagnostics.json"},
                                                  {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}});
  ASSERT_TRUE(dialogs.saved.has_value());
  EXPECT_EQ(dialogs.saved->file_name, "diagnostics.json");
  ASSERT_EQ(dialogs.saved->filters.size(), 1u);
  EXPECT_EQ(dialogs.saved->filters[0].name, "JSON");
  EXPECT_EQ(dialogs.saved->filters[0].extensions, std::vector<std::string>{"json"});
  // A cancelled save succeeds with null rather than failing.
  dialogs.pending_path(std::nullopt);
  EXPECT_TRUE(save->ok);
  EXPECT_EQ(save->payload, "null") << "cancelled";

  auto message = call_later("platform:dialog:message", {{"message", "Done"}, {"kind", "warning"}});
  ASSERT_TRUE(dialogs.shown.has_value());
  // No title was given, so the joined text starts with the separator.
  EXPECT_EQ(dialogs.shown->first, "|Done");
  EXPECT_EQ(dialogs.shown->second, Dialogs::MessageKind::Warning);
  dialogs.pending_message();
  EXPECT_EQ(message->payload, "null");

  // A dialog that drops its callback unanswered still settles the call.
  auto dropped = call_later("platform:dialog:open", json::object());
  // Destroying the held callback without calling it fails the call instead of leaving it pending.
  dialogs.pending_path = nullptr;
  EXPECT_TRUE(dropped->done);
  EXPECT_FALSE(dropped->ok);
}

TEST_F(PageOps, BadDialogArgumentsAreRefusedBeforeAnyDialog) {
  struct Case {
    const char* op;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"platform:dialog:open",
       {{"multiple", "no"}},
       "invalid argument `multiple` for platform operation `platform:dialog:open`: expected a boolean, found a string"},
      {"platform:dialog:open", {{"multiple", true}}, "platform operation `platform:dialog:open` chooses one file only"},
      {"platform:dialog:open",
       {{"directory", true}},
       "platform operation `platform:dialog:open` chooses one file only"},
      {"platform:dialog:save",
       {{"filters", {{{"name", "JSON"}, {"extensions", "json"}}}}},
       "invalid argument `filters` for platform operation `platform:dialog:save`: expected a list of {name, "
       "extensions}, "
       "found an element of another shape"},
      {"platform:dialog:save",
       {{"filters", "json"}},
       "invalid argument `filters` for platform operation `platform:dialog:save`: expected a list of {name, "
       "extensions}, "
       "found a string"},
      {"platform:dialog:message",
       {{"title", "x"}},
       "platform operation `platform:dialog:message` is missing required argument `message`"},
      {"platform:dialog:message",
       {{"message", "x"}, {"kind", "fatal"}},
       "argument `kind` of platform operation `platform:dialog:message` must be \"info\", \"warning\" or \"error\""},
  };
  // Each case must fail validation, and the final check shows no dialog was opened for any of
  // them. Choosing several files or a directory is refused.
  for (const auto& c : cases) {
    const PageAnswer a = call(c.op, c.args);
    EXPECT_FALSE(a.ok) << c.op << " " << c.args;
    EXPECT_EQ(a.payload, c.error);
  }
  EXPECT_FALSE(dialogs.opened || dialogs.saved || dialogs.shown);
}

TEST_F(PageOps, DownloadsAreWrittenWhereTheUserChoseBeforeTheyAnswer) {
  std::filesystem::create_directories(folder / "exports");
  // The old export is longer than the new contents, so a correct replace must leave none of its
  // tail.
  testing::write_file(folder / "exports" / "old.json", "an older export, longer than the new one");
  // a-file is a regular file, so no folder can be made under it, which gives the Not a directory
  // error.
  testing::write_file(folder / "a-file", "");
  const std::string contents = "{\n  \"format\": \"support/1\",\n  \"note\": \"\u00e9\"\n}";
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> chosen;  // nothing: the dialog is cancelled
    bool ok;
    std::string payload;  // JSON text, or the error text
  };
  const auto into_file = folder / "a-file" / "bundle.json";
  const Case cases[] = {
      {"a new file", folder / "exports" / "bundle.json", true,
       json((folder / "exports" / "bundle.json").string()).dump()},
      {"an existing file is replaced whole", folder / "exports" / "old.json", true,
       json((folder / "exports" / "old.json").string()).dump()},
      {"cancelled", std::nullopt, true, "null"},
      {"a folder that cannot be made", into_file, false, "cannot write " + into_file.string() + ": Not a directory"},
  };
  // The path is handed back by hand, then the main thread is pumped, because the write and the
  // answer come after the choice.
  for (const auto& c : cases) {
    dialogs.saved.reset();
    auto answer = call_later("platform:download:save", {{"fileName", "tessary-nimbra-support.json"},
                                                        {"contents", contents},
                                                        {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}});
    ASSERT_TRUE(dialogs.saved.has_value()) << c.what;
    EXPECT_EQ(dialogs.saved->file_name, "tessary-nimbra-support.json") << c.what;
    EXPECT_EQ(dialogs.saved->filters, (std::vector<FileFilter>{{"JSON", {"json"}}})) << c.what;
    EXPECT_FALSE(answer->done) << c.what << ": no answer before the user chose";
    dialogs.pending_path(c.chosen ? std::optional<std::string>(c.chosen->string()) : std::nullopt);
    ASSERT_TRUE(main.pump_until([&] { return answer->done; })) << c.what;
    EXPECT_EQ(answer->ok, c.ok) << c.what;
    EXPECT_EQ(answer->payload, c.payload) << c.what;
    // The answer came only after the write, so the contents can be read back at once.
    if (c.ok && c.chosen) {
      EXPECT_EQ(testing::read_file(*c.chosen), contents) << c.what;
    }
  }
  // The failed write created nothing under a-file.
  EXPECT_FALSE(std::filesystem::exists(into_file));
  // Nothing but the two exports was left in their folder: no temporary file stays behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "exports"))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bundle.json", "old.json"}));

  struct Bad {
    json args;
    std::string error;
  };
  const Bad bad[] = {
      {{{"fileName", "a.json"}}, "platform operation `platform:download:save` is missing required argument `contents`"},
      {{{"contents", "{}"}}, "platform operation `platform:download:save` is missing required argument `fileName`"},
      {{{"fileName", "a.json"}, {"contents", json::object()}},
       "invalid argument `contents` for platform operation `platform:download:save`: expected a string, found an "
       "object"},
  };
  dialogs.saved.reset();
  for (const auto& b : bad) {
    const PageAnswer a = call("platform:download:save", b.args);
    EXPECT_FALSE(a.ok) << b.args;
    EXPECT_EQ(a.payload, b.error);
  }
  EXPECT_FALSE(dialogs.saved.has_value()) << "refused before any dialog";
}

// The longest name a folder takes saves: the temporary file beside it is never named longer.
TEST_F(PageOps, ASuggestedNameOfTheLongestLengthSaves) {
  std::string given;
  // 150 two-byte characters plus .json make 305 bytes. The suggestion is expected to be cut to
  // exactly 255 bytes, and saving under that name must still succeed.
  for (int i = 0; i < 150; ++i) given += "\u00e9";
  given += ".json";
  std::filesystem::create_directories(folder / "exports");
  auto answer = call_later("platform:download:save", {{"fileName", given}, {"contents", "{}"}});
  ASSERT_TRUE(dialogs.saved.has_value());
  const std::string name = dialogs.saved->file_name;
  ASSERT_EQ(name.size(), 255u) << name;
  // The user takes the suggested name.
  const auto chosen = folder / "exports" / name;
  dialogs.pending_path(chosen.string());
  ASSERT_TRUE(main.pump_until([&] { return answer->done; }));
  EXPECT_TRUE(answer->ok) << answer->payload;
  EXPECT_EQ(answer->payload, json(chosen.string()).dump());
  EXPECT_EQ(testing::read_file(chosen), "{}");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "exports"))
    left.push_back(entry.path().filename().string());
  // Only the saved file remains in the folder afterwards.
  EXPECT_EQ(left, std::vector<std::string>{name});
}

// The page's text names a file, never the folder the dialog opens in: only its last part, made
// safe, is suggested, whichever of the two save operations carries it.
TEST_F(PageOps, SaveDialogsAreGivenANameNeverAFolder) {
  // Only the last path part is kept, for either slash style. A leading dot and non-printing
  // characters become underscores. Names that are only dots or empty fall back to
  // tessary-download, and a long name is cut to 250 bytes before its extension.
  const std::pair<std::string, std::string> cases[] = {
      {"support.json", "support.json"},
      {"~/.config/autostart/x.desktop", "x.desktop"},
      {"/home/u/.config/autostart/tessary.desktop", "tessary.desktop"},
      {"../../.profile", "_profile"},
      {"invoice\u202Efdp.sh", "invoice_fdp.sh"},
      {"..", "tessary-download"},
      {".", "tessary-download"},
      {"exports/", "tessary-download"},
      {"C:\\Users\\u\\Start Menu\\run.bat", "run.bat"},
      {"re\nport\x1b]0;x\x07.json", "re_port_]0;x_.json"},
      {std::string(300, 'r') + ".json", std::string(250, 'r') + ".json"},
  };
  for (const auto& [given, suggested] : cases) {
    // Both save operations follow the same rules. Each run is finished by cancelling, which
    // answers null.
    for (const auto& [op, args] :
         {std::pair<std::string, json>{"platform:download:save", {{"fileName", given}, {"contents", "{}"}}},
          std::pair<std::string, json>{"platform:dialog:save", {{"defaultPath", given}}}}) {
      dialogs.saved.reset();
      auto answer = call_later(op, args);
      ASSERT_TRUE(dialogs.saved.has_value()) << op << " " << given;
      EXPECT_EQ(dialogs.saved->file_name, suggested) << op << " " << given;
      dialogs.pending_path(std::nullopt);
      ASSERT_TRUE(main.pump_until([&] { return answer->done; }));
      EXPECT_EQ(answer->payload, "null");
    }
  }
  // A save dialog without a suggested name suggests none.
  for (const json& args : {json::object(), json{{"defaultPath", ""}}}) {
    dialogs.saved.reset();
    auto answer = call_later("platform:dialog:save", args);
    ASSERT_TRUE(dialogs.saved.has_value()) << args;
    EXPECT_EQ(dialogs.saved->file_name, "") << args;
    dialogs.pending_path(std::nullopt);
  }
}

TEST_F(PageOps, StoreFiles) {
  struct Case {
    const char* op;
    json args;
    bool ok;
    std::string payload;
  };
  // Cases share one store file in order. load wraps the entries in an entries object, and a path
  // that is not a bare file name is refused by the store itself.
  const Case cases[] = {
      {"platform:store:load", {{"path", "tessary-layout.json"}}, true, R"({"entries":{}})"},
      {"platform:store:set",
       {{"path", "tessary-layout.json"}, {"key", "launcher:update:cadence"}, {"value", "daily"}},
       true,
       "null"},
      {"platform:store:set",
       {{"path", "tessary-layout.json"}, {"key", "b"}, {"value", {{"nested", true}}}},
       true,
       "null"},
      {"platform:store:load",
       {{"path", "tessary-layout.json"}},
       true,
       R"({"entries":{"b":{"nested":true},"launcher:update:cadence":"daily"}})"},
      {"platform:store:delete", {{"path", "tessary-layout.json"}, {"key", "b"}}, true, "null"},
      {"platform:store:save", {{"path", "tessary-layout.json"}}, true, "null"},
      {"platform:store:load",
       {},
       false,
       "platform operation `platform:store:load` is missing required argument `path`"},
      {"platform:store:set",
       {{"path", "tessary-layout.json"}, {"key", "k"}},
       false,
       "platform operation `platform:store:set` is missing required argument `value`"},
      {"platform:store:delete",
       {{"path", "tessary-layout.json"}, {"key", 3}},
       false,
       "invalid argument `key` for platform operation `platform:store:delete`: expected a string, found an integer"},
      // The store's own refusal passes through.
      {"platform:store:load", {{"path", "../escape.json"}}, false, "invalid store name: it must be a bare file name"},
  };
  for (const auto& c : cases) {
    const PageAnswer a = call(c.op, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.op << " " << c.args;
    EXPECT_EQ(a.payload, c.payload) << c.op << " " << c.args;
  }
  // The file holds the entries flat, without load's wrapper and without the deleted b.
  EXPECT_EQ(json::parse(testing::read_file(folder / "tessary-layout.json")),
            (json{{"launcher:update:cadence", "daily"}}));
}

// The page's thread never waits for the disk: a save returns at once and is answered once the
// stores' writer has written the file, after the saves asked for before it.
TEST_F(PageOps, StoreSavesAreWrittenOffThePageThread) {
  const auto file = folder / "tessary-layout.json";
  const auto set = [&](const char* value) {
    return call("platform:store:set", {{"path", "tessary-layout.json"}, {"key", "cadence"}, {"value", value}});
  };
  // The writer is busy, as with a slow disk, until the test lets it go.
  std::promise<void> release;
  // The callback copies a shared future and blocks on it, keeping the writer from starting the
  // later saves.
  std::shared_future<void> held = release.get_future().share();
  stores.save_later("other.json", [held](Status<>) { held.wait(); });

  ASSERT_TRUE(set("daily").ok);
  auto first = call_later("platform:store:save", {{"path", "tessary-layout.json"}});
  ASSERT_TRUE(set("hourly").ok);
  auto second = call_later("platform:store:save", {{"path", "tessary-layout.json"}});
  // These are read while the writer is still blocked, but checked only after release, so a failing
  // check cannot leave the writer hung.
  const bool answered_at_once = first->done || second->done;
  const bool written_at_once = std::filesystem::exists(file);
  release.set_value();
  EXPECT_FALSE(answered_at_once);
  EXPECT_FALSE(written_at_once);

  ASSERT_TRUE(main.pump_until([&] { return first->done && second->done; }));
  EXPECT_EQ(*first, (PageAnswer{true, true, "null"}));
  EXPECT_EQ(*second, (PageAnswer{true, true, "null"}));
  // Saves are written in request order, so the second save's value is what stays on disk.
  EXPECT_EQ(json::parse(testing::read_file(file)), (json{{"cadence", "hourly"}}));
}

TEST_F(PageOps, MissingServicesAreNamed) {
  // With every service absent, each operation family names what it lacks. Download save reports
  // dialogs, since it needs a dialog first.
  services = Services{};
  struct Case {
    const char* op;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"platform:window:minimize", {}, "the window is not available"},
      {"platform:deep_link:get_current", {}, "deep links are not available"},
      {"platform:dialog:open", {}, "dialogs are not available"},
      {"platform:download:save", {{"fileName", "a.json"}, {"contents", "{}"}}, "dialogs are not available"},
      {"platform:autostart:is_enabled", {}, "start at login is not available"},
      {"platform:store:load", {{"path", "a.json"}}, "the key-value store is not available"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.op, c.args).payload, c.error) << c.op;
}

}  // namespace
}  // namespace tessary
