// The terminal's character set told from the locale's name, as POSIX orders the variables.
#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Hands the three values straight to utf8_by_name, so neither the machine's environment nor its
// installed locales can change the outcome.
TEST(LocaleName, SaysUtf8OrNotOrNothing) {
  struct Case {
    const char* what;
    // nullptr stands for a variable that is not set, "" for one set but empty; both must be passed
    // over.
    const char *lc_all, *lc_ctype, *lang;
    // nullopt expects that the name does not tell, which is a different answer from false.
    std::optional<bool> utf8;
  };
  const Case cases[] = {
      {"nothing set is C", nullptr, nullptr, nullptr, false},
      {"C", nullptr, nullptr, "C", false},
      {"POSIX", nullptr, nullptr, "POSIX", false},
      {"C.UTF-8", nullptr, nullptr, "C.UTF-8", true},
      {"utf8, lower case", nullptr, nullptr, "de_DE.utf8", true},
      {"any case", nullptr, nullptr, "en_GB.Utf-8", true},
      {"before a modifier", nullptr, nullptr, "ca_ES.UTF-8@valencia", true},
      {"another codeset", nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {"another codeset with a modifier", nullptr, nullptr, "de_DE.ISO-8859-15@euro", false},
      {"no codeset", nullptr, nullptr, "de_DE", std::nullopt},
      {"no codeset, a modifier", nullptr, nullptr, "de_DE@euro", std::nullopt},
      {"an alias", nullptr, nullptr, "german", std::nullopt},
      {"a path", nullptr, nullptr, "/usr/lib/locale/C.utf8", std::nullopt},
      {"LC_ALL first", "C", "C.UTF-8", "C.UTF-8", false},
      {"LC_CTYPE before LANG", nullptr, "C.UTF-8", "C", true},
      {"LC_CTYPE C before a UTF-8 LANG", nullptr, "C", "C.UTF-8", false},
      {"an empty one is not set", "", "", "C.UTF-8", true},
      {"all empty is C", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares whole optionals, so a false where nullopt is expected fails: it would keep
    // take_locale_from_environment from loading the locale for a name like "de_DE".
    EXPECT_EQ(cp437::utf8_by_name(c.lc_all, c.lc_ctype, c.lang), c.utf8);
  }
}

}  // namespace
