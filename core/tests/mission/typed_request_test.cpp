/*
 * Checks how text typed by the user becomes a queued mission with its issue card. Small helpers
 * first split off the goal marker, cut the title and filter the effort word. The queue tests then
 * run queue_request_mission against a temp hub and compare the returned mission with the files it
 * wrote. An engine at its limit is swapped for a free one, and the swap is counted only after
 * diagnostics consent.
 */
#include "mission/board/typed_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "../git/git_fixture.h"
#include "../hub/record_test_support.h"
#include "agent/limit_records.h"
#include "git/protected.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/launch/create_mission.h"
#include "mission/waits/run_state.h"
#include "mission_test_support.h"
#include "reliability/reporting.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_bytes;

// The marker counts only as a word of its own, so "it/goal" is plain text. A lone "/goal" stays as
// the request, since removing it would leave nothing.
TEST(GoalMarker, FoundAtEitherEndOrAmongTheWords) {
  struct {
    const char* text;
    const char* goal;
    bool found;
  } cases[] = {
      {"Make it faster /goal", "Make it faster", true},
      {"/goal Make it faster", "Make it faster", true},
      {"  /goal\n Make it faster  ", "Make it faster", true},
      {"Make /goal it\nfaster  now", "Make it faster now", true},
      {"/goal", "/goal", false},
      {"/goal /goal", "/goal", true},  // the trailing marker is taken first
      {"Make it/goal", "Make it/goal", false},
      {"plain request", "plain request", false},
  };
  // A marker among the words has its text rejoined with single blanks, which loses line breaks;
  // one at either end is only trimmed off.
  for (const auto& c : cases) EXPECT_EQ(parse_goal_marker(c.text), (GoalMarker{c.goal, c.found})) << c.text;
}

TEST(RequestTitle, AtMostOneHundredSixtyCharactersCutAtAWord) {
  std::string exact(160, 'a');
  EXPECT_EQ(request_title(exact), exact);
  EXPECT_EQ(request_title("  two\t\twords "), "two words");
  // Grows to 204 characters in steps of six. The first 159 end in "wor", so the cut goes back to
  // the blank before it, drops the comma and adds the ellipsis: 155 characters.
  std::string words;
  while (words.size() < 200) words += "word, ";
  std::string title = request_title(words);
  EXPECT_TRUE(title.ends_with("word…")) << title;  // cut at a blank, the comma stripped
  // Counts characters because the ellipsis alone takes three bytes in UTF-8.
  EXPECT_LE(char_count(title), 160u);
  std::string solid(200, 'b');  // no blank in the second half: all 159 kept
  EXPECT_EQ(request_title(solid), std::string(159, 'b') + "…");
}

// Matching is case-sensitive, and any other word becomes "default" instead of an error.
TEST(RequestEffort, OnlyTheKnownWordsCount) {
  EXPECT_EQ(request_effort("xhigh"), "xhigh");
  EXPECT_EQ(request_effort("HIGH"), "default");
  EXPECT_EQ(request_effort("extreme"), "default");
}

class QueueRequest : public testing::ProjectHubTest {
 protected:
  bm::testing::TempDir bin{"queue-bin"};
  // Puts the old PATH back after the test, as SetUp changes it with a plain setenv.
  bm::testing::ScopedEnv path{"PATH", nullptr};

  void SetUp() override {
    ProjectHubTest::SetUp();
    // Only claude is installed, so a stand-in is always claude.
    write_bytes(bin.path() / "claude", "#!/bin/sh\n");
    ::chmod((bin.path() / "claude").c_str(), 0755);
    ::setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  TypedRequest request(std::string text) {
    TypedRequest r;
    r.text = std::move(text);
    r.requester = "Me";
    return r;
  }
};

TEST_F(QueueRequest, ARequestBecomesAnIssueAndAHeldMission) {
  fs::path attached = data.path() / "notes.txt";
  write_bytes(attached, "x");
  // The marker ends the text, so the goal keeps its line break, and the first line alone becomes
  // the title.
  TypedRequest r = request("Speed up the build\nIt takes ten minutes now. /goal");
  r.engine = "codex";
  r.effort = "high";
  // Only the file that exists is kept; the missing path and the blank entry are dropped without
  // failing the request.
  r.attachments = {attached.string(), (data.path() / "missing.txt").string(), "  "};
  auto m = queue_request_mission(hub, r, "memory", system::WaitDetail(system::WaitMemoryPressure{"warning"}));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->goal, "Speed up the build\nIt takes ten minutes now.");
  EXPECT_EQ(m->title, "Speed up the build");
  // A held mission is marked as queued while its status is already "planning".
  EXPECT_EQ(m->queued, true);
  EXPECT_EQ(m->status, "planning");
  EXPECT_EQ(m->extra.find("engine")->get<std::string>(), "codex");
  EXPECT_EQ(m->extra.find("effort")->get<std::string>(), "high");
  EXPECT_EQ(*m->extra.find("auto"), true);
  EXPECT_EQ(*m->extra.find("goalLoop"), true);
  EXPECT_EQ(m->extra.find("goalStartedAt")->get<double>(), *m->created);
  EXPECT_EQ(*m->extra.find("byUser"), true);
  EXPECT_EQ(*m->extra.find("attachments"), Json::array({attached.string()}));
  // Codex is kept although only claude is on PATH here; it has no limit, so nothing is replaced or
  // remembered.
  EXPECT_FALSE(m->extra.contains("limitedEngines"));
  // Reads the wait back from the hub, which shows that the reason passed in was stored with the
  // mission.
  auto wait = mission_memory_wait(hub.hub_folder, *m);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->kind, "memory");

  auto number = hub::find_issue_number(hub.hub_folder, m->id);
  ASSERT_TRUE(number);
  hub::Issue issue = *hub::read_hub_issue(hub.hub_folder, *number);
  EXPECT_EQ(issue.title, "Speed up the build");
  EXPECT_EQ(issue.body, "Speed up the build\nIt takes ten minutes now.");  // the card follows its mission's goal
  EXPECT_EQ(*issue.extra.find("goalLoop"), true);
  // The returned mission must equal the stored one in full, so a field set after saving would show
  // up here.
  EXPECT_EQ(*hub::read_mission_file(hub.hub_folder, m->id), *m);
}

TEST_F(QueueRequest, DefaultsLeaveTheirKeysOut) {
  TypedRequest r = request("Tidy the docs");
  // An unknown effort counts as the default, and the only attachment is missing, so neither key is
  // written.
  r.effort = "extreme";
  r.attachments = {(data.path() / "gone").string()};
  auto m = queue_request_mission(hub, r, "place", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->extra.contains("effort"));
  EXPECT_FALSE(m->extra.contains("attachments"));
  EXPECT_FALSE(m->extra.contains("goalLoop"));
  // Unlike the keys above, "auto" is written even when it is false.
  EXPECT_EQ(*m->extra.find("auto"), false);
  EXPECT_EQ(m->extra.find("engine")->get<std::string>(), "claude");  // routed
  EXPECT_EQ(bm::testing::log_count(fmt::format("#{} queued for place, not started: this computer has no room yet "
                                               "(claude, auto false, goal false)",
                                               m->id)),
            1u);
}

TEST_F(QueueRequest, ALimitedEngineIsReplacedAndRemembered) {
  agent::save_engine_limits(agent::EngineLimitsStore(data.path()),
                            {{"codex", {hub::mission_time_now() + 3600, std::nullopt}}});
  // Has to come before the request is queued: without consent the fallback is only logged and the
  // counter checked below stays missing.
  ASSERT_TRUE(reliability::record_consent(data.path(), true));
  TypedRequest r = request("Fix the flaky test");
  r.engine = "codex";
  auto m = queue_request_mission(hub, r, "place", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->extra.find("engine")->get<std::string>(), "claude");
  // The engine that was asked for is remembered here, since "engine" now names its replacement.
  EXPECT_EQ(*m->extra.find("limitedEngines"), Json::array({"codex"}));
  auto days = reliability::read_reporting_settings(data.path()).days;
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days.begin()->second.at("fallback.mission.codex.claude"), 1u);
}

// Blanks alone count as empty, and the refusal comes before any folder is made in the hub.
TEST_F(QueueRequest, AnEmptyRequestMakesNothing) {
  auto m = queue_request_mission(hub, request("  \n "), "place", std::nullopt);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Enter what you want done.");
  EXPECT_FALSE(fs::exists(hub.hub_folder / "issues"));
  EXPECT_FALSE(fs::exists(hub.hub_folder / "missions"));
}

TEST(FallbackEvent, UnknownOrSameEnginesAreDropped) {
  bm::testing::TempDir data("fallback-event");
  report_fallback_event(data.path(), "codex", "codex");
  report_fallback_event(data.path(), "tav", "claude");
  // Two, one for each call above: the same engine twice, and an engine the report doesn't know.
  EXPECT_GE(bm::testing::log_count("dropped a fallback event: engines unknown or the same"), 2u);
  // A valid pair gets past the engine check and stops at the consent, which this new data folder
  // doesn't have.
  report_fallback_event(data.path(), "codex", "claude");
  EXPECT_GE(bm::testing::log_count("fallback.mission.codex.claude not recorded: no diagnostics consent"), 1u);
}

}  // namespace
}  // namespace bm::mission
