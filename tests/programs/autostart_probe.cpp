// Stands in for the launcher: turns start at login on for itself, then notes the path it ran from
// in $HOME/probe-runs.txt, so a test can see which program an entry's Exec line starts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/linux/desktop.hpp"

int main() {
  auto enabled = tessary::desktop::make_autostart("orvane.launcher", "Tessary")->enable();
  if (!enabled) {
    std::fprintf(stderr, "%s\n", enabled.error().c_str());
    return 1;
  }
  std::ofstream(std::filesystem::path(std::getenv("HOME")) / "probe-runs.txt", std::ios::app)
      << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
  return 0;
}
