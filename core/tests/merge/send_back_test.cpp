#include "merge/send_back.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

#include "hub/mission_files.h"
#include "merge/mission_worktree_fixture.h"

namespace bm::merge {
namespace {

using namespace testing;

// Records each partial abort and answers as told.
struct AbortStandIn {
  // An empty list shows that the ladder never asked for a partial abort.
  std::vector<std::string> reasons;
  std::expected<hub::Mission, std::string> answer = std::unexpected(std::string("not asked"));
  // The returned function points back at this object, which therefore has to outlive it, and reads
  // `answer` when called.
  PartialAbort fn() {
    return [this](const mission::Hub&, std::int64_t, std::string_view reason, std::string_view) {
      reasons.emplace_back(reason);
      return answer;
    };
  }
};

class SendBack : public MissionWorktreeTest {
 public:
  AbortStandIn aborts;
  // Refuses by default. services() calls it through the fixture, so a test only assigns a new
  // function here.
  std::function<std::expected<GradedMission, std::string>(const mission::Hub&, std::int64_t)> grade =
      [](const mission::Hub&, std::int64_t) { return std::unexpected(std::string("no grading")); };
  LadderServices services() {
    return {aborts.fn(), [this](const mission::Hub& h, std::int64_t id) { return grade(h, id); }, {}, {}};
  }
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  void edit(const std::function<void(hub::Mission&)>& change) {
    auto m = stored();
    change(m);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  // Uses fixed words, so a test can expect the exact text: label "mission 1" and id 1 give "fix
  // mission 1 (1)".
  GradingOutcome send() {
    return send_back_to_agent(
        hub, 1, "mission 1", "checks failed",
        [](std::string_view label, const hub::Mission& m) { return fmt::format("fix {} ({})", label, m.id); },
        services());
  }
};

// The first failure costs one round: both counters go from unset to 1 and the mission is no longer
// finished or blocked. The marks of earlier refusals go too, so the next merge attempt does not
// inherit old tries.
TEST_F(SendBack, FirstRoundIsPlainAndClearsTheMarks) {
  edit([](hub::Mission& m) {
    m.blocked = "Could not commit mission work: x";
    m.extra.set("deferrals", Json::object({{"kind", "git"}, {"count", 2}}));
    m.extra.set("lastRefusal", "x");
    m.extra.set("conflictSaid", true);
    m.extra.set("blockedTries", 2);
  });
  auto before = git::testing::log_text();
  auto outcome = send();
  ASSERT_TRUE(std::holds_alternative<SentBack>(outcome));
  EXPECT_EQ(std::get<SentBack>(outcome).words, "fix mission 1 (1)");
  auto m = stored();
  EXPECT_EQ(m.regrades, 1);
  EXPECT_EQ(m.sent_back, 1);
  EXPECT_FALSE(m.finished);
  EXPECT_FALSE(m.blocked);
  EXPECT_EQ(m.graded, false);
  for (const char* key : {"deferrals", "lastRefusal", "conflictSaid", "blockedTries"})
    EXPECT_FALSE(m.extra.contains(key)) << key;
  EXPECT_TRUE(m.extra.contains("sentBackState"));
  EXPECT_NE(log_since(before).find("1 sent back to its agent, round 1 (checks failed)"), std::string::npos);
}

// With 3 rounds behind it, the mission is handed over instead of being sent back plainly. The
// take-over words come first and the usual fix words follow on a new line.
TEST_F(SendBack, FourthRoundHandsOverOnceThenTriesAPartialMerge) {
  edit([](hub::Mission& m) { m.regrades = 3; });
  auto outcome = send();
  ASSERT_TRUE(std::holds_alternative<SentBack>(outcome));
  auto words = std::get<SentBack>(outcome).words;
  EXPECT_TRUE(words.starts_with("Take over mission 1. Its agent was sent back 3 times")) << words;
  EXPECT_TRUE(words.ends_with("\nfix mission 1 (1)"));
  EXPECT_TRUE(stored().extra.contains("handOff"));

  // The next failure goes to the partial merge, which is queued.
  auto queued = stored();
  // The abort answers with a mission that is finished again, meaning the passing part is queued,
  // so the outcome is Left and the agent gets no words.
  queued.finished = true;
  aborts.answer = queued;
  // Grading has to be on for the partial merge to be asked for; the next test shows the refusal
  // when it is off.
  bm::testing::ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  EXPECT_TRUE(std::holds_alternative<Left>(send()));
  ASSERT_EQ(aborts.reasons.size(), 1u);
  // The 5 is the 3 rounds set above plus the two sends in this test.
  EXPECT_EQ(aborts.reasons[0],
            "checks failed 5 times in a row, also after another engine took it over: fix mission 1 (1)");
  EXPECT_TRUE(stored().extra.contains("partialTried"));
}

// A mission that already has "handedTo" skips the take-over step, though its 3 rounds are the same
// as in the test before.
TEST_F(SendBack, HandedToAnotherEngineAlreadyGoesStraightToThePartialMerge) {
  edit([](hub::Mission& m) {
    m.regrades = 3;
    m.extra.set("handedTo", "codex");
  });
  auto outcome = send();  // grading is off here: the partial merge is refused
  ASSERT_TRUE(std::holds_alternative<Stuck>(outcome));
  auto m = stored();
  EXPECT_EQ(m.stuck, true);
  EXPECT_EQ(m.extra.find("stuckKind")->get<std::string>(), "sent-back");
  auto reason = m.extra.find("stuckReason")->get<std::string>();
  EXPECT_TRUE(
      reason.starts_with("Not even a partial merge could merge anything (grading is turned off, so no check "
                         "could run). Action: fix the failure below in " +
                         worktree.string()))
      << reason;
  // The partial merge is turned down before the abort service is called, because without grading
  // no check could run.
  EXPECT_TRUE(aborts.reasons.empty());
}

// With both the hand-over and the partial merge used up, only the alert is left. The counters stay
// at 4, as the agent is not sent another round.
TEST_F(SendBack, PartialAlreadyTriedEndsInTheAlertWithoutChangingCounts) {
  edit([](hub::Mission& m) {
    m.regrades = 4;
    m.sent_back = 4;
    m.extra.set("handOff", true);
    m.extra.set("partialTried", true);
  });
  auto outcome = send();
  ASSERT_TRUE(std::holds_alternative<Stuck>(outcome));
  auto m = stored();
  EXPECT_EQ(m.regrades, 4);
  EXPECT_EQ(m.sent_back, 4);
  EXPECT_NE(m.extra.find("stuckReason")->get<std::string>().find("(a partial merge was already tried for it)"),
            std::string::npos);
  EXPECT_TRUE(aborts.reasons.empty());
}

TEST_F(SendBack, KoreanAlertAndTakeOverWords) {
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_TRUE(take_over_words("AB-1", 3, 1, "w").starts_with("AB-1을 이어받아 주세요. 앞 에이전트가 3번"));
  edit([](hub::Mission& m) {
    m.regrades = 4;
    m.extra.set("handOff", true);
    m.extra.set("partialTried", true);
  });
  ASSERT_TRUE(std::holds_alternative<Stuck>(send()));
  auto m = stored();
  EXPECT_TRUE(m.extra.find("stuckReason")->get<std::string>().starts_with(
      "통과한 부분도 병합하지 못했습니다(a partial merge was already tried for it)."));
  // The alert's file name is not assumed; the words are looked for in each file of the folder. The
  // stored 4 rounds plus this failure give the 5 in the text.
  bool titled = false;
  for (const auto& entry : fs::directory_iterator(hub.hub_folder / "alerts"))
    titled = titled || git::testing::read_file(entry.path()).find("다른 에이전트에게 넘긴 뒤에도 5번") != std::string::npos;
  EXPECT_TRUE(titled);
}

// With its file removed the mission cannot be read, and the send ends as Left without an error.
TEST_F(SendBack, GoneMissionLeavesTheLine) {
  std::filesystem::remove(hub::mission_file_path(hub.hub_folder, 1));
  EXPECT_TRUE(std::holds_alternative<Left>(send()));
}

// The reasons are joined with " / " in a fixed order: failed criteria, drift during grading, files
// settled by themselves, then the visual grade.
TEST_F(SendBack, FailedGradingWordsCollectTheReasons) {
  auto m = stored();
  hub::Criterion c;
  c.id = 1;
  c.text = "tests pass";
  c.check = "make test";
  c.passed = false;
  // Only the last line that is not blank is quoted, so this output becomes "FAILED: two".
  c.output = "ok 1\nFAILED: two\n\n";
  m.criteria.push_back(c);
  c.id = 2;
  c.text = "no check";
  // The copy still has passed set to false, but a criterion without a check adds nothing to the
  // words.
  c.check.reset();
  m.criteria.push_back(c);
  m.extra.set("gradeDrift", "Working tree changed during grading (HEAD changed (a -> b))");
  m.extra.set("autoSettled", Json::object({{"base", "main"}, {"files", Json::array({"a.txt", "b.txt"})}}));
  m.extra.set("visualGrade", "button moved");
  EXPECT_EQ(failed_grading_words("AB-1", m),
            "AB-1 failed its grading. tests pass: FAILED: two / Working tree changed during grading (HEAD changed (a "
            "-> b)) / The clash with 'main' in a.txt, b.txt was settled by itself, keeping both sides' changes. If the "
            "failure comes from there, fix that merged part / button moved. Fix it, run the checks yourself and call "
            "mission_finish again with 1 as id.");
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto ko = failed_grading_words("AB-1", m);
  EXPECT_TRUE(ko.starts_with("AB-1 채점에서 실패했습니다. tests pass: FAILED: two")) << ko;
  EXPECT_NE(ko.find("'main'와의 충돌은 a.txt, b.txt에서"), std::string::npos) << ko;
  EXPECT_TRUE(ko.ends_with("id에는 1을 넣으세요.")) << ko;
}

// Both sides add a different line at the same place in both files, so taking in the base's latest
// really clashes and has to be settled before grading.
TEST_F(SendBack, RegradeAfterClashPassesWithSettledFiles) {
  on_mission("app.txt", "one\ntwo\nthree\nmine\n");
  on_mission("code.c", "int a = 1;\nint b = 2;\nint c = 3;\nint mine;\n");
  repo.write("app.txt", "one\ntwo\nthree\ntheirs\n");
  repo.write("code.c", "int a = 1;\nint b = 2;\nint c = 3;\nint theirs;\n");
  repo.commit_all("main moved");
  edit([](hub::Mission& m) { m.conflict = true; });
  // Rereads the mission by id, so the graded copy includes what the clash handling saved before it
  // asked for a grading.
  grade = [](const mission::Hub& h, std::int64_t id) -> std::expected<GradedMission, std::string> {
    return GradedMission{*hub::read_mission_file(h.hub_folder, id), true};
  };
  auto before = git::testing::log_text();
  EXPECT_TRUE(regrade_after_clash(hub, 1, services()));
  EXPECT_FALSE(stored().conflict);
  EXPECT_NE(log_since(before).find("1 passed its checks on its base's latest (settled app.txt, code.c): merged again"),
            std::string::npos);
}

// No turn is there to receive the words, so they are stored under "undelivered", and the round
// still counts as sent back.
TEST_F(SendBack, RegradeAfterClashThatFailsKeepsTheWordsForTheWatchdog) {
  grade = [](const mission::Hub& h, std::int64_t id) -> std::expected<GradedMission, std::string> {
    return GradedMission{*hub::read_mission_file(h.hub_folder, id), false};
  };
  auto before = git::testing::log_text();
  EXPECT_FALSE(regrade_after_clash(hub, 1, services()));
  auto m = stored();
  ASSERT_TRUE(m.extra.contains("undelivered"));
  EXPECT_TRUE(m.extra.find("undelivered")
                  ->at("words")
                  .get<std::string>()
                  .starts_with(mission_display_key(hub.hub_folder, 1) + " failed its grading."));
  EXPECT_EQ(m.sent_back, 1);
  EXPECT_NE(log_since(before).find("1 failed its checks on its base's latest after its clash: back to its agent"),
            std::string::npos);
}

// A missing run and a passing run both return nothing and leave the counter unset. Only the
// failing run produces words, ending in its trimmed output, and counts one round.
TEST_F(SendBack, HandMergedMissionWhoseMergedCheckFailedGetsWords) {
  EXPECT_FALSE(recheck_hand_merged(hub, 1, std::nullopt, services()));
  EXPECT_FALSE(recheck_hand_merged(hub, 1, mission::MergedTreeRun{true, 1, "", std::nullopt}, services()));
  EXPECT_EQ(stored().sent_back, std::nullopt);
  auto words = recheck_hand_merged(hub, 1, mission::MergedTreeRun{false, 1, "  broken build\n", std::nullopt}, services());
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->starts_with(
      fmt::format("After merging {} into 'main', the merged-tree check", mission_display_key(hub.hub_folder, 1))))
      << *words;
  EXPECT_TRUE(words->ends_with("with 1 as id.\nbroken build"));
  EXPECT_EQ(stored().sent_back, 1);
}

}  // namespace
}  // namespace bm::merge
