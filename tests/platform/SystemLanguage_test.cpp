/*
 * Checks how a POSIX locale string turns into an English language name, and which environment
 * variable supplies that string. The second test changes the environment of the whole test process
 * and leaves LC_ALL, LC_MESSAGES and LANG unset instead of restoring them.
 */
#include "platform/SystemLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace host {
namespace {

TEST(SystemLanguage, LocaleValuesMapToEnglishLanguageNames) {
  struct Case {
    const char* locale;
    const char* name;
  } cases[] = {{"de_DE.UTF-8", "German"},
               {"es", "Spanish"},
               {"ja_JP.eucJP", "Japanese"},
               {"sr_RS@latin", "Serbian"},
               {"he_IL", "Hebrew"},
               {"iw_IL", "Hebrew"},
               {"zh-TW", "Chinese"},
               {"C", ""},
               {"POSIX", ""},
               {"C.UTF-8", ""},
               {"xx_YY", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(LanguageNameOfLocale(c.locale), c.name) << c.locale;
}

TEST(SystemLanguage, SystemNameFollowsLcAllThenLcMessagesThenLang) {
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  // LC_ALL is set but empty, which counts as unset, so the lookup moves on to LC_MESSAGES.
  EXPECT_EQ(SystemLanguageName(), "Italian");
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(SystemLanguageName(), "French");
  ::setenv("LC_ALL", "ko_KR.UTF-8", 1);
  EXPECT_EQ(SystemLanguageName(), "Korean");
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  EXPECT_EQ(SystemLanguageName(), "");
}

}  // namespace
}  // namespace host
