/*
 * Exercises how missions whose agent rests at its prompt are picked out and how the changes are
 * logged. Missions decoded from JSON are narrowed to candidates, an injected session source names
 * the idle ones among them, and the result maps each id to its progress note. The installed source
 * is shared state that has to be reset between tests.
 */
#include "project/idle_prompt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

// The keys are spliced unchecked into the object, so they must be valid JSON members without outer
// braces. A failed decode is reported with those keys, and an empty mission lets the test go on.
hub::Mission record_of(int id, std::string_view keys) {
  auto text = fmt::format(R"({{"id":{},"title":"T","goal":"g",{}}})", id, keys);
  auto record = hub::decode_mission(text);
  EXPECT_TRUE(record.has_value()) << keys;
  return record ? std::move(*record) : hub::Mission{};
}

class IdlePromptMissions : public ::testing::Test {
 protected:
  // The source installed by a test captures its locals by reference, so leaving it in place would
  // let a later call write through a dangling reference.
  void TearDown() override { install_idle_session_source({}); }
  testing::TempDir dir;
};

TEST_F(IdlePromptMissions, OnlyCandidatesAreAskedAndNamedOnesMapToTheirNotes) {
  // Only 1 and 5 are candidates: 2 is finished, 3 has no directory, 4 is blocked and 6 is not
  // running. Inside the raw string \n is a JSON escape, so note 1 decodes with a real line break,
  // which is then folded with the blanks into "reading the code".
  std::vector<hub::Mission> open = {
      record_of(1, R"("status":"running","directory":"/w/1","progress":" reading  the\ncode ")"),
      record_of(2, R"("status":"running","directory":"/w/2","finished":true)"),
      record_of(3, R"("status":"running")"),
      record_of(4, R"("status":"running","directory":"/w/4","blocked":"x")"),
      record_of(5, R"("status":"running","directory":"/w/5")"),
      record_of(6, R"("status":"waiting","directory":"/w/6")"),
  };
  std::vector<std::uint64_t> asked;
  install_idle_session_source([&](const auto&, const auto&, const std::vector<std::uint64_t>& candidates) {
    asked = candidates;
    return IdleSessions{{1, 2, 5}, 1234.5};
  });
  IdlePrompt idle = idle_prompt_missions(dir.path(), dir / "hub", open);
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 5}));
  // 2 was named but is no candidate, so it does not rest.
  EXPECT_EQ(idle.notes, (std::unordered_map<std::uint64_t, std::string>{{1, "reading the code"}, {5, ""}}));
  EXPECT_EQ(idle.look_again, 1234.5);
}

TEST_F(IdlePromptMissions, WithoutASessionSourceNothingIdles) {
  IdlePrompt idle =
      idle_prompt_missions(dir.path(), dir / "hub", {record_of(1, R"("status":"running","directory":"/w")")});
  EXPECT_TRUE(idle.notes.empty());
  EXPECT_FALSE(idle.look_again);
}

TEST_F(IdlePromptMissions, TransitionsAreLoggedOnce) {
  auto hub = dir / "hub-transitions";
  // Every call passes the whole set now waiting. The repeated set adds no second line, and the
  // empty one reports mission 8 as running again.
  log_idle_transitions(hub, {{8, ""}});
  log_idle_transitions(hub, {{8, ""}});
  log_idle_transitions(hub, {});
  std::string log = git::testing::log_text();
  std::string began =
      "8 waiting: its agent ended its turn without mission_finish and idles at its prompt; reason: (no progress note)";
  auto first = log.find(began);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(began, first + 1), std::string::npos);
  EXPECT_NE(log.find("8 running again: its agent is active, or the mission moved on"), std::string::npos);
}

}  // namespace
}  // namespace bm::project
