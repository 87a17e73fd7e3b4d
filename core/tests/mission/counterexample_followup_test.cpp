/*
 * Runs the follow-up of a failed counterexample test against a project hub on disk.
 * file_counterexample either suggests one fix ticket, appends the case to the file of the
 * lineage's root mission, or ignores output without evidence. define_fix_criteria then gives the
 * fix mission its criteria, built from the mission it follows. Missions are saved before they are
 * used, since labels, lineage and the ticket already given are looked up in the hub. Log
 * expectations need the LogSince object to exist before the call they cover.
 */
#include "mission/adversary/counterexample_followup.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "../hub/record_test_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/adversary/counterexample.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_bytes;

// Names a failing test and a mismatch, which is enough to be filed as a defect. Its line breaks
// also show that the output is carried over whole.
constexpr std::string_view kFailure = "test_dates failed\n$ pytest t.py\nexpected 3, got 4";

class CounterexampleFollowUps : public testing::ProjectHubTest {
 protected:
  // The change runs before the save, so what it sets reaches the disk. The default goal starts
  // with a blank line and has padding, so a ticket quoting "Parse ISO dates" shows that the first
  // line with text was taken and trimmed. A failed save is reported and the unsaved mission
  // returned, so no error is dereferenced.
  hub::Mission save(std::int64_t id, const std::function<void(hub::Mission&)>& change = {}) {
    hub::Mission m = testing::plain_mission(id, "running");
    m.goal = "\n  Parse ISO dates  \nand more";
    if (change) change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : m;
  }
  // Dereferences without a check, so the mission must have been saved first.
  hub::Mission stored(std::int64_t id) const { return *hub::read_mission_file(hub.hub_folder, id); }
  std::size_t issue_count() const { return hub::read_issues(hub.hub_folder).size(); }
  // Saved missions get issue cards of their own, so labels carry the ticket prefix.
  std::string label(std::int64_t id) const { return *hub::issue_ticket_key(hub.hub_folder, id); }
};

// Follows one root mission through two failures: the first becomes a ticket, the second a recorded
// case, and only one issue is added in total.
TEST_F(CounterexampleFollowUps, TheRootGetsOneSuggestedTicketThenRecordsCases) {
  hub::Mission root = save(7);
  const std::string l = label(7);
  // Counted after the save, because saving the mission adds a card of its own.
  const std::size_t issues = issue_count();
  bm::testing::LogSince log;
  auto first = file_counterexample(hub.hub_folder, root, "codex", kFailure, "abcdef1234567890");
  ASSERT_TRUE(std::holds_alternative<CounterexampleSuggested>(first));
  const std::int64_t ticket = std::get<CounterexampleSuggested>(first).ticket;
  auto issue = hub::read_hub_issue(hub.hub_folder, ticket);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->title, "Fix the counterexample that broke " + l);
  EXPECT_EQ(issue->status, "todo");
  EXPECT_EQ(issue->labels, std::vector<std::string>{"Suggested"});
  EXPECT_EQ(issue->extra.find("origin")->get<std::string>(), "adversary");
  EXPECT_EQ(*issue->extra.find("followUpOf"), Json(7));
  // The commit is shortened to its first eight characters, here and in the ticket's body.
  EXPECT_EQ(issue->extra.find("counterexampleCommit")->get<std::string>(), "abcdef12");
  const fs::path cases = hub.hub_folder / "counterexamples" / "mission-7.md";
  EXPECT_EQ(issue->body,
            fmt::format("Fix the defect a counterexample test by codex found in {0} (mission 7) after it merged as "
                        "abcdef12.\n\nGoal of {0}: Parse ISO dates\n\nAdd a test that reproduces the failure below, fix "
                        "the code so it passes, and keep {0}'s own checks passing.\n\nThis is the lineage's one fix "
                        "ticket: counterexamples that fail later are added to {1} instead of making new tickets. Read it "
                        "before you finish, if it exists, and fix those cases too.\n\nCounterexample output:\n{2}",
                        l, cases.string(), kFailure));
  // The ticket number is kept on the root mission. That mark is how a later failure learns that
  // the lineage already has its one ticket.
  EXPECT_EQ(*stored(7).extra.find("counterexampleIssue"), Json(ticket));
  EXPECT_TRUE(log.has(fmt::format("#{} counterexample suggested in to do for mission 7 ({}) by codex; not "
                                  "auto-started",
                                  ticket, l)));
  EXPECT_TRUE(is_automatic_suggestion(*issue));
  // The ticket's body names the cases file, but the file is made only when a later case is
  // recorded.
  EXPECT_FALSE(fs::exists(cases));

  // Passes the copy read back from disk, since the `root` in memory was made before the ticket and
  // lacks its number.
  auto second = file_counterexample(hub.hub_folder, stored(7), "grok", "  other_test failed  ", "");
  ASSERT_EQ(second, CounterexampleFollowUp(CounterexampleRecorded{cases}));
  // With no commit the header keeps its shape and leaves the place after "at" empty. The output is
  // trimmed before it goes into the fenced block.
  EXPECT_EQ(read_bytes(cases), "## " + l + " (mission 7) at , by grok\n\n```\nother_test failed\n```\n\n");
  EXPECT_TRUE(log.has(fmt::format("7 counterexample by grok recorded, not turned into a mission: mission 7 already had "
                                  "its counterexample follow-up #{}; failing case added to {}",
                                  ticket, cases.string())));
  EXPECT_EQ(issue_count(), issues + 1);
}

// Mission 5 follows 4, which follows 3, so the root is found by walking more than one step. A fix
// mission never gets a ticket, even though root 3 has none yet; this keeps fixes of fixes from
// multiplying.
TEST_F(CounterexampleFollowUps, AFixMissionRecordsInItsRootsFileAndNotesTheFiles) {
  save(3);
  save(4, [](hub::Mission& m) { m.extra.set("followUpOf", 3); });
  hub::Mission fix_of_fix = save(5, [](hub::Mission& m) { m.extra.set("followUpOf", 4); });
  const std::size_t issues = issue_count();
  bm::testing::LogSince log;
  auto outcome = file_counterexample(hub.hub_folder, fix_of_fix, "claude", kFailure, "0123456789");
  // The file belongs to root 3, while the header inside it names mission 5, the one that failed.
  const fs::path cases = lineage_counterexamples_path(hub.hub_folder, 3);
  ASSERT_EQ(outcome, CounterexampleFollowUp(CounterexampleRecorded{cases}));
  EXPECT_TRUE(read_bytes(cases).starts_with("## " + label(5) + " (mission 5) at 01234567, by claude\n\n```\ntest_dates failed"));
  EXPECT_TRUE(log.has("it is a fix in the lineage of mission 3"));
  EXPECT_EQ(issue_count(), issues);

  // Names are trimmed and blanks dropped. The second call adds only src/c.rs, because src/b.rs is
  // already listed, hence "3 files (1 new)" in the log.
  note_counterexample_files(hub.hub_folder, 3, {"src/a.rs", " src/b.rs ", ""});
  note_counterexample_files(hub.hub_folder, 3, {"src/b.rs", "src/c.rs"});
  EXPECT_EQ(read_bytes(lineage_files_path(hub.hub_folder, 3)), "src/a.rs\nsrc/b.rs\nsrc/c.rs\n");
  EXPECT_TRUE(log.has("mission 3 recorded counterexamples concern 3 files (1 new): src/a.rs, src/b.rs, src/c.rs"));
  EXPECT_EQ(counterexample_mission_label(hub.hub_folder, 3),
            fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), *hub::find_issue_number(hub.hub_folder, 3)));
  // A mission without an issue card has no ticket label, so it falls back to its plain number.
  EXPECT_EQ(counterexample_mission_label(hub.hub_folder, 404), "mission 404");
}

// The limit counts suggestions across the whole hub: these ten follow mission 99, yet they stop a
// ticket for mission 8. The failure is not lost, since it is recorded as a case instead.
TEST_F(CounterexampleFollowUps, TenWaitingSuggestionsTurnATicketIntoARecordedCase) {
  for (int i = 0; i < 10; ++i) {
    hub::Issue s = *hub::create_issue(hub.hub_folder, fmt::format("s{}", i), "", "");
    s.labels = std::vector<std::string>{"Suggested"};
    // Together with the label and the to-do status, this link makes the issue count as an
    // automatic suggestion; without it the ten would not fill the limit.
    s.extra.set("followUpOf", 99);
    ASSERT_TRUE(hub::write_issue(hub.hub_folder, s));
  }
  hub::Mission root = save(8);
  const std::size_t issues = issue_count();
  bm::testing::LogSince log;
  auto outcome = file_counterexample(hub.hub_folder, root, "codex", kFailure, "feedface");
  EXPECT_TRUE(std::holds_alternative<CounterexampleRecorded>(outcome));
  EXPECT_TRUE(log.has("10 suggestions already wait in to do (at most 10)")) << log.text();
  EXPECT_EQ(issue_count(), issues);
}

// Output that reports no defect leaves no trace: no folder, no ticket and no mark on the mission,
// so a later real failure can still get the ticket.
TEST_F(CounterexampleFollowUps, AFailureWithoutEvidenceIsIgnoredAndWritesNothing) {
  hub::Mission root = save(9);
  const std::size_t issues = issue_count();
  auto outcome = file_counterexample(hub.hub_folder, root, "codex", "I found no bugs, all tests passed", "feedface");
  EXPECT_EQ(outcome, CounterexampleFollowUp(CounterexampleIgnored{"counterexample output reports no defect"}));
  EXPECT_FALSE(fs::exists(hub.hub_folder / "counterexamples"));
  EXPECT_EQ(issue_count(), issues);
  EXPECT_FALSE(stored(9).extra.contains("counterexampleIssue"));

  bm::testing::LogSince log;
  // With only blank names nothing is left to note, so the log says so and no empty list file is
  // made.
  note_counterexample_files(hub.hub_folder, 9, {" ", ""});
  EXPECT_TRUE(log.has("mission 9 recorded counterexample has no changed files to match later missions against"));
  EXPECT_FALSE(fs::exists(lineage_files_path(hub.hub_folder, 9)));
}

// A goal of white space has no first line to quote. The ticket is still made, and its goal line
// stays with nothing after the colon.
TEST_F(CounterexampleFollowUps, AnEmptyGoalLeavesTheGoalLineEmpty) {
  hub::Mission root = save(10, [](hub::Mission& m) { m.goal = "  \n "; });
  auto outcome = file_counterexample(hub.hub_folder, root, "codex", kFailure, "feedface");
  ASSERT_TRUE(std::holds_alternative<CounterexampleSuggested>(outcome));
  auto issue = hub::read_hub_issue(hub.hub_folder, std::get<CounterexampleSuggested>(outcome).ticket);
  EXPECT_NE(issue->body.find("\n\nGoal of " + label(10) + ": \n\n"), std::string::npos);
}

// The result is one reproduction criterion followed by the followed mission's criteria that have a
// check. "reads well" has none and is dropped, so three followed criteria become 1 + 2 = 3. Kept
// checks are trimmed and keep their quiet mark.
TEST_F(CounterexampleFollowUps, AFixMissionTakesAReproductionAndTheCheckedCriteria) {
  hub::Mission followed = save(11, [](hub::Mission& m) {
    m.criteria = {testing::criterion(1, "builds"), testing::criterion(2, "reads well"), testing::criterion(3, "tests")};
    m.criteria[0].check = " make ";
    m.criteria[0].extra.set("quiet", true);
    m.criteria[2].check = "make test";
    m.criteria[2].passed = true;
  });
  // The fix mission has to be on disk, because the criteria are written into its file; the last
  // line shows that an unknown number is an error.
  save(12);
  bm::testing::LogSince log;
  auto defined = define_fix_criteria(hub.hub_folder, followed, 12, "abcdef1234");
  ASSERT_TRUE(defined) << defined.error();
  ASSERT_EQ(defined->criteria.size(), 3u);
  EXPECT_EQ(defined->criteria[0].text, "A test that reproduces the counterexample is added and passes.");
  // Lists the files changed since the broken commit and passes when a path contains "test" or
  // "spec" in either case. The pipeline ends with grep's status, so no matching file means a
  // failed check.
  EXPECT_EQ(defined->criteria[0].check, "git diff --name-only abcdef12 HEAD -- | grep -Eiq 'test|spec'");
  EXPECT_EQ(defined->criteria[1].text, label(11) + " still holds: builds");
  EXPECT_EQ(defined->criteria[1].check, "make");
  EXPECT_TRUE(defined->criteria[1].extra.contains("quiet"));
  EXPECT_EQ(defined->criteria[2].text, label(11) + " still holds: tests");
  // The third criterion had passed in the followed mission. The verdict is cleared, as the fix
  // must prove it again.
  EXPECT_FALSE(defined->criteria[2].passed);
  EXPECT_FALSE(defined->criteria[2].extra.contains("quiet"));
  // What is returned is also what was stored, so a caller can go on without reading the file
  // again.
  EXPECT_EQ(stored(12).criteria, defined->criteria);
  EXPECT_TRUE(log.has("12 follow-up of 11 defined with 3 criteria (2 kept from " + label(11) + ", 1 quiet)")) << log.text();
  EXPECT_FALSE(define_fix_criteria(hub.hub_folder, followed, 404, "abc"));
}

// A follow-up's criteria are recorded as any definition is: its checks vetted and rated,
// the repository's merge check added, and a planned mission moved into work.
TEST_F(CounterexampleFollowUps, AFollowUpsChecksAreVettedAndRatedLikeAnyDefinition) {
  bm::testing::TempDir tree{"fix-tree"};
  bm::testing::write_file(tree / ".brindlemor/merge-check.sh", "exit 0\n");
  hub::Mission followed = save(21, [](hub::Mission& m) {
    m.criteria = {testing::criterion(1, "works"), testing::criterion(2, "says so")};
    m.criteria[0].check = "true";
    m.criteria[1].check = "make | grep 'all good now'";
  });
  // The mission's directory points at the tree holding the merge check; that is how the script is
  // found and added.
  save(22, [&](hub::Mission& m) {
    m.status = "planning";
    m.directory = tree.path().string();
  });
  bm::testing::LogSince log;
  auto defined = define_fix_criteria(hub.hub_folder, followed, 22, "abcdef12");
  ASSERT_TRUE(defined) << defined.error();
  hub::Mission m = stored(22);
  EXPECT_EQ(m.status, "running");
  // One reproduction, two kept and one merge check make four. The log below counts only the two
  // taken from mission 21 as kept.
  ASSERT_EQ(m.criteria.size(), 4u);
  EXPECT_EQ(m.criteria[2].text, label(21) + " still holds: says so");
  // A check that greps for a phrase in the output is kept but marked weak. Being rated weak does
  // not refuse it, unlike a tool that cannot run.
  const Json* trust = m.criteria[2].extra.find("trust");
  EXPECT_TRUE(trust && trust->contains("weak")) << (trust ? trust->dump() : "no trust");
  EXPECT_FALSE(m.criteria[1].extra.contains("trust"));
  EXPECT_EQ(m.criteria[3].id, 4);
  EXPECT_EQ(m.criteria[3].check, "sh .brindlemor/merge-check.sh");
  EXPECT_EQ(defined->criteria, m.criteria);
  EXPECT_TRUE(log.has("22 follow-up of 21 defined with 4 criteria (2 kept from " + label(21) + ", 0 quiet)"))
      << log.text();

  // A kept check that can never pass here refuses the follow-up's criteria; nothing is written.
  hub::Mission broken = save(23, [](hub::Mission& m) {
    m.criteria = {testing::criterion(1, "works"), testing::criterion(2, "lints")};
    m.criteria[0].check = "true";
    m.criteria[1].check = "no-such-tool-bm --check";
  });
  save(24, [](hub::Mission& m) { m.status = "planning"; });
  // The bytes are compared afterwards, so a refusal may not even move the mission out of planning.
  const std::string before = read_bytes(hub::mission_file_path(hub.hub_folder, 24));
  auto refused = define_fix_criteria(hub.hub_folder, broken, 24, "abcdef12");
  ASSERT_FALSE(refused);
  // The number is the place in the new list: the reproduction is 1 and "works" is 2, so the second
  // criterion of mission 23 is reported as #3.
  EXPECT_EQ(refused.error(),
            "Criterion #3: `no-such-tool-bm` is not installed or not on the PATH, so this check can never pass");
  EXPECT_EQ(read_bytes(hub::mission_file_path(hub.hub_folder, 24)), before);
}

// The commit comes from an issue file and lands in a shell check: nothing but the hex
// digits of its name may reach that text.
TEST_F(CounterexampleFollowUps, OnlyTheCommitsHexNameReachesTheShellCheck) {
  hub::Mission followed = save(13);
  save(14);
  const std::string expected = "git diff --name-only abcdef12 HEAD -- | grep -Eiq 'test|spec'";
  // White space around the name is trimmed before it is cut to eight digits, so all four forms
  // give the same check. Both the builder and the storing function are tried.
  for (std::string_view padded : {"abcdef1234", "  abcdef1234\n", "\nabcdef1234", "\t\n abcdef12"}) {
    auto defined = define_fix_criteria(hub.hub_folder, followed, 14, padded);
    ASSERT_TRUE(defined) << defined.error();
    EXPECT_EQ(defined->criteria.at(0).check, expected) << padded;
    auto criteria = fix_criteria(followed, "M-13", padded);
    ASSERT_TRUE(criteria) << criteria.error();
    EXPECT_EQ(criteria->at(0).check, expected) << padded;
  }
  // The whole text is judged, not just its start: "ab;rm -rf" begins with hex digits and is
  // refused all the same. A line break inside is not trimmed away, an empty or blank name is
  // refused, and "abcdefg1" fails on its single "g".
  for (std::string_view hostile : {"$(touch x)", "ab;rm -rf", "ab`id`", "abc\nrm x", "ab|sh", "", "  ", "abcdefg1"}) {
    EXPECT_FALSE(fix_criteria(followed, "M-13", hostile)) << hostile;
    EXPECT_FALSE(define_fix_criteria(hub.hub_folder, followed, 14, hostile)) << hostile;
  }
  // The refused calls left the criteria of the last accepted one in place.
  EXPECT_EQ(stored(14).criteria.at(0).check, expected);
}

// Starts from an issue that qualifies and changes one thing at a time, so each refusal has a
// single cause.
TEST(AutomaticSuggestion, NeedsAPendingSuggestionMadeByTheSystem) {
  auto issue = [](const std::function<void(hub::Issue&)>& change) {
    hub::Issue i;
    i.status = "todo";
    i.labels = std::vector<std::string>{"Suggested"};
    i.extra.set("followUpOf", 3);
    change(i);
    return i;
  };
  EXPECT_TRUE(is_automatic_suggestion(issue([](hub::Issue&) {})));
  // The Korean label counts the same as the English one, so hubs holding either are read alike.
  EXPECT_TRUE(is_automatic_suggestion(issue([](hub::Issue& i) { i.labels = std::vector<std::string>{"추천"}; })));
  // A `follows` link is enough without the label, whereas `followUpOf` alone is not, as the first
  // refusal below shows.
  EXPECT_TRUE(is_automatic_suggestion(issue([](hub::Issue& i) {
    i.labels.reset();
    i.extra.set("follows", 2);
  })));
  EXPECT_FALSE(is_automatic_suggestion(issue([](hub::Issue& i) { i.labels.reset(); })));
  // Work begun, a linked mission, a `github` entry or a missing follow-up link each rule the issue
  // out, even when the label is there.
  EXPECT_FALSE(is_automatic_suggestion(issue([](hub::Issue& i) { i.status = "doing"; })));
  EXPECT_FALSE(is_automatic_suggestion(issue([](hub::Issue& i) { i.mission = 4; })));
  EXPECT_FALSE(is_automatic_suggestion(issue([](hub::Issue& i) { i.extra.set("github", 1); })));
  EXPECT_FALSE(is_automatic_suggestion(issue([](hub::Issue& i) { i.extra = {}; })));
}

}  // namespace
}  // namespace bm::mission
