/*
 * Checks read_os_info against the running kernel's uname answer and, case by case, against the
 * locale variables LC_ALL, LC_MESSAGES and LANG.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/os_info.hpp"

namespace tessary::platform {
namespace {

// Platform, family, type and executable extension are fixed for Linux, while arch and version must
// equal uname's machine and release.
TEST(OsInfoTest, SystemFactsComeFromTheKernel) {
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  const OsInfo info = read_os_info();
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.arch, names.machine);
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.type, "Linux");
  EXPECT_EQ(info.version, names.release);
  EXPECT_EQ(info.exe_extension, "");
}

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG wins, and an empty string counts as
// unset. Codeset and @modifier are dropped, case is normalised, and a numeric region such as 419
// is kept. C, POSIX, nothing set, or a value not shaped like a language tag falls back to en-US.
TEST(OsInfoTest, LocaleIsTheMessagesLocaleAsALanguageTag) {
  struct Case {
    const char *lc_all, *lc_messages, *lang;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "de_DE@euro", "de-DE"},
      {nullptr, nullptr, "pt_BR", "pt-BR"},
      {nullptr, nullptr, "fr", "fr"},
      {nullptr, nullptr, "zh_CN.GB18030", "zh-CN"},
      {nullptr, nullptr, "es_419.UTF-8", "es-419"},
      {nullptr, nullptr, "ast_ES.UTF-8", "ast-ES"},
      {nullptr, nullptr, "EN_us", "en-US"},
      {nullptr, nullptr, "C", "en-US"},
      {nullptr, nullptr, "C.UTF-8", "en-US"},
      {nullptr, nullptr, "POSIX", "en-US"},
      {nullptr, nullptr, nullptr, "en-US"},
      {nullptr, nullptr, "../../etc/passwd", "en-US"},
      {nullptr, nullptr, "de_DEU", "en-US"},
      {"ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ja-JP"},
      {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", "de-DE"},
      {"", "", "fr_FR.UTF-8", "fr-FR"},
      {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_messages ? c.lc_messages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    // All three variables are set or unset for every case, so nothing carries over from the
    // previous case.
    for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}}) {
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    // read_os_info is called again after each change, and the expectations need it to read the
    // environment anew each time.
    EXPECT_EQ(read_os_info().locale, c.expected);
  }
}

}  // namespace
}  // namespace tessary::platform
