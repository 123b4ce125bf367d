#!/usr/bin/env python3
"""scripts/check-layers on planted trees: each case is one file with one line (an include, or code
reading errno), which the checker must refuse (naming the file and line) or accept."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# (file, the line it holds, whether the checker accepts it)
CASES = [
    # The core's order: base → channel → net → account, install, bridge → app.
    ("src/channel/dispatcher.hpp", '#include "src/base/json.hpp"', True),
    ("src/channel/app.hpp", '#include "platform/window.hpp"', True),
    ("src/channel/app.hpp", '#include "config/app_config.hpp"', True),
    ("src/channel/dispatcher.hpp", '#include "src/net/http_client.hpp"', False),
    ("src/channel/app.hpp", '#include "src/app/tray.hpp"', False),
    ("src/net/http_client.cpp", '#include "src/channel/app.hpp"', True),
    ("src/net/fetch.cpp", '#include "src/install/products.hpp"', False),
    ("src/net/http_client.hpp", '#include "src/app/dispatcher.hpp"', False),
    ("src/install/downloads.hpp", '#include "src/channel/dispatcher.hpp"', True),
    ("src/install/downloads.cpp", '#include "src/net/http_client.hpp"', True),
    ("src/install/installers.cpp", '#include "src/install/downloads.hpp"', True),
    ("src/install/downloads.hpp", '#include "src/app/dispatcher.hpp"', False),
    ("src/install/products.cpp", '#include "src/bridge/bridge_logs.hpp"', False),
    ("src/account/session.cpp", '#include "src/app/tray.hpp"', False),
    ("src/account/relay.cpp", '#include "src/install/products.hpp"', False),
    ("src/bridge/bridge_manager.cpp", '#include "src/account/session.hpp"', False),
    ("src/bridge/port_owner.cpp", '#include "platform/process.hpp"', True),
    ("src/app/commands.cpp", '#include "src/bridge/bridge_logs.hpp"', True),
    ("src/app/tray.cpp", '#include "src/account/session.hpp"', True),
    ("src/app/startup.cpp", '#include "src/install/downloads.hpp"', True),
    # A folder of the core must have its place in the order.
    ("src/extras/thing.cpp", '#include "src/base/json.hpp"', False),
    # The layers around the core.
    ("src/base/runtime.cpp", '#include "src/channel/app.hpp"', False),
    ("src/base/env.cpp", '#include "config/app_config.hpp"', False),
    ("config/app_config.cpp", '#include "src/base/json.hpp"', True),
    ("config/app_config.cpp", '#include "platform/window.hpp"', False),
    ("platform/kv_store.hpp", '#include "src/channel/app.hpp"', False),
    ("platform/common/kv_store.cpp", '#include "platform/kv_store.hpp"', True),
    ("src/net/url.cpp", '#include "src/net/http_client.hpp"', False),
    ("src/net/url.cpp", '#include "src/net/url_internal.hpp"', True),
    ("src/app/page_router.cpp", '#include "desktop/linux/webview.hpp"', False),
    ("platform/kv_store.hpp", '#include "desktop/linux/desktop.hpp"', False),
    ("src/app/tray.cpp", "#include <gtk/gtk.h>", False),
    ("platform/linux/process.cpp", "#include <glib.h>", False),
    ("desktop/linux/webview.cpp", "#include <webkit2/webkit2.h>", True),
    ("desktop/linux/webview.hpp", '#include "src/app/page_router.hpp"', True),
    ("src/main.cpp", '#include "desktop/linux/application.hpp"', True),
    ("tests/unit/tray_test.cpp", '#include "src/app/tray.hpp"', True),
    ("tests/unit/tray_test.cpp", "#include <gtk/gtk.h>", False),
    ("tests/support/harness.hpp", '#include "desktop/linux/tray.hpp"', False),
    ("tests/desktop/tray_test.cpp", "#include <gtk/gtk.h>", True),
    # The operating system has one door, src/base/posix/: the core, the rest of the base and the
    # platform layer name no OS header besides it.
    ("src/install/downloads.cpp", "#include <unistd.h>", False),
    ("src/bridge/bridge_logs.cpp", "#include <sys/stat.h>", False),
    ("src/channel/app.cpp", "#include <pthread.h>", False),
    ("src/base/env.cpp", "#include <unistd.h>", False),
    ("platform/common/atomic_file.cpp", "#include <fcntl.h>", False),
    ("platform/common/listening_sockets.cpp", "#include <dirent.h>", False),
    ("platform/linux/process.cpp", "#include <spawn.h>", False),
    ("platform/process.hpp", "#include <sys/types.h>", False),
    ("src/base/posix/files.cpp", "#include <sys/stat.h>", True),
    ("src/base/posix/fd.hpp", "#include <fcntl.h>", True),
    ("src/install/downloads.cpp", "#include <cstdio>", True),
    ("platform/common/kv_store.cpp", "#include <cerrno>", True),
    ("src/main.cpp", "#include <unistd.h>", True),
    ("desktop/linux/application.cpp", "#include <unistd.h>", True),
    ("tests/unit/process_test.cpp", "#include <sys/stat.h>", True),
    # ... and read no errno: the door's calls answer the error with their result.
    ("src/install/downloads.cpp", "  if (errno == EEXIST) return false;", False),
    ("src/bridge/bridge_logs.cpp", "      return err(std::strerror(errno));", False),
    ("platform/common/regular_file.cpp", "  const int error = errno;", False),
    ("src/base/runtime.cpp", "  errno = 0;", False),
    ("src/base/posix/fd.cpp", "  return Err{errno};", True),
    ("src/install/file_digest.hpp", "// the error is the errno of a failed read", True),
    ("src/install/downloads.cpp", "  if (made.error() != EEXIST) return made;", True),
    ("desktop/linux/dialogs.cpp", "  if (errno == EINTR) continue;", True),
    # Environment variables are read through src/base/env alone.
    ("src/net/http_client.cpp", '  const char* file = std::getenv("SSL_CERT_FILE");', False),
    ("platform/common/registry.cpp", '  const char* home = getenv("HOME");', False),
    ("src/base/env.cpp", "  const char* v = std::getenv(name);", True),
    ("desktop/linux/dialogs.cpp", "  const char* answers = g_getenv(kDialogAnswersVariable);", True),
]


def run_checker(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for path, line, accepted in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(f"#pragma once\n{line}\n", encoding="utf-8")
                result = run_checker(root)
                if accepted:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(path, result.stderr)

    def test_every_crossing_is_reported(self):
        # One crossing does not hide the next: both files are named, with their lines.
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for path, line in [("src/install/a.cpp", '#include "src/app/commands.hpp"'),
                               ("src/account/b.cpp", '#include "src/bridge/c.hpp"')]:
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(f'#include "src/base/json.hpp"\n{line}\n', encoding="utf-8")
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("src/install/a.cpp:2:", result.stderr)
            self.assertIn("src/account/b.cpp:2:", result.stderr)
            self.assertIn("2 line(s) cross the layers the wrong way", result.stderr)


if __name__ == "__main__":
    unittest.main()
