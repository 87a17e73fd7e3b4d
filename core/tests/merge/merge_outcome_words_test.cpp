/*
 * Puts a table of merge outcomes through merge_outcome_words against one stored mission and checks
 * the returned words together with the record on disk. Outcomes that ask nothing of the agent give
 * no words and leave the file byte for byte as it was. A clash or a failed merged-tree check gives
 * words, counts a send-back and leaves the mission unfinished.
 */
#include "merge/merge_outcome_words.h"

#include <gtest/gtest.h>

#include "hub/mission_files.h"
#include "merge/mission_worktree_fixture.h"

namespace bm::merge {
namespace {

using namespace testing;

class MergeOutcomeWords : public MissionWorktreeTest {
 public:
  std::string mission_file() { return git::testing::read_file(hub::mission_file_path(hub.hub_folder, 1)); }
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
};

TEST_F(MergeOutcomeWords, OnlyWhatTheAgentMustSettleGivesWordsAndMarks) {
  const std::string label = mission_display_key(hub.hub_folder, 1);
  struct Case {
    const char* name;
    mission::MergeOutcome outcome;
    std::string words;  // empty: none, and the record is left alone
  } cases[] = {
      {"merged", mission::Merged{"abc"}, ""},
      {"checks running", mission::ChecksRunning{{1}}, ""},
      {"refused", mission::NotMerged{"The mission has no branch of its own."}, ""},
      {"clash", mission::Clashes{{"app.txt", "code.c"}},
       label + " clashes with the latest of 'main' in app.txt, code.c. Run git merge main in this folder, settle the "
               "conflicts, test, and call mission_finish again with 1 as id."},
      {"merged-tree check", mission::MergedCheckFailed{"broken build\n"},
       merged_check_failure_words(label, "main", 1, "broken build\n")},
  };
  // Counts only the cases with words. The record is not reset between cases, so sent_back is 1
  // after the clash and 2 after the merged-tree check.
  std::int64_t rounds = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = mission_file();
    auto words = merge_outcome_words(hub, 1, c.outcome, refusing_services());
    if (c.words.empty()) {
      EXPECT_FALSE(words);
      EXPECT_EQ(mission_file(), before);
      continue;
    }
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, c.words);
    auto m = stored();
    EXPECT_EQ(m.sent_back, ++rounds);
    // An unset finished counts as not finished, the same as false.
    EXPECT_FALSE(m.finished.value_or(false));
  }
}

}  // namespace
}  // namespace bm::merge
