/*
 * Runs saved appearances through theme_choice and hands the result to theme_background, comparing
 * both with a table of cases.
 */
#include <gtest/gtest.h>
#include <optional>

#include "shell/window.h"

namespace bm::app::shell {
namespace {

TEST(WindowTheme, TheSavedAppearanceGivesTheThemeAndItsBackground) {
  using Rgba = std::array<std::uint8_t, 4>;
  const Rgba dark{21, 22, 25, 255};
  const Rgba light{255, 255, 255, 255};
  struct Case {
    std::optional<std::string> saved;
    bool desktop_dark;
    ThemeChoice choice;
    Rgba background;
  };
  const Case cases[] = {
      {"dark", false, ThemeChoice::dark, dark},
      {"light", true, ThemeChoice::light, light},
      // Matching is exact: anything else follows the desktop.
      {"Dark", false, ThemeChoice::system, light},
      {" dark", true, ThemeChoice::system, dark},
      {"system", true, ThemeChoice::system, dark},
      {std::nullopt, false, ThemeChoice::system, light},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.value_or("(none)") + (c.desktop_dark ? " on a dark desktop" : ""));
    EXPECT_EQ(theme_choice(c.saved), c.choice);
    // The desktop's setting matters only for the system choice: "light" on a dark desktop stays
    // white, while " dark" there gets 21, 22, 25 from the desktop and not from the saved text.
    EXPECT_EQ(theme_background(theme_choice(c.saved), c.desktop_dark), c.background);
  }
}

}  // namespace
}  // namespace bm::app::shell
