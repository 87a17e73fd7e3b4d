/*
 * Covers the choice between trying a refused merge again and giving the mission back to its agent,
 * and the words the agent then gets. The first two tests call the matching and wording functions
 * on plain values, while the rest run against a mission saved in a hub folder with a real
 * worktree. Try counts and the last refusal are kept in the stored mission's extra fields, so the
 * tests reread the mission between calls to hand each call what the one before it saved.
 */
#include "merge/refused_merge.h"

#include <gtest/gtest.h>

#include "hub/mission_files.h"
#include "merge/mission_worktree_fixture.h"

namespace bm::merge {
namespace {

using namespace testing;

// A protected branch is final even with no tries, and the rows with 9 tries stay retryable because
// their text is matched before the count is looked at. Text that matches none of these falls to
// the count: "MERGE_HEAD exists" is retried at 5 tries and final at 6.
TEST(RefusalFinal, FirstMatchWins) {
  struct Case {
    const char* refusal;
    std::int64_t tries;
    bool final;
  } cases[] = {
      {"", 9, false},
      {"Could not commit mission work: x", 9, false},
      {"Could not refresh mission base: x", 9, false},
      {"changes inside a submodule", 9, false},
      {"Uncommitted work in /r changes the same lines as it in a. Commit those changes and merge again.", 9, false},
      {"Uncommitted work in /r is in the way", 9, false},
      {"branch 'main' is protected: no", 0, true},
      {"MERGE_HEAD exists", 5, false},
      {"MERGE_HEAD exists", 6, true},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_is_final(c.refusal, c.tries), c.final) << c.refusal << " " << c.tries;
}

// The sentence comes first and the hook's own output follows on a new line with its outer blanks
// removed, so "\n  lint: bad\n" ends the words as "\nlint: bad".
TEST(RefusalWords, HookOutputOnItsOwnLine) {
  hub::Mission m;
  m.id = 4;
  EXPECT_EQ(commit_refusal_words("AB-4", m, "Could not commit mission work: a commit hook refused it:\n  lint: bad\n"),
            "AB-4's remaining work could not be committed: this repository's commit hook refused it, and the same "
            "content fails the same way again. Fix what it found below in this folder, commit, test and call "
            "mission_finish again with 4 as id.\nlint: bad");
  EXPECT_TRUE(
      commit_refusal_words("AB-4", m, "x inside a submodule")
          .starts_with("AB-4 was refused at its merge again and again because of this folder: x inside a submodule."));
  EXPECT_TRUE(base_hook_refusal_words("AB-4", m, "A commit hook in the base folder refused the work left there:\n out ")
                  .ends_with("with 4 as id.\nout"));
  // The text begins in the middle of a quoted name, so the protected case is recognised from part
  // of the message. It gives the "cannot merge" opening, while other text counts the refusals.
  EXPECT_TRUE(git_state_refusal_words("AB-4", m, "main' is protected: no", 0).starts_with("AB-4 cannot merge"));
  EXPECT_TRUE(git_state_refusal_words("AB-4", m, "stale", 6).starts_with("AB-4 was refused at its merge 6 times"));
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_TRUE(git_state_refusal_words("AB-4", m, "stale", 6).ends_with("id에는 4를 넣으세요."));
}

class RefusedMerge : public MissionWorktreeTest {
 public:
  // Read by the service at call time, so a test can fill it after the fixture is built.
  std::vector<std::string> submodule_changes;
  // Filled by position: the partial abort refuses, grading is left empty, and the submodule lookup
  // answers from the list above.
  LadderServices services{[](const mission::Hub&, std::int64_t, std::string_view, std::string_view) {
                            return std::expected<hub::Mission, std::string>(std::unexpected("no"));
                          },
                          {},
                          [this](const fs::path&) { return submodule_changes; },
                          {}};
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // Saves the count first, so that the mission handed to the call and the one on disk agree.
  hub::Mission with_tries(std::int64_t tries) {
    auto m = stored();
    m.extra.set("blockedTries", tries);
    return *hub::save_mission(hub.hub_folder, std::move(m));
  }
};

// A first refusal returns nothing and logs try 1, leaving the mission in line. With 3 tries
// already stored, a hook refusal goes back to the agent.
TEST_F(RefusedMerge, RetriesThenSendsBack) {
  auto before = git::testing::log_text();
  EXPECT_FALSE(retry_refused_merge(hub, stored(), worktree, "Could not commit mission work: x", services));
  EXPECT_NE(log_since(before).find("1 retries its merge by itself (try 1) after it was refused"), std::string::npos);

  auto outcome = retry_refused_merge(hub, with_tries(3), worktree,
                                     "Could not commit mission work: a commit hook refused it:\nno", services);
  ASSERT_TRUE(outcome && std::holds_alternative<SentBack>(*outcome));
  EXPECT_TRUE(std::get<SentBack>(*outcome).words.ends_with("as id.\nno"));
  // The count is dropped on the way back, so the next finished round starts from zero.
  EXPECT_FALSE(stored().extra.contains("blockedTries"));
}

TEST_F(RefusedMerge, ProtectedTargetGoesBackAtOnceAndSubmoduleChangesToo) {
  auto before = git::testing::log_text();
  auto outcome = retry_refused_merge(hub, stored(), worktree, "branch 'main' is protected: push refused", services);
  ASSERT_TRUE(outcome && std::holds_alternative<SentBack>(*outcome));
  EXPECT_NE(std::get<SentBack>(*outcome).words.find("cannot merge: its target is a protected branch"),
            std::string::npos);
  EXPECT_NE(log_since(before).find("merge refused 0 time(s) for git state, not retried again"), std::string::npos);

  // This refusal text stays retryable however often it comes, as the table in FirstMatchWins
  // shows. The reported submodule change alone turns it into a return.
  submodule_changes = {"sub (moved off its commit)"};
  outcome = retry_refused_merge(hub, stored(), worktree, "Uncommitted work in /x is in the way", services);
  ASSERT_TRUE(outcome && std::holds_alternative<SentBack>(*outcome));
  EXPECT_NE(std::get<SentBack>(*outcome).words.find(
                "changes inside a submodule are not committed there: sub (moved off its commit)"),
            std::string::npos);
}

// Each call takes a fresh stored(), which carries the try count and last refusal forward. Passing
// one old copy again would lose both.
TEST_F(RefusedMerge, FailedGradingsRetryWithGrowingPausesOrGoBack) {
  auto before = git::testing::log_text();
  // The five texts differ from one another, so no failure counts as a repeat while the pauses are
  // measured.
  std::vector<std::string> failures = {"Could not refresh mission base: a", "Could not refresh mission base: b",
                                       "Could not refresh mission base: c", "other", "other Killed"};
  for (const auto& failure : failures)
    EXPECT_TRUE(std::holds_alternative<Left>(handle_failed_grading(hub, stored(), failure, services)));
  auto log = log_since(before);
  // The pause is 20s at try 1 and 80s at try 3, which fits doubling, but try 5 waits 180s where
  // doubling would reach 320s.
  EXPECT_NE(log.find("retried by itself in 20s (try 1)"), std::string::npos) << log;
  EXPECT_NE(log.find("retried by itself in 1m20s (try 3)"), std::string::npos) << log;
  EXPECT_NE(log.find("retried by itself in 3m00s (try 5)"), std::string::npos);
  // The same transient failure again is still retried.
  EXPECT_TRUE(std::holds_alternative<Left>(handle_failed_grading(hub, stored(), "other Killed", services)));
  // A repeated hard refresh failure goes back to the agent.
  handle_failed_grading(hub, stored(), "Could not refresh mission base: d", services);
  // The call before this one only stores the refusal; the same text a second time is what sends
  // the mission back.
  auto sent = handle_failed_grading(hub, stored(), "Could not refresh mission base: d", services);
  ASSERT_TRUE(std::holds_alternative<SentBack>(sent));
  EXPECT_FALSE(stored().extra.contains("lastRefusal"));
  // A hook refusal goes back at once.
  sent = handle_failed_grading(hub, stored(), "Could not commit mission work: a commit hook refused it:\nx", services);
  EXPECT_TRUE(std::holds_alternative<SentBack>(sent));
}

}  // namespace
}  // namespace bm::merge
