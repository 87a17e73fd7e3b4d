// The real desktop window under a private X display, for tests that look at what it
// draws: the program started for a user who has been here before, its page read and
// driven through the test loopback, keys pressed on the display and screenshots taken.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "road/desktop_program.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/json.h"

namespace bm::app::road {

struct Rgb {
  int r, g, b;
};

// How many pixels of a screenshot (RGB bytes) have the colour, within the tolerance.
std::size_t pixels_of(const std::string& rgb, Rgb colour, int tolerance = 2);
// "rgb(242, 243, 245)" as the page's computed style gives it.
std::optional<Rgb> parse_rgb(const Json& value);

// Where an element lies on the screen, in screen pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The folders of the data folder's sessions, and ending the session hosts still alive in them.
std::size_t session_folder_count();
void end_session_hosts();

// Consent given, the first-run dialog and the tour done, and an update restart just
// passed, so the window opens on the user's last page rather than the alerts.
void prepare_returning_user();

class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(const std::string& screen_size = "640x480x24", std::string_view work_prefix = "bm-window");

  void SetUp() override;
  // What a test lays out before the program starts.
  virtual void prepare() {}

  // Waits until the page script gives true.
  bool page_until(const std::string& script, std::chrono::seconds within = std::chrono::seconds(30));
  Json page_value(const std::string& script);
  // Where the first element the selector finds lies on the screen (all zero when none does).
  Box box_of(const std::string& selector);
  // Keys pressed on the X display into the focused window, as a keyboard would; several
  // keys are separated by spaces ("ctrl+s Escape").
  void press(const std::string& keys);
  // The whole screen, once the compositor had a moment to put the page on it.
  std::string screen();

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  bm::testing::XvfbDisplay x;
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work;
  std::optional<DesktopProgram> program;
};

}  // namespace bm::app::road
