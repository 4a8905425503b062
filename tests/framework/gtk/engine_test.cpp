// The engine's spell-checking languages from the user's language list (no display needed).
#include <gtest/gtest.h>

#include "framework/backends/gtk/gtk_engine.hpp"

namespace fw::gtk {
namespace {

TEST(SpellLanguages, TheUsersLanguagesInOrderWithoutEncodingOrModifier) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {{"en_GB.UTF-8", "en_GB", "en", "fr_FR@euro", "fr_FR", "fr", "C.UTF-8", "C"}, {"en_GB", "en", "fr_FR", "fr"}},
      {{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}, {"sr_RS", "sr"}},
      {{"C"}, {}},
      {{"POSIX", "C.UTF-8"}, {}},
      {{}, {}},
      {{".UTF-8", "@euro"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spell_languages(c.names), c.languages) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace fw::gtk
