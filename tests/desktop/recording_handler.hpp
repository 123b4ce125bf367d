#pragma once
// A default handler registered the way desktops register them (a desktop entry in the user's data
// folder, defaults in the user's mimeapps.list) that writes down each argument it is started with.
// GIO reads these tables once per process: install before the first open.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessary::testing {

class RecordingHandler {
 public:
  explicit RecordingHandler(const std::vector<std::string>& schemes) {
    const std::filesystem::path home = std::getenv("HOME");
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    record_ = home / "opened.txt";
    const auto script = home / "bin" / "record-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
    chmod(script.c_str(), 0755);
    std::string types, defaults;
    for (const auto& scheme : schemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=tessary-recorder.desktop\n";
    }
    write_file(
        data / "applications" / "tessary-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() + " %u\nMimeType=" + types + "\n");
    write_file(config / "mimeapps.list", "[Default Applications]\n" + defaults);
  }

  // The arguments written down so far, one per start.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : read_file(record_)) {
      if (c == '\n')
        lines.push_back(std::exchange(line, {}));
      else
        line += c;
    }
    return lines;
  }

 private:
  std::filesystem::path record_;
};

}  // namespace tessary::testing
