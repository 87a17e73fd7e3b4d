// The real desktop window under a private X display: an issue opened with a click shows
// the limit card of an engine at its usage limit, and the card leaves the screen once the
// engine is resumed through the program's own command.
// GoogleTest before Xlib, whose macros (None, Bool) would break its names.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "../../core/tests/git/git_fixture.h"
#include "agent/state_file.h"
#include "hub/issue_store.h"
#include "mission/hub_context.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The private display's screen: room for the issue page under a guide card, in the fonts
// that draw Korean too (their lines are taller).
constexpr int kWidth = 640, kHeight = 800;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kTodoHead{0x5b, 0x8d, 0xef};
constexpr Rgb kLimitBorder{0xf5, 0xa5, 0x24};
// Issue cards lie on the sidebar's ground (the light look's, as on this display).
constexpr Rgb kCardFill{0xf2, 0xf3, 0xf5};

bool is(const std::string& rgb, int x, int y, Rgb colour) {
  auto at = (std::size_t(y) * kWidth + x) * 3;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  return near(rgb[at], colour.r) && near(rgb[at + 1], colour.g) && near(rgb[at + 2], colour.b);
}

struct Box {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  bool found() const { return right >= 0; }
};

// The first run of consecutive rows in which at least `min_run` pixels have the colour:
// a filled bar such as a column's head.
Box first_bar(const std::string& rgb, Rgb colour, int min_run) {
  Box box;
  for (int y = 0; y < kHeight; ++y) {
    int count = 0, first = -1, last = -1;
    for (int x = 0; x < kWidth; ++x)
      if (is(rgb, x, y, colour)) {
        ++count;
        if (first < 0) first = x;
        last = x;
      }
    if (count < min_run) {
      if (box.found()) break;
      continue;
    }
    box.top = std::min(box.top, y);
    box.bottom = y;
    box.left = std::min(box.left, first);
    box.right = std::max(box.right, last);
  }
  return box;
}

// A box drawn as a one-pixel frame of the colour, at least `wide` pixels wide and
// `tall` high: its top and bottom lines are long runs of it, its inside is not of it.
bool framed_box(const std::string& rgb, Rgb colour, int wide, int tall) {
  Box top = first_bar(rgb, colour, wide);
  if (!top.found() || top.bottom - top.top > 2) return false;
  int x = (top.left + top.right) / 2;
  for (int y = top.bottom + 1; y < kHeight; ++y) {
    if (!is(rgb, x, y, colour)) continue;
    // Only the frame's two sides may be of the colour between its two lines.
    int middle = (top.bottom + y) / 2;
    // The side stands a little left of where the top line starts: the corners are round.
    bool side = false;
    for (int sx = std::max(0, top.left - 12); sx <= top.left; ++sx) side = side || is(rgb, sx, middle, colour);
    return y - top.top >= tall && side && !is(rgb, x, middle, colour);
  }
  return false;
}

// A left click at a screen point, through the X server's test extension.
bool click(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XTestFakeMotionEvent(d, 0, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, 50);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

// Takes screenshots (8-bit RGB triples of the whole screen) until `seen` holds of one
// that has the screen's size, within about a minute.
std::optional<std::string> screen_until(const std::string& display, const fs::path& file,
                                        const std::function<bool(const std::string&)>& seen) {
  std::optional<std::string> last;
  for (int i = 0; i < 120; ++i) {
    last = bm::testing::screenshot(display, file);
    if (last && last->size() == std::size_t(kWidth) * kHeight * 3 && seen(*last)) return last;
    std::this_thread::sleep_for(500ms);
  }
  return std::nullopt;
}

TEST(LimitWindow, AnIssueShowsTheLimitedEngineUntilItIsResumed) {
  git::testing::Repo repo("checkout-shop");
  const fs::path data = system::data_dir();
  auto hub = mission::hub_for_project(data, repo.path());
  ASSERT_TRUE(hub) << hub.error();
  auto made = hub::create_issue(hub->hub_folder, "Receipts are not mailed", "", "Me");
  ASSERT_TRUE(made) << made.error();

  ASSERT_TRUE(reliability::record_consent(data, true));
  // A restart for an update a moment ago keeps the alerts page from opening first.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  // codex comes first and is limited for an hour (marks count seconds from 2001); only
  // claude's tool is installed, so claude stands in.
  bm::testing::write_file(data / "agent-priority.json", R"(["codex","claude","antigravity","grok","dadi"])");
  Json marks = {{"codex", {{"until", agent::unix_now() - 978307200 + 3600}}}};
  bm::testing::write_file(data / "agent-limits.json", marks.dump());
  bm::testing::TempDir bin("bm-limit-bin");
  bm::testing::write_file(bin.path() / "claude", "#!/bin/sh\n");
  ::chmod((bin.path() / "claude").c_str(), 0755);
  std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  bm::testing::ScopedEnv path_env("PATH", path.c_str());
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");

  bm::testing::XvfbDisplay x("640x800x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-limit-window");
  road::DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();
  const fs::path shot = work.path() / "screen.rgb";

  // The board, with its to-do column's head bar; the card is right under it.
  // The board, with its to-do column's head bar and the issue's card (filled, under the
  // dashed "New issue" card) below it.
  auto card_at = [](const std::string& rgb) -> std::optional<std::pair<int, int>> {
    Box head = first_bar(rgb, kTodoHead, 120);
    if (!head.found()) return std::nullopt;
    int x = (head.left + head.right) / 2;
    // The card's fill across the middle of the column, not a lone pixel of a word.
    auto filled = [&](int y) {
      for (int dx = -20; dx <= 20; ++dx)
        if (!is(rgb, x + dx, y, kCardFill)) return false;
      return true;
    };
    for (int y = head.bottom + 1; y < kHeight - 10; ++y)
      if (filled(y)) return std::pair{x, y + 10};
    return std::nullopt;
  };
  auto board = screen_until(x.display(), shot, [&](const std::string& rgb) { return card_at(rgb).has_value(); });
  ASSERT_TRUE(board) << "the board did not show the issue's card\n" << program.output();
  auto [card_x, card_y] = *card_at(*board);
  ASSERT_TRUE(click(x.display(), card_x, card_y));

  // The issue page, no longer the board: the limit card's frame.
  auto issue = screen_until(x.display(), shot, [](const std::string& rgb) {
    return !first_bar(rgb, kTodoHead, 120).found() && framed_box(rgb, kLimitBorder, 100, 20);
  });
  ASSERT_TRUE(issue) << "the limit card did not show on the issue page\n" << program.output();
  // The private display draws GL in software: the web view was made without acceleration.
  EXPECT_NE(bm::testing::read_text(data / "logs" / "brindlemor.log")
                .find("web view draws without GPU acceleration: the display's GL renderer is swrast"),
            std::string::npos);

  auto card = program.invoke("limit_card", Json::object());
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ((*card)["limited"][0]["standIn"], "claude");

  auto resumed = program.invoke("resume_agent", {{"engine", "codex"}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, Json(true));
  // The limits file changed: the window reads the card again and it is gone.
  auto gone = screen_until(x.display(), shot, [](const std::string& rgb) {
    return !first_bar(rgb, kTodoHead, 120).found() && !first_bar(rgb, kLimitBorder, 100).found();
  });
  EXPECT_TRUE(gone) << "the limit card stayed after the engine was resumed";
}

}  // namespace
}  // namespace bm::app
