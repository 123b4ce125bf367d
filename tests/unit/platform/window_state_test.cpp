/*
 * Checks how a saved window state becomes the placement to restore, and how window states are kept
 * in a JSON file. placement_to_restore takes the saved state, a minimum width and height, and the
 * monitors' work areas. The table cases pin its rules: each dimension is raised to the minimum and
 * capped by the work area, and the saved corner is kept only when enough of the title bar lands on
 * a monitor. The file tests cover a round trip, replacement on a second save, rejection of bad
 * entries one window at a time, and a save that cannot create its folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/window_state.hpp"
#include "support/temp_dir.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A saved state lists width, height, x, y, maximized, visible, decorated and fullscreen. An
// expected placement lists width, height, the optional position, maximized and fullscreen, and
// std::nullopt means no position is restored.
TEST(WindowState, PlacementToRestore) {
  const std::vector<Rect> one{{0, 0, 1920, 1080}};
  // A second monitor right of the first, and one left of it at negative coordinates.
  const std::vector<Rect> three{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {-1280, 0, 1280, 1024}};
  struct Case {
    const char* what;
    WindowState saved;
    std::vector<Rect> monitors;
    Placement expected;
  };
  // Worked numbers on the 1920x1080 monitor: y 1036 plus the 44 px title bar ends at 1080 and
  // stays, while y 1037 ends at 1081 and is dropped. x 1820 leaves 1920 - 1820 = 100 px on screen
  // and passes, while x 1821 leaves 99 and fails. For sizes, 800x600 rises to 1024x700, 900x750
  // rises only in width, and the minimum still wins over an 800x600 work area.
  const Case cases[] = {
      {"as saved", {1300, 900, 40, 60, false, true, false, false}, one, {1300, 900, {{40, 60}}, false, false}},
      {"hidden when it closed: restored all the same",
       {1300, 900, 40, 60, false, false, false, false},
       one,
       {1300, 900, {{40, 60}}, false, false}},
      {"smaller than the minimum",
       {800, 600, 0, 0, false, true, false, false},
       one,
       {1024, 700, {{0, 0}}, false, false}},
      {"only the width too small",
       {900, 750, 0, 0, false, true, false, false},
       one,
       {1024, 750, {{0, 0}}, false, false}},
      {"on the second monitor",
       {1280, 800, 2000, 100, false, true, false, false},
       three,
       {1280, 800, {{2000, 100}}, false, false}},
      {"on a monitor left of the first",
       {1280, 800, -1200, 10, false, true, false, false},
       three,
       {1280, 800, {{-1200, 10}}, false, false}},
      {"the second monitor is gone",
       {1280, 800, 2000, 100, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"just past the right edge",
       {1280, 800, 1920, 0, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"just past the top edge",
       {1280, 800, 10, -1, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"no monitors known",
       {1280, 800, 10, 10, false, true, false, false},
       {},
       {1280, 800, std::nullopt, false, false}},
      // The title bar (44 px) must lie on a monitor over its whole height and at least 100 px wide.
      {"one pixel on screen",
       {1280, 800, 1919, 1079, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"title bar cut by the bottom edge",
       {1280, 800, 10, 1037, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"title bar just on at the bottom",
       {1280, 800, 10, 1036, false, true, false, false},
       one,
       {1280, 800, {{10, 1036}}, false, false}},
      {"100 px of title bar at the right",
       {1280, 800, 1820, 0, false, true, false, false},
       one,
       {1280, 800, {{1820, 0}}, false, false}},
      {"99 px of title bar at the right",
       {1280, 800, 1821, 0, false, true, false, false},
       one,
       {1280, 800, std::nullopt, false, false}},
      {"left part off screen, the rest of the title bar on",
       {1280, 800, -600, 0, false, true, false, false},
       one,
       {1280, 800, {{-600, 0}}, false, false}},
      // Never larger than the work area of its monitor.
      {"largest possible size",
       {2147483647, 2147483647, 0, 0, false, true, false, false},
       one,
       {1920, 1080, {{0, 0}}, false, false}},
      {"largest possible size and corner",
       {2147483647, 2147483647, 2147483647, 2147483647, false, true, false, false},
       one,
       {1920, 1080, std::nullopt, false, false}},
      {"larger than the second monitor",
       {4000, 3000, 2000, 100, false, true, false, false},
       three,
       {2560, 1440, {{2000, 100}}, false, false}},
      {"larger than a work area below a panel",
       {1920, 1080, 0, 32, false, true, false, false},
       {{0, 32, 1920, 1048}},
       {1920, 1048, {{0, 32}}, false, false}},
      {"work area smaller than the minimum",
       {1300, 900, 0, 0, false, true, false, false},
       {{0, 0, 800, 600}},
       {1024, 700, {{0, 0}}, false, false}},
      {"maximized", {1280, 800, 10, 10, true, true, false, false}, one, {1280, 800, {{10, 10}}, true, false}},
      {"full screen", {1280, 800, 10, 10, false, true, false, true}, one, {1280, 800, {{10, 10}}, false, true}},
  };
  for (const auto& c : cases) {
    // 1024 and 700 are the minimum width and height, the numbers that the too-small cases are
    // raised to.
    const Placement p = placement_to_restore(c.saved, 1024, 700, c.monitors);
    EXPECT_EQ(p.width, c.expected.width) << c.what;
    EXPECT_EQ(p.height, c.expected.height) << c.what;
    EXPECT_EQ(p.position, c.expected.position) << c.what;
    EXPECT_EQ(p.maximized, c.expected.maximized) << c.what;
    EXPECT_EQ(p.fullscreen, c.expected.fullscreen) << c.what;
  }
}

// Both states, one with a negative x and each with different flags, must read back field for field
// from a real file in a temporary directory.
TEST(WindowState, SavedStatesReadBack) {
  TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  const std::map<std::string, WindowState> states = {
      {"main", {1300, 900, -40, 60, true, false, false, true}},
      {"other", {1024, 700, 0, 0, false, true, true, false}},
  };
  ASSERT_TRUE(save_window_states(file, states).ok());
  const auto back = load_window_states(file);
  ASSERT_EQ(back.size(), 2u);
  for (const auto& [label, s] : states) {
    const WindowState& b = back.at(label);
    EXPECT_EQ(std::tie(b.width, b.height, b.x, b.y, b.maximized, b.visible, b.decorated, b.fullscreen),
              std::tie(s.width, s.height, s.x, s.y, s.maximized, s.visible, s.decorated, s.fullscreen))
        << label;
  }

  // Saving again replaces the file and leaves no temporary file behind.
  ASSERT_TRUE(save_window_states(file, {{"main", states.at("other")}}).ok());
  // The second save holds one window and the load returns one, so the file is replaced, not merged
  // with the earlier two.
  EXPECT_EQ(load_window_states(file).size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Nothing unreadable is an error. A missing, empty, non-JSON or non-object file gives no windows,
// and a bad entry drops only its own window: the 'a field missing' case keeps 'ok' while losing
// 'main'.
TEST(WindowState, UnreadableStateIsNoState) {
  TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  // Characters 9 to 12 of this text are the width 1300. The replace(9, 4, ...) cases swap it for a
  // string, a fraction, a number too large and zero.
  const std::string good = R"({"width":1300,"height":900,"x":1,"y":2,"maximized":false,"visible":false,)"
                           R"("decorated":false,"fullscreen":false})";
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    std::vector<std::string> labels;  // windows with a state afterwards
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"not JSON", "{\"main\": ", {}},
      {"not an object", "[1, 2]", {}},
      {"good", R"({"main":)" + good + "}", {"main"}},
      {"a field missing", R"({"main":{"width":1300,"height":900}, "ok":)" + good + "}", {"ok"}},
      {"a field of the wrong kind", R"({"main":)" + std::string(good).replace(9, 4, "\"13\"") + "}", {}},
      {"a fraction", R"({"main":)" + std::string(good).replace(9, 4, "13.5") + "}", {}},
      {"out of range", R"({"main":)" + std::string(good).replace(9, 4, "99999999999") + "}", {}},
      {"no size", R"({"main":)" + std::string(good).replace(9, 4, "0") + "}", {}},
  };
  for (const auto& c : cases) {
    // The file is removed before each case so that no earlier case's file carries over; the 'no
    // file' case writes nothing back.
    fs::remove(file);
    if (c.text) testing::write_file(file, *c.text);
    std::vector<std::string> labels;
    for (const auto& [label, s] : load_window_states(file)) labels.push_back(label);
    EXPECT_EQ(labels, c.labels) << c.what;
  }
}

// A plain file named data sits where the state file's folder would be, so the save must fail with
// an error that begins 'cannot write '.
TEST(WindowState, SaveWhereNoFolderCanBeFails) {
  TempDir dir;
  testing::write_file(dir / "data", "a file where the folder should be");
  const auto saved =
      save_window_states(dir / "data" / ".window-state.json", {{"main", {1280, 800, 0, 0, false, true, false, false}}});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("cannot write ")) << saved.error();
}

}  // namespace
}  // namespace tessary::platform
