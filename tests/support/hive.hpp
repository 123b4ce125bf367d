#pragma once
// A throwaway per-user registry hive: XDG_CONFIG_HOME of the test process points into a fresh folder.
#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary::testing {

// UTF-16LE bytes of a UTF-16 text, as the registry stores strings.
inline std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

class TestHive {
 public:
  TestHive() : env_("XDG_CONFIG_HOME", dir_.path().string()) {}

  std::filesystem::path root() const { return dir_.path() / "orvane" / "registry" / "HKEY_CURRENT_USER"; }
  // The folder of a key given with slashes: "Software/Orvane/Velmo".
  std::filesystem::path key(const std::string& slashed) const { return root() / slashed; }
  // Writes a value file byte for byte: the type line, then the data.
  void put(const std::string& slashed_key, const std::string& name, const std::string& type_line,
           const std::string& data) const {
    write_file(key(slashed_key) / name, type_line + data);
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace tessary::testing
