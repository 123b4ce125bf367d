// What the launcher's build decides: whether a WebDriver may drive it, and whether its web view
// composites on the GPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/linux/compositing.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tessary::desktop {
namespace {

namespace fs = std::filesystem;
using tessary::testing::run_tool;
using tessary::testing::TempDir;

// A launcher built without automation refuses the flag before it looks for a display or a bus;
// without the flag the same start goes on until it finds no bus.
TEST(LauncherBuild, WithoutAutomationRefusesTheFlag) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const std::string refusal = "error while running Tessary launcher: --automation is not available in this build";
  const std::vector<Case> cases = {
      {{"--automation"}, 2, refusal},
      {{"tessary://auth/callback?token=t", "--automation"}, 2, refusal},
      {{}, 1, "error while running Tessary launcher: "},
  };
  for (const auto& c : cases) {
    // An empty environment: no display and no session bus to reach.
    std::vector<std::string> argv = {"/usr/bin/env", "-i", TESSARY_LAUNCHER_WITHOUT_AUTOMATION};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = run_tool(argv);
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_TRUE(run.err.starts_with(c.says)) << run.err;
    EXPECT_EQ(run.err.find("only test builds") != std::string::npos, c.exit_code == 2) << run.err;
  }
}

// /sys/class/drm as the kernel lays it out: renderD<n>/device/driver links to the driver.
TEST(LauncherBuild, HardwareRenderNodes) {
  struct Node {
    std::string name, driver;  // an empty driver: no driver link
  };
  struct Case {
    std::string what;
    std::vector<Node> nodes;
    bool hardware;
  };
  const std::vector<Case> cases = {
      {"no drm class at all", {}, false},
      {"a GPU's render node", {{"card0", "i915"}, {"renderD128", "i915"}}, true},
      {"a card without a render node", {{"card0", "amdgpu"}}, false},
      {"only virtual drivers", {{"renderD128", "vgem"}, {"renderD129", "vkms"}}, false},
      {"a virtual one beside a GPU", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, true},
      {"a render node without a driver", {{"renderD128", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sys;
    const fs::path drm = sys / "class-drm";
    if (!c.nodes.empty()) fs::create_directories(drm);
    for (const auto& node : c.nodes) {
      fs::create_directories(drm / node.name / "device");
      if (node.driver.empty()) continue;
      fs::create_directories(sys / "drivers" / node.driver);
      fs::create_directory_symlink(sys / "drivers" / node.driver, drm / node.name / "device" / "driver");
    }
    EXPECT_EQ(has_hardware_render_node(drm), c.hardware);
  }
}

TEST(LauncherBuild, CompositingChoice) {
  struct Case {
    bool disable_set, force_set, hardware;
    bool by_environment, composite;
    std::string description;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, false, "off (no hardware renderer)"},
      {false, false, true, false, true, "on (hardware renderer)"},
      {true, false, true, true, false, "off (set by the environment)"},
      {false, true, false, true, true, "on (forced by the environment)"},
      // WebKit lets the disabling variable win.
      {true, true, true, true, false, "off (set by the environment)"},
  };
  for (const auto& c : cases) {
    const CompositingChoice choice = choose_compositing(c.disable_set, c.force_set, c.hardware);
    SCOPED_TRACE(c.description);
    EXPECT_EQ(choice.set_by_environment, c.by_environment);
    EXPECT_EQ(choice.composite, c.composite);
    EXPECT_EQ(choice.description(), c.description);
  }
}

}  // namespace
}  // namespace tessary::desktop
