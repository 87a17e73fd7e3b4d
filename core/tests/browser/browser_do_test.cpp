/*
 * Tests run_browser_do, which checks a list of steps as a whole, runs the steps in order and
 * answers with one line for each. The driver's display hooks do nothing, so no X server is needed,
 * and tests that need a window register one by hand. HOME points to a temporary directory, where
 * the Downloads folder is looked for. Elapsed time serves as evidence: a call that ends early did
 * not run its long wait, and one that lasts long enough did. The last test adds the hand-off,
 * which a second thread completes or a timeout ends.
 */
#include "browser/browser_do.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "browser/browser_dispatch.h"
#include "browser/target_window.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::browser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Json j(const char* text) { return Json::parse(text); }

// The refusal hook returns an empty optional, meaning no objection, and the other two do nothing,
// so the driver works without a display.
std::shared_ptr<ChromeDriver> x_free_driver() {
  DisplayHooks hooks;
  hooks.refusal = [] { return std::optional<std::string>(); };
  hooks.clean_leftovers = [] {};
  hooks.release_display = [] {};
  return new_chrome_driver(std::nullopt, hooks);
}

// Builds argument lists on both sides of the size limit: 65 steps are refused and 64 accepted.
Json steps_of(std::size_t count, const char* step) {
  Json steps = Json::array();
  for (std::size_t i = 0; i < count; ++i) steps.push_back(j(step));
  return Json{{"steps", steps}};
}

// Refusals known before any step: the call's error, and nothing ran (the first step
// waits ten seconds, so a call that ran it would be slow).
TEST(BrowserDo, RefusesBadStepListsBeforeAnyStepRuns) {
  testing::TempDir home{"bm-do-home"};
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv chrome_env("BRINDLEMOR_CHROME_HOME", (home / "chrome").c_str());
  auto driver = x_free_driver();
  // Ends in a comma so that it can be put in front of the step under test when the JSON is pasted
  // together.
  const std::string wait = R"({"action":"wait","ms":10000},)";
  // Most rows put the bad step behind the ten-second wait, and the error must still arrive within
  // five seconds, so the whole list is checked before the first step starts. The text row is one
  // character over its limit, 16385 against 16384.
  const struct {
    std::string arguments;
    std::string error;
  } cases[] = {
      {R"({})", "browser_do requires a `steps` array"},
      {R"({"steps":{"action":"wait"}})", "browser_do requires a `steps` array"},
      {steps_of(65, R"({"action":"screenshot"})").dump(), "browser_do accepts at most 64 steps (got 65)"},
      {"{\"steps\":[" + wait + R"({"action":"type","text":")" + std::string(16385, 'a') + "\"}]}",
       "browser_type text exceeds 16384 character limit"},
      {"{\"steps\":[" + wait + R"({"action":"type","selector":"#q","text":"hi"}]})", std::string(kUseCoordinates)},
      {"{\"steps\":[" + wait + R"({"action":"click","text":"Sign in"}]})", std::string(kUseCoordinates)},
      {"{\"steps\":[" + wait + R"({"action":"double_click","x":5,"y":5,"count":5}]})",
       "browser_click count must be between 1 and 3"},
      {"{\"steps\":[" + wait + R"({"action":"click","x":5,"y":5,"modifiers":["hyper"]}]})",
       "unknown click modifier: hyper (shift, ctrl, alt or cmd)"},
      {"{\"steps\":[" + wait + R"({"action":"press","key":"ctrl+l"}]})", "blocked browser shortcut: ctrl+l"},
      {"{\"steps\":[" + wait + R"({"action":"open","url":"chrome://settings"}]})",
       "refusing non-http(s) URL scheme: chrome"},
      {"{\"steps\":[" + wait + R"({"action":"open","url":"weather in Seoul","profile":"../x"}]})",
       "invalid Chrome profile folder name: ../x"},
      {"{\"steps\":[" + wait + R"({"action":"switch_tab","index":0}]})",
       "browser_do switch_tab requires a 1-based `index` (>= 1)"},
      {"{\"steps\":[" + wait + R"({"action":"switch_tab"}]})", "browser_do switch_tab requires a 1-based `index` (>= 1)"},
      {"{\"steps\":[" + wait + R"({"action":"wait"},{"action":"click","x":1,"y":1,"label":"Pay now"}]})",
       "Final payment confirmation must be completed by the user: use a `handoff` step instead."},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    auto out = run_browser_do(*driver, Json::parse(c.arguments), "agent-1", 7);
    // Only the first 200 characters are printed, since one row carries more than 16000.
    ASSERT_FALSE(out) << c.arguments.substr(0, 200);
    EXPECT_EQ(out.error(), c.error) << c.arguments.substr(0, 200);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "a step ran: " << c.arguments.substr(0, 200);
  }
  // Sixty-four steps are accepted (and, without a window, answered by their lines).
  auto most = run_browser_do(*driver, steps_of(64, R"({"action":"screenshot"})"), "agent-1", 7);
  ASSERT_TRUE(most) << most.error();
  EXPECT_TRUE(most->text.starts_with("step 1: screenshot\nstep 2: screenshot\n"));
  EXPECT_TRUE(most->text.ends_with("\nstep 64: screenshot"));
  // Without a window a screenshot step still succeeds, but there is no picture to return.
  EXPECT_FALSE(most->image);
}

// Steps run in order until one fails; without a window the steps that need one fail.
TEST(BrowserDo, RunsStepsInOrderAndStopsAtTheFirstThatFails) {
  testing::TempDir home{"bm-do-home"};
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  auto driver = x_free_driver();
  // These faults are found only when the step is reached, unlike the refusals in the test above.
  // The errors count steps from 0, so the second step is "step 1", while the lines of an answer
  // count from 1. Action names are case-sensitive: Click is unknown.
  const struct {
    const char* steps;
    const char* error;
    // The waits placed before the failing step; a shorter call would mean they had been skipped.
    std::chrono::milliseconds at_least;
  } cases[] = {
      {R"([{"action":"wait","ms":300},{"action":"screenshot"},{"action":"fly"}])", "unsupported browser_do action: fly",
       std::chrono::milliseconds(300)},
      {R"([{"action":"wait","ms":200},{"x":1,"y":2}])", "step 1 missing `action`", std::chrono::milliseconds(200)},
      {R"([{"action":7}])", "step 0 missing `action`", {}},
      {R"([{"action":"click","x":1,"y":1}])", "no window open", {}},
      {R"([{"action":"key","key":"Enter"}])", "no window open", {}},
      {R"([{"action":"switch_tab","index":1}])", "no window open for switch_tab", {}},
      {R"([{"action":"handoff"}])", "no window open for handoff", {}},
      {R"([{"action":"Click","x":1,"y":1}])", "unsupported browser_do action: Click", {}},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    auto out = run_browser_do(*driver, Json{{"steps", j(c.steps)}}, "agent-1", std::nullopt);
    ASSERT_FALSE(out) << c.steps;
    EXPECT_EQ(out.error(), c.error) << c.steps;
    EXPECT_GE(Clock::now() - started, c.at_least) << "the steps before the failing one ran: " << c.steps;
  }

  // The window's guards come before any input: a restricted page takes none.
  AgentWindow shown;
  shown.id = 5;
  shown.agent = "agent-1";
  shown.url = "view-source:https://example.org/";
  register_agent_window(*driver, shown);
  // The step names no window, so the one registered for the calling agent is used, and its
  // restricted address stops the hover.
  auto guarded = run_browser_do(*driver, j(R"({"steps":[{"action":"hover","x":1,"y":1}]})"), "agent-1", std::nullopt);
  EXPECT_EQ(guarded.error(), "blocked access to restricted browser URL scheme");
  // Another caller's window is no window of this call.
  EXPECT_EQ(run_browser_do(*driver, j(R"({"steps":[{"action":"scroll"}]})"), "agent-2", std::nullopt).error(),
            "no window open");
}

// Waits are capped and default to half a second; files that show up in Downloads during
// the call are listed in full, those there before and partial downloads are not.
TEST(BrowserDo, WaitsWithinItsLimitsAndReportsNewDownloads) {
  testing::TempDir home{"bm-do-home"};
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  const fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "old.pdf") << "before";
  auto driver = x_free_driver();

  // A fraction such as 1.5 counts as no value and gives the default of 500 ms. The request for
  // 60000 is cut to 10000, and the upper bound of twenty seconds shows that the cap applies to the
  // waiting itself and not just to the line.
  const struct {
    const char* step;
    const char* line;
    std::chrono::milliseconds at_least, below;
  } waits[] = {
      {R"({"action":"wait","ms":1.5})", "step 1: wait 500ms", std::chrono::milliseconds(500), std::chrono::seconds(5)},
      {R"({"action":"wait"})", "step 1: wait 500ms", std::chrono::milliseconds(500), std::chrono::seconds(5)},
      {R"({"action":"wait","ms":60000})", "step 1: wait 10000ms", std::chrono::seconds(10), std::chrono::seconds(20)},
  };
  for (const auto& w : waits) {
    const auto started = Clock::now();
    auto out = run_browser_do(*driver, Json{{"steps", Json::array({j(w.step)})}}, "agent-1", std::nullopt);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, w.line);
    EXPECT_GE(took, w.at_least) << w.step;
    EXPECT_LT(took, w.below) << w.step;
  }

  // Writes 150 ms into a wait of 800 ms, so the files appear after the call has begun and before
  // it ends. Rewriting old.pdf changes its content and time but not its name, and it must still
  // not be listed.
  std::thread arriving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::ofstream(downloads / "old.pdf") << "changed during the call";
    std::ofstream(downloads / "report.pdf") << "new";
    std::ofstream(downloads / "big.zip.crdownload") << "partial";
    std::ofstream(downloads / ".crdownload") << "a name that is all extension";
  });
  auto out = run_browser_do(*driver, j(R"({"steps":[{"action":"wait","ms":800},{"action":"screenshot"}]})"), "agent-1",
                            std::nullopt);
  // Joined before the first ASSERT, because an assertion that returns early would destroy a
  // running std::thread and end the whole program.
  arriving.join();
  ASSERT_TRUE(out) << out.error();
  // Skips the 11 characters of the label, so the searches below look at the listed paths alone.
  const std::string listed = out->text.substr(out->text.find("downloads: ") + 11);
  EXPECT_TRUE(out->text.starts_with("step 1: wait 800ms\nstep 2: screenshot\ndownloads: ")) << out->text;
  EXPECT_NE(listed.find((downloads / "report.pdf").string()), std::string::npos) << out->text;
  // For std::filesystem a name whose only dot comes first has no extension, so this file is not
  // taken for a partial download.
  EXPECT_NE(listed.find((downloads / ".crdownload").string()), std::string::npos) << out->text;
  EXPECT_EQ(listed.find("old.pdf"), std::string::npos) << out->text;
  EXPECT_EQ(listed.find("big.zip"), std::string::npos) << out->text;

  // An empty list without a window is an empty answer.
  auto empty = run_browser_do(*driver, j(R"({"steps":[]})"), "agent-1", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->handoff_timed_out);

  // Through the dispatcher the steps are read leniently first.
  auto lenient = run_browser_tool(*driver, "browser_do", j(R"({"steps":[{"type":"sleep","seconds":"0.2"}]})"),
                                  "agent-1", std::nullopt);
  ASSERT_TRUE(lenient) << lenient.error();
  // The lenient reading took type as action, sleep as wait, and the text "0.2" in seconds as 200
  // ms.
  EXPECT_EQ(lenient->text, "step 1: wait 200ms");
}

// A hand-off waits for the user: completed, the steps go on; timed out, the rest are
// skipped and the answer says so. Without a display the window's state cannot be read,
// so the answer is the step lines alone.
TEST(BrowserDo, HandsTheWindowToTheUserAndStopsWhenTheHandOffTimesOut) {
  testing::TempDir home{"bm-do-home"};
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv no_display("DISPLAY", nullptr);
  testing::ScopedEnv timeout("BRINDLEMOR_HANDOFF_TIMEOUT_SECS", "1");
  auto driver = x_free_driver();
  std::vector<std::pair<std::uint32_t, std::optional<std::string>>> told;
  // Guards the list that the listener fills; the test takes the same lock to read it.
  std::mutex told_lock;
  set_handoff_listener(*driver, [&](std::uint32_t id, std::optional<std::pair<std::string, std::uint64_t>> handoff) {
    std::lock_guard lock(told_lock);
    // Keeps the reason and drops the number that comes with it; an empty optional records that the
    // hand-off is over.
    told.emplace_back(id, handoff ? std::optional(handoff->first) : std::nullopt);
  });
  AgentWindow shown;
  shown.id = 9;
  shown.agent = "agent-1";
  register_agent_window(*driver, shown);

  // Neither step after the hand-off may run: the wait alone would take ten seconds, and the
  // unknown action would turn the answer into an error. A timed-out hand-off is a successful call
  // with a flag set.
  const auto started = Clock::now();
  auto timed_out = run_browser_do(
      *driver, j(R"({"steps":[{"action":"screenshot"},{"action":"handoff"},{"action":"wait","ms":10000},{"action":"fly"}]})"),
      "agent-1", std::nullopt);
  ASSERT_TRUE(timed_out) << timed_out.error();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8)) << "the steps after the hand-off did not run";
  EXPECT_EQ(timed_out->text,
            "step 1: screenshot\n"
            "step 2: handoff timed out after waiting; task moved to waiting and session released");
  EXPECT_TRUE(timed_out->handoff_timed_out);
  {
    std::lock_guard lock(told_lock);
    // One call when the hand-off starts, with the default reason since the step gave none, and one
    // when it ends.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::make_pair(9u, std::optional<std::string>("User action required")));
    EXPECT_EQ(told[1], std::make_pair(9u, std::optional<std::string>()));
  }

  // A driver with a longer hand-off time; the user completes this one.
  testing::ScopedEnv longer("BRINDLEMOR_HANDOFF_TIMEOUT_SECS", "60");
  auto patient = x_free_driver();
  register_agent_window(*patient, shown);
  std::thread user([&] {
    // Looks for the hand-off up to 200 times, 20 ms apart, about four seconds in all. The lock is
    // held only for the look and released before the sleep, so the call under test can record its
    // hand-off in between. Leaving the loop also releases it, so mark_handoff_done runs without
    // the lock held by this thread.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(patient->registry);
        if (patient->windows[9].handoff) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(mark_handoff_done(*patient, 9));
  });
  auto completed = run_browser_do(
      *patient, j(R"({"window":9,"steps":[{"action":"handoff","reason":""},{"action":"wait","ms":1}]})"), "agent-1",
      std::nullopt);
  // As above, the thread is joined before an assertion can leave the test.
  user.join();
  ASSERT_TRUE(completed) << completed.error();
  // The step after the hand-off runs and the numbering goes on, in contrast to the timed-out call.
  EXPECT_EQ(completed->text, "step 1: handoff completed by user\nstep 2: wait 1ms");
  EXPECT_FALSE(completed->handoff_timed_out);
}

}  // namespace
}  // namespace bm::browser
