// The settings screen in the real desktop window under a private X display: Ctrl+, on
// the display opens it over the window, the screenshot shows it drawn with every
// setting, and a key pressed on one of its choices is stored in the settings file.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "system/json.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

// How many pixels inside a box of the screen (RGB bytes, the screen's width given) have the colour.
std::size_t pixels_in(const std::string& rgb, int screen_width, road::Box box, road::Rgb colour) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      std::size_t i = (std::size_t(y) * std::size_t(screen_width) + std::size_t(x)) * 3;
      if (i + 2 < rgb.size() && near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b))
        ++count;
    }
  return count;
}

Json stored_settings() {
  auto text = bm::testing::read_text(system::data_dir() / "settings.json");
  return Json::parse(text, nullptr, false);
}

class SettingsWindow : public road::WindowTest {
 protected:
  // Tall enough for the screen's fifteen rows without scrolling.
  SettingsWindow() : WindowTest("1280x1000x24", "bm-settings-window") {}

  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
};

TEST_F(SettingsWindow, CtrlCommaOpensTheScreenAndAKeyOnAChoiceIsStored) {
  const std::string screen_open =
      "const s = document.querySelector('[data-testid=\"settings-screen\"]');"
      "return !!s && s.querySelectorAll('li[data-setting]').length === 15 && "
      "!!s.querySelector('#setting-alert_sound:enabled');";
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar') && !!document.querySelector('.tab-row');",
                         60s))
      << program->output();
  auto side = parse_rgb(page_value("return getComputedStyle(document.querySelector('aside.sidebar')).backgroundColor;"));
  ASSERT_TRUE(side);
  std::string before = screen();
  std::size_t side_before = pixels_of(before, *side);
  ASSERT_GT(side_before, 100000u) << "the sidebar is not on screen";

  // The first-run layer that owns the shortcut may still be loading: press until it opens.
  ASSERT_TRUE(road::poll_until(30s, [&] {
    press("ctrl+comma");
    return page_until(screen_open, 2s);
  })) << "Ctrl+, on the X display did not open the settings screen";
  EXPECT_EQ(page_value("return document.querySelector('#setting-alert_sound').value;"), Json("loud"));

  auto panel = parse_rgb(
      page_value("return getComputedStyle(document.querySelector('[data-testid=\"settings-screen\"]')).backgroundColor;"));
  ASSERT_TRUE(panel);
  road::Box dialog = box_of(".settings-dialog");
  ASSERT_GT(dialog.width * dialog.height, 100000);
  int width = page_value("return screen.width;").get<int>();
  std::string open = screen();
  ASSERT_EQ(std::size_t(width) * std::size_t(page_value("return screen.height;").get<int>()) * 3, open.size());
  std::size_t dialog_area = std::size_t(dialog.width) * std::size_t(dialog.height);
  // The dialog is filled in its panel colour around its texts and choices, and the
  // backdrop dims the window behind it: the sidebar's own colour is gone from the screen.
  EXPECT_GT(pixels_in(open, width, dialog, *panel), dialog_area / 2) << "the settings dialog is not drawn";
  EXPECT_LT(pixels_of(open, *side), side_before / 10) << "the window behind the settings is not dimmed";

  // A key on the focused choice picks the one above it, as WebKit's lists do, and the
  // desktop program stores it.
  ASSERT_EQ(page_value("const s = document.querySelector('#setting-alert_sound'); s.focus(); "
                       "return document.activeElement === s;"),
            Json(true));
  press("Up");
  ASSERT_TRUE(page_until("const s = document.querySelector('#setting-alert_sound');"
                         "return s.value === 'medium' && !s.disabled;"))
      << "the key did not change the alert sound: "
      << page_value("return document.querySelector('#setting-alert_sound').value;");
  ASSERT_TRUE(road::poll_until(20s, [&] {
    Json settings = stored_settings();
    return settings.is_object() && settings.value("alertSound", "") == "medium";
  })) << bm::testing::read_text(system::data_dir() / "settings.json");
  EXPECT_TRUE(page_until(
      "const n = document.querySelector('.settings-note'); return !!n && n.getAttribute('role') === 'status';"))
      << "the screen did not say the change was saved";

  // Escape closes it; opened again, the screen shows the stored value.
  press("Escape");
  ASSERT_TRUE(page_until("return !document.querySelector('[data-testid=\"settings-screen\"]');"));
  EXPECT_GT(pixels_of(screen(), *side), side_before * 9 / 10) << "the window is still dimmed after closing";
  ASSERT_TRUE(road::poll_until(30s, [&] {
    press("ctrl+comma");
    return page_until(screen_open, 2s);
  }));
  EXPECT_EQ(page_value("return document.querySelector('#setting-alert_sound').value;"), Json("medium"));
}

// The language as a user meets it in the real window, with the system's locale "C": a
// language picked on the settings screen turns the window at once, and the program
// started again opens in it.
class LanguageWindow : public road::WindowTest {
 protected:
  LanguageWindow() : WindowTest("1280x1000x24", "bm-language-window") {}

  void open_settings() {
    ASSERT_TRUE(road::poll_until(30s, [&] {
      press("ctrl+comma");
      return page_until("return !!document.querySelector('#setting-language:enabled');", 2s);
    })) << "Ctrl+, did not open the settings screen";
  }

  bm::testing::ScopedEnv no_language{"BRINDLEMOR_LANGUAGE", nullptr};
  bm::testing::ScopedEnv no_lang{"BRINDLEMOR_LANG", nullptr};
  bm::testing::ScopedEnv languages{"LANGUAGE", nullptr};
  bm::testing::ScopedEnv all{"LC_ALL", nullptr};
  bm::testing::ScopedEnv messages{"LC_MESSAGES", nullptr};
  bm::testing::ScopedEnv c_locale{"LANG", "C"};
};

TEST_F(LanguageWindow, APickedLanguageShowsAtOnceAndAfterARestart) {
  const std::string english = "return document.documentElement.lang === 'en' && "
                              "document.querySelector('aside.sidebar')?.getAttribute('aria-label') === 'Projects';";
  const std::string korean = "return document.documentElement.lang === 'ko' && "
                             "document.querySelector('aside.sidebar')?.getAttribute('aria-label') === '프로젝트';";
  ASSERT_TRUE(page_until(english, 60s)) << page_value("return document.documentElement.lang;") << program->output();
  open_settings();
  // Picked as the list does it; the screen shows the stored value again once saved.
  page_value("const s = document.querySelector('#setting-language'); s.value = 'ko';"
             "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  EXPECT_TRUE(page_until(korean, 20s)) << "the window did not turn Korean at once: "
                                            << page_value("return document.documentElement.lang;");
  EXPECT_TRUE(page_until("return document.querySelector('#settings-title')?.textContent === '설정' && "
                         "document.querySelector('.settings-note')?.textContent === '저장했습니다';"))
      << page_value("return document.querySelector('.settings-note')?.textContent ?? null;");
  EXPECT_EQ(stored_settings().value("language", ""), "ko");

  // Started again, the program opens in the saved language, not the locale's English.
  program.reset();
  road::prepare_returning_user();
  // A folder of its own, so the first program's loopback file is not taken for this one's.
  std::filesystem::create_directories(work / "again");
  program.emplace(bm::testing::built_program("brindlemor"), work / "again");
  auto connected = program->connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program->output();
  EXPECT_TRUE(page_until(korean, 60s)) << "after the restart the window speaks "
                                       << page_value("return document.documentElement.lang;");
  auto home = program->invoke("home_info", Json::object());
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ((*home)["language"], "ko");
  EXPECT_EQ((*home)["user"], "나");

  // Back to the system's language: at once again.
  open_settings();
  page_value("const s = document.querySelector('#setting-language'); s.value = 'system';"
             "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  EXPECT_TRUE(page_until(english, 20s)) << page_value("return document.documentElement.lang;");
}

}  // namespace
}  // namespace bm::app
