// A whole install, as the page drives it, with real parts only: a product installer served over
// HTTPS is downloaded, verified and started; it records the product in the per-user registry with
// the registry tool and registers the product's URL scheme the way desktops register handlers;
// the product then opens through its scheme, and its uninstaller takes it out again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "desktop/linux/desktop.hpp"
#include "desktop/linux/main_thread.hpp"
#include "session.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/install/file_digest.hpp"
#include "src/install/installers.hpp"
#include "src/install/products.hpp"
#include "support/command_call.hpp"
#include "support/fault_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::pump_until;
using testing::read_file;

using testing::Answer;
using testing::kNull;

// Velmo's installer: its program (which writes down the address it is opened with), a desktop
// entry that makes it the handler of tessary-velmo, its uninstaller, and last its InstallPath.
// It uses the environment it is started with: XDG_DATA_HOME and XDG_CONFIG_HOME.
std::string velmo_installer(const fs::path& product, const fs::path& opened, const fs::path& runs) {
  const std::string registry = TESSARY_REGISTRY_TOOL;
  return "#!/bin/sh\n"
         "set -e\n"
         "echo started >> '" +
         runs.string() +
         "'\n"
         "mkdir -p '" +
         product.string() +
         "' \"$XDG_DATA_HOME/applications\"\n"
         "cat > '" +
         product.string() +
         "/velmo' <<'EOF'\n"
         "#!/bin/sh\n"
         "printf '%s\\n' \"$1\" >> '" +
         opened.string() +
         "'\n"
         "EOF\n"
         "chmod 755 '" +
         product.string() +
         "/velmo'\n"
         "cat > \"$XDG_DATA_HOME/applications/tessary-velmo.desktop\" <<'EOF'\n"
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmo\n"
         "Exec=" +
         product.string() +
         "/velmo %u\n"
         "MimeType=x-scheme-handler/tessary-velmo;\n"
         "EOF\n"
         "update-desktop-database \"$XDG_DATA_HOME/applications\"\n"
         "xdg-mime default tessary-velmo.desktop x-scheme-handler/tessary-velmo\n"
         "cat > '" +
         product.string() +
         "/uninstall' <<'EOF'\n"
         "#!/bin/sh\n"
         "rm -f \"$XDG_DATA_HOME/applications/tessary-velmo.desktop\"\n"
         "rm -rf '" +
         product.string() +
         "'\n"
         "'" +
         registry +
         "' delete 'Software\\Orvane\\Velmo' InstallPath\n"
         "EOF\n"
         "chmod 755 '" +
         product.string() +
         "/uninstall'\n"
         "'" +
         registry + "' set 'Software\\Orvane\\Velmo' InstallPath REG_SZ '" + product.string() + "'\n";
}

TEST(InstallFlow, DownloadVerifyInstallOpenUninstall) {
  if (!testing::product_domain_is_loopback())
    GTEST_SKIP() << "the product domain " << TESSARY_PRODUCT_DOMAIN
                 << " does not reach this machine; configure with -DTESSARY_PRODUCT_DOMAIN=tessary.localhost";
  testing::FaultServer server;
  testing::TempDir root;
  testing::ScopedEnv cache("XDG_CACHE_HOME", root.path().string());
  const fs::path product = fs::path(std::getenv("HOME")) / "apps" / "velmo";
  const fs::path opened = root / "opened", runs = root / "installer-runs";
  const fs::path served = root / "served" / "velmo-setup.sh";
  testing::write_file(served, velmo_installer(product, opened, runs));
  const std::string digest = sha256_of_file(served)->sha256;

  desktop::GlibMainThread main;
  auto opener = desktop::make_opener();
  App app(build_app_config(), launcher_commands());
  register_managed_states(app);
  app.services().main_thread = &main;
  app.services().opener = opener.get();
  auto call = [&](const std::string& name, const json& args) {
    return testing::call_command(app, name, args, [](auto done) { return pump_until(done, std::chrono::seconds(60)); });
  };
  const json bundle = {{"bundleId", "orvane.velmo"}};
  EXPECT_EQ(call("is_installed", bundle), (Answer{true, "\"not-installed\""}));

  const auto downloaded = call("download_artifact", {{"url", server.https_url("/file?path=" + served.string())},
                                                     {"expectedSize", fs::file_size(served)},
                                                     {"filename", "velmo-setup.sh"}});
  ASSERT_TRUE(downloaded.ok) << downloaded.payload;
  const std::string path = json::parse(downloaded.payload).get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), root / "orvane.launcher" / "downloads");
  const json installer = {{"path", path}, {"expectedSha256", digest}};
  EXPECT_EQ(call("verify_checksum", installer), kNull);
  std::vector<json> ended;
  app.listen(std::string(kInstallerEndedEvent), [&](const json& payload) { ended.push_back(payload); });
  EXPECT_EQ(call("run_installer", installer), kNull);

  // The installer runs on its own; the value it writes last says it is done, and the page is
  // told that it ended well.
  ASSERT_TRUE(pump_until([] { return installation_status("orvane.velmo") == kInstalled; }, std::chrono::seconds(60)));
  ASSERT_TRUE(pump_until([&] { return !ended.empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], (json{{"path", path}, {"exitCode", 0}, {"signal", nullptr}}));
  EXPECT_EQ(call("is_installed", bundle), (Answer{true, "\"installed\""}));
  EXPECT_EQ(lines_of(runs), std::vector<std::string>{"started"});

  const std::string address = "tessary-velmo://open/project?id=42";
  EXPECT_EQ(call("open_product_url", {{"url", address}}), kNull);
  EXPECT_TRUE(pump_until([&] { return !lines_of(opened).empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(lines_of(opened), std::vector<std::string>{address});

  EXPECT_EQ(call("run_uninstaller", bundle), kNull);
  ASSERT_TRUE(
      pump_until([] { return installation_status("orvane.velmo") == kNotInstalled; }, std::chrono::seconds(60)));
  EXPECT_EQ(call("is_installed", bundle), (Answer{true, "\"not-installed\""}));
  EXPECT_FALSE(fs::exists(product));
}

}  // namespace
}  // namespace tessary
