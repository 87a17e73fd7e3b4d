// The memory popover in the real desktop window under a private X display: opened from
// the sidebar's memory line, it lists the live sessions with their memory, is drawn in
// both looks, and puts a session to sleep from its button.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "agent/session_record.h"
#include "mission/setup/onboarding.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/memory_today.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Channels are plain ints so that near can subtract them without wrapping and parse_rgb can pass
// their addresses to the %d fields of sscanf.
struct Rgb {
  int r, g, b;
};

// Reads three bytes at p, so the caller must make sure they exist. Each channel may be off by 2:
// for a red of 30 the bytes 28 to 32 match and 33 does not.
bool near(const unsigned char* p, Rgb c) {
  return std::abs(int(p[0]) - c.r) <= 2 && std::abs(int(p[1]) - c.g) <= 2 && std::abs(int(p[2]) - c.b) <= 2;
}

// A rectangle of the screen (right and bottom left out) on a screen `width` pixels wide.
struct Region {
  // The width is that of the whole screen, not of the rectangle; count needs it to step from one
  // row of the screenshot to the next.
  int left, top, right, bottom, width;
  // An empty or inverted rectangle gives 0, since a negative side cast to an unsigned type would
  // become a huge area.
  std::size_t area() const { return right > left && bottom > top ? std::size_t(right - left) * std::size_t(bottom - top) : 0; }
  // The test gets a pointer into rgb itself, not a copy of the pixel, so it can work out the
  // pixel's offset and look at the same place in another screenshot.
  template <typename Test>
  std::size_t count(const std::string& rgb, Test test) const {
    std::size_t found = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        // Pixels are three bytes each and rows follow one another without padding: at x = 10, y =
        // 2 on a screen 1280 wide the offset is (2 * 1280 + 10) * 3 = 7710.
        std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        // A pixel whose third byte would lie past the end of the data is skipped, so a short
        // screenshot lowers the count instead of being read out of bounds.
        if (at + 2 < rgb.size() && test(reinterpret_cast<const unsigned char*>(rgb.data()) + at)) ++found;
      }
    return found;
  }
};

// Takes the form "rgb(12, 34, 56)" only. A colour written as "rgba(...)" stops matching at the
// "a", so no number is read and the result is empty, as it is for a value that is no string.
std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

// A desktop session of the engine whose stand-in host runs and whose transcript was
// written just now, so the timer's sleeping of rested sessions leaves it alone.
std::unique_ptr<bm::testing::HostStandIn> live_session(const fs::path& data, const fs::path& transcripts,
                                                        const std::string& id, Json meta) {
  fs::path folder = data / "sessions" / id;
  fs::create_directories(folder / "ipc");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that has to return one.
  EXPECT_TRUE(agent::write_session_meta(folder, meta));
  fs::path transcript = transcripts / (id + ".jsonl");
  std::ofstream(transcript) << "{}\n";
  std::ofstream(folder / "ipc" / "session.json") << Json{{"transcript_path", transcript.string()}}.dump();
  // The caller has to hold on to the pointer for as long as the session is meant to count as live.
  return std::make_unique<bm::testing::HostStandIn>(folder);
}

TEST(MemoryWindow, ThePopoverListsTheSessionsInBothLooksAndPutsOneToSleep) {
  const auto data = system::data_dir();
  // Consent, onboarding and tour are all recorded before the program is launched, because it works
  // from this same data folder once it runs.
  ASSERT_TRUE(reliability::record_consent(data, true));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  ASSERT_TRUE(mission::complete_onboarding(data, {}, mission::onboarding_inputs()));
  ASSERT_TRUE(mission::complete_tour(data));
  bm::testing::TempDir transcripts("bm-memory-transcripts");
  // Only this session carries the desktop flag and an engine; the shell below has neither, and the
  // test later expects a sleep button on this one alone.
  auto claude = live_session(data, transcripts.path(), "claude-1a2b",
                             {{"desktop", true}, {"engine", "claude"}, {"kind", "Claude"}, {"author", "Claude 1A2B"}});
  auto shell = live_session(data, transcripts.path(), "terminal-0a7c", {{"kind", "Shell"}, {"author", "Terminal 0A7C"}});

  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // The variables are set before the program is created so that it starts with them. Locals are
  // destroyed in reverse order, so the program goes before its display, its environment and the
  // session hosts.
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-memory-window");
  road::DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();
  // The script may run many times within the 30 seconds, so one that clicks has to tolerate being
  // repeated. A failed call counts as "not yet", and only the value true ends the wait.
  auto page_until = [&](const std::string& script) {
    return road::poll_until(30s, [&] {
      auto value = program.page(script);
      return value && *value == Json(true);
    });
  };
  // Sorted pairs of session id and whether a sleep button exists, so the popover's own order does
  // not matter. A failed call gives null, which equals no expected list.
  auto rows = [&] {
    auto value = program.page("return [...document.querySelectorAll('.memory-session')].map((r) => "
                              "[r.dataset.session, !!r.querySelector('.memory-sleep')]).sort();");
    return value ? *value : Json();
  };
  ASSERT_TRUE(page_until("return !!document.querySelector('.side-foot-memory');")) << program.output();

  for (const std::string look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    auto set = program.invoke("app_setting_set_user", {{"name", "appearance"}, {"value", look}});
    ASSERT_TRUE(set) << set.error();
    // Waits until the page has taken on the look; a screenshot taken sooner could still show the
    // previous one.
    ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}';", look)));
    // Taken in the new look with the popover still closed, so that a later difference comes from
    // the popover and not from the change of look.
    auto before = program.screen(x.display(), work.path() / "before.rgb");
    ASSERT_TRUE(before) << "no screenshot";
    ASSERT_TRUE(page_until("const b = document.querySelector('.side-foot-memory');"
                           "if (!document.querySelector('.memory-popover')) b.click(); return true;"));
    ASSERT_TRUE(page_until("return document.querySelectorAll('.memory-session').length === 2 && "
                           "!!document.querySelector('.memory-today-peak');"))
        << "the popover did not list the two sessions\n" << program.output();
    EXPECT_EQ(rows(), Json::parse(R"([["claude-1a2b", true], ["terminal-0a7c", false]])"))
        << "only the agent session can sleep";

    // Where the popover stands on the screen its own ground covers most of it, and the
    // screen there is not what it was before it opened (in the dark look the page's
    // panels share the popover's ground, so the colour alone does not tell).
    auto ground = parse_rgb(*program.page("return getComputedStyle(document.querySelector('.memory-popover')).backgroundColor;"));
    ASSERT_TRUE(ground);
    // Page coordinates are moved by the window's position to become screen coordinates, which fits
    // only while one page pixel is one screen pixel. Rounding inward leaves out half-covered
    // edges: 100.4 to 400.6 becomes 101 to 400.
    auto box = program.page("const r = document.querySelector('.memory-popover').getBoundingClientRect();"
                            "return [Math.ceil(r.left + window.screenX), Math.ceil(r.top + window.screenY),"
                            " Math.floor(r.right + window.screenX), Math.floor(r.bottom + window.screenY), screen.width];");
    ASSERT_TRUE(box && box->is_array() && box->size() == 5) << (box ? box->dump() : box.error());
    auto shot = program.screen(x.display(), work.path() / (look + ".rgb"));
    ASSERT_TRUE(shot) << "no screenshot";
    Region region{(*box)[0].get<int>(), (*box)[1].get<int>(), (*box)[2].get<int>(), (*box)[3].get<int>(), (*box)[4].get<int>()};
    ASSERT_GT(region.area(), 10'000u) << box->dump();
    // At least this share must be plain ground, the rest being left to text and buttons: for an
    // area of 20,000 more than 12,000 pixels have to match.
    EXPECT_GT(region.count(*shot, [&](const unsigned char* p) { return near(p, *ground); }), region.area() * 6 / 10)
        << "the popover's ground is not on screen";
    // The distance from the start of the new shot is also the pixel's offset in the earlier one,
    // as both show the same display. The comparison is exact, and for an area of 20,000 more than
    // 1,000 pixels must differ.
    EXPECT_GT(region.count(*shot, [&](const unsigned char* p) {
      std::size_t at = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(shot->data()));
      return at + 2 < before->size() && std::memcmp(p, before->data() + at, 3) != 0;
    }), region.area() / 20) << "the screen did not change where the popover stands";
    // The popover has to be gone before the next round, whose first screenshot must show the
    // screen without it.
    ASSERT_TRUE(page_until("document.querySelector('.memory-close')?.click(); return !document.querySelector('.memory-popover');"));
  }

  // Its button puts the agent session to sleep; the popover shows what is left.
  ASSERT_TRUE(page_until("if (!document.querySelector('.memory-popover')) document.querySelector('.side-foot-memory').click();"
                         "return !!document.querySelector('.memory-popover');"));
  // Returns false while the button is missing, so the click happens once the list has been filled.
  ASSERT_TRUE(page_until("const b = document.querySelector('[data-session=\"claude-1a2b\"] .memory-sleep');"
                         "if (!b) return false; b.click(); return true;"));
  // The shorter list is the sign that the session has been put to sleep; the files are read only
  // after it.
  ASSERT_TRUE(page_until("return document.querySelectorAll('.memory-session').length === 1;")) << program.output();
  EXPECT_EQ(rows(), Json::parse(R"([["terminal-0a7c", false]])"));
  auto meta = agent::read_session_meta(data / "sessions" / "claude-1a2b");
  ASSERT_TRUE(meta);
  // A missing key reads as null here, so it fails this check like any value that is no string.
  EXPECT_TRUE((*meta)["slept"].is_string()) << meta->dump();
  // 978307200 is the number of seconds from the start of 1970 to the start of 2001, which turns
  // the engine's clock into Unix time.
  auto today = system::read_memory_today(data, agent::now_since_2001() + 978307200.0);
  ASSERT_EQ(today.names.size(), 1u);
  EXPECT_EQ(today.names[0].second, "Claude 1A2B");
  (void)program.screen(x.display(), work.path() / "after.rgb");
}

}  // namespace
}  // namespace bm::app
