#include "platform/os_info.hpp"

#include <cctype>

#include "src/base/env.hpp"
#include "src/base/posix/system.hpp"

namespace tessary::platform {

namespace {

bool every_char(std::string_view s, int (*test)(int)) {
  for (char c : s)
    if (!test(static_cast<unsigned char>(c))) return false;
  return true;
}

// "language[_territory][.codeset][@modifier]" as BCP 47 "language[-TERRITORY]"; nothing when the
// value names no language (the C and POSIX locales, or anything unreadable).
std::optional<std::string> bcp47_from_posix(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  const auto sep = value.find('_');
  std::string language(value.substr(0, sep));
  std::string territory(sep == std::string_view::npos ? std::string_view() : value.substr(sep + 1));
  if (language.size() < 2 || language.size() > 3 || !every_char(language, isalpha)) return std::nullopt;
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (sep == std::string_view::npos) return language;
  const bool region = (territory.size() == 2 && every_char(territory, isalpha)) ||
                      (territory.size() == 3 && every_char(territory, isdigit));
  if (!region) return std::nullopt;
  for (char& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return language + "-" + territory;
}

std::string current_locale() {
  // The variables in the order the C library consults them for messages; empty counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = read_env_var(name);
    if (!value || value->empty()) continue;
    return bcp47_from_posix(*value).value_or("en-US");
  }
  return "en-US";
}

}  // namespace

OsInfo read_os_info() {
  OsInfo info{"linux", "", "unix", "Linux", "", current_locale(), ""};
  if (auto names = posix::system_names()) {
    info.arch = std::move(names->machine);
    info.version = std::move(names->release);
  }
  return info;
}

}  // namespace tessary::platform
