/*
 * Checks two things done after a mission lands: counting its impact in the reporting settings, and
 * keeping the board's suggestions up to date. The impact tests give consent, record missions and
 * read the day's counters back from disk. The suggestion tests write issues straight into a
 * temporary hub, pass a merged mission to suggest_follow_up, and then look at the returned issue,
 * the stored issues and the log. That one call can create, update, withdraw or close suggestions,
 * so several tests ignore its result and look only at the board.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "hub/hub_issue.h"
#include "hub/issue_record.h"
#include "hub/issue_store.h"
#include "mission/after_merge/impact_counters.h"
#include "mission/board/suggestions_board.h"
#include "mission_test_support.h"
#include "reliability/reporting.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using namespace testing;

// ---- impact counters ----

class ImpactTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"impact-data"};
  std::string today = reliability::reporting_day_today();

  // The defaults are a valid consent: an id of 32 hexadecimal digits and an acceptance above zero.
  // The last impact test breaks one of these at a time.
  void consent(std::string install = std::string(32, 'a'), std::int64_t accepted = 5) {
    testing::write_reporting_consent(data.path(), std::move(install), accepted);
  }
  // Reads the file anew on each call. A day without an entry gives an empty map, so a test can
  // compare it directly with the counters it expects.
  std::map<std::string, std::uint32_t> counts() {
    return reliability::read_reporting_settings(data.path()).days[today];
  }
};

// Three checks graded automatically give 9 saved review minutes. The second mission was not graded
// automatically: its checks and review minutes are not counted, so the passed checks stay at 3,
// while missions go to 2 and agent minutes to 45 + 45 = 90.
TEST_F(ImpactTest, AutoGradedMissionsCountTheirChecksAndSavedReview) {
  consent();
  EXPECT_TRUE(record_mission_impact(data.path(), 3, true, 45));
  EXPECT_EQ(counts(), (std::map<std::string, std::uint32_t>{{"impact.agent_min", 45},
                                                             {"impact.check.passed", 3},
                                                             {"impact.mission.done", 1},
                                                             {"impact.review_saved_min", 9}}));
  EXPECT_NE(log_text().find("recorded mission impact: checks=3 auto_graded=true review_saved_min=9 agent_min=45"),
            std::string::npos);
  EXPECT_TRUE(record_mission_impact(data.path(), 3, false, 45));
  EXPECT_NE(log_text().find("recorded mission impact: checks=3 auto_graded=false review_saved_min=0 agent_min=45"),
            std::string::npos);
  EXPECT_EQ(counts()["impact.check.passed"], 3u);
  EXPECT_EQ(counts()["impact.mission.done"], 2u);
  EXPECT_EQ(counts()["impact.agent_min"], 90u);
}

TEST_F(ImpactTest, ZeroMinutesCreateNoCounterAndCountsCapAt100000) {
  consent();
  EXPECT_TRUE(record_mission_impact(data.path(), 0, true, 0));
  // The whole map is compared, so a counter stored with the value 0 would fail here.
  EXPECT_EQ(counts(), (std::map<std::string, std::uint32_t>{{"impact.mission.done", 1}}));

  auto record = reliability::read_reporting_settings(data.path());
  // One below the cap: adding 5 would give 100,004, which is held at 100,000.
  record.days[today]["impact.agent_min"] = 99'999;
  ASSERT_TRUE(reliability::write_reporting_settings(data.path(), record));
  EXPECT_TRUE(record_mission_impact(data.path(), 0, false, 5));
  EXPECT_EQ(counts()["impact.agent_min"], 100'000u);
  EXPECT_TRUE(record_mission_impact(data.path(), 0, false, 5000));  // cut to 720 first
  EXPECT_EQ(counts()["impact.agent_min"], 100'000u);
}

TEST_F(ImpactTest, SevenEarlierDaysLoseTheOldestOnlyWhenTodayIsNew) {
  consent();
  auto record = reliability::read_reporting_settings(data.path());
  // Seven stored days are the most that is kept. Recording today makes eight, so 2000-01-01 goes
  // and seven remain. The second mission finds today already there, so nothing is dropped and
  // 2000-01-02 is still present.
  for (int d = 1; d <= 7; ++d) record.days[fmt::format("2000-01-0{}", d)]["impact.mission.done"] = 1;
  ASSERT_TRUE(reliability::write_reporting_settings(data.path(), record));
  EXPECT_TRUE(record_mission_impact(data.path(), 0, false, 1));
  auto days = reliability::read_reporting_settings(data.path()).days;
  EXPECT_EQ(days.size(), 7u);
  EXPECT_FALSE(days.contains("2000-01-01"));
  EXPECT_TRUE(days.contains(today));
  EXPECT_TRUE(record_mission_impact(data.path(), 0, false, 1));
  EXPECT_EQ(reliability::read_reporting_settings(data.path()).days.size(), 7u);
  EXPECT_TRUE(reliability::read_reporting_settings(data.path()).days.contains("2000-01-02"));
}

// Each case breaks a single condition: no settings file, an acceptance of 0, an id one digit
// short, and an id of the right length with a letter that is not hexadecimal. A refusal returns
// false and also leaves no day behind.
TEST_F(ImpactTest, NothingIsRecordedWithoutConsent) {
  struct {
    const char* name;
    std::string install;
    std::int64_t accepted;
    bool write;
  } cases[] = {{"no file", "", 0, false},
               {"never accepted", std::string(32, 'a'), 0, true},
               {"31 digits", std::string(31, 'a'), 5, true},
               {"letter past f", std::string(31, 'a') + "g", 5, true}};
  for (const auto& c : cases) {
    // Takes away the previous case's file, which would otherwise still be there when a case writes
    // none.
    std::filesystem::remove(data / "reporting.json");
    if (c.write) consent(c.install, c.accepted);
    EXPECT_FALSE(record_mission_impact(data.path(), 3, true, 10)) << c.name;
    EXPECT_TRUE(reliability::read_reporting_settings(data.path()).days.empty()) << c.name;
  }
}

// ---- follow-up suggestions ----

class SuggestionsTest : public ::testing::Test {
 protected:
  bm::testing::TempDir hub_dir{"suggest-hub"};
  Hub hub;
  // A fixed clock that is passed to each call, so the ages in days come out exact.
  double now = 800'000'000;

  void SetUp() override {
    hub.hub_folder = hub_dir.path();
    // Gives issue 1 the name ABC-1 in the texts that the suggestions carry.
    write_file(hub_dir / "ticket-prefix", "ABC");
  }
  // Writes an issue file as given (its `updated` kept).
  hub::Issue put(std::int64_t n, std::string title, std::string status = "todo") {
    hub::Issue issue;
    issue.id = n;
    issue.title = std::move(title);
    issue.status = std::move(status);
    // Ten seconds old, and so far from the age at which suggestions are withdrawn. Nothing is on
    // disk until the issue is handed to store, so a test can still change its fields first.
    issue.created = issue.updated = now - 10;
    return issue;
  }
  // Writes the file directly, which keeps the given updated time; the age test depends on that.
  void store(const hub::Issue& issue) {
    ASSERT_TRUE(hub::serialize_issue(hub.hub_folder, issue, hub::active_issue_path(hub.hub_folder, issue.id)));
  }
  // The label alone makes an issue an open suggestion. The provenance key in extra marks it as one
  // that came from somewhere and may be withdrawn; null leaves it out, which stands for a
  // suggestion of the user's own.
  hub::Issue suggestion(std::int64_t n, std::string title, const char* provenance = "fromWorkflow") {
    hub::Issue issue = put(n, std::move(title));
    issue.labels = std::vector<std::string>{"Suggested"};
    if (provenance) issue.extra.set(provenance, 1);
    return issue;
  }
  hub::Issue read(std::int64_t n) { return *hub::read_hub_issue(hub.hub_folder, n); }
  hub::Mission landed(std::int64_t id) {
    hub::Mission m = plain_mission(id, "merged");
    m.title = "Login page";
    return m;
  }
  // The issues whose follows key holds this mission's number, which is how a follow-up is tied to
  // the mission it came from.
  std::vector<hub::Issue> followers(std::int64_t id) {
    std::vector<hub::Issue> out;
    for (const auto& issue : hub::read_issue_records(hub.hub_folder))
      if (const Json* f = issue.extra.find("follows"); f && *f == id) out.push_back(issue);
    return out;
  }
};

TEST_F(SuggestionsTest, TheAgentsRecommendationBecomesTheFollowUp) {
  hub::Issue own = put(1, "Login page", "done");
  // Ties the issue to the mission, so the closing sentence names ABC-1. A mission without an issue
  // is named by its number, as in the next test.
  own.mission = 5;
  store(own);
  hub::Mission m = landed(5);
  // The first line becomes the title, and what follows the blank line becomes the body, with the
  // origin added as a last paragraph.
  m.extra.set("next", "Add a logout button\n\nIt should sit next to the avatar.");
  auto made = suggest_follow_up(hub, m, now);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->title, "Add a logout button");
  EXPECT_EQ(made->body, "It should sit next to the avatar.\n\nSuggested after ABC-1 'Login page'.");
  EXPECT_EQ(made->labels, (std::vector<std::string>{"Suggested"}));
  EXPECT_EQ(*made->extra.find("follows"), 5);
  EXPECT_EQ(read(made->id).status, "todo");
  EXPECT_NE(log_text().find(fmt::format("#{} suggested as the follow-up of mission 5 (from its agent)", made->id)),
            std::string::npos);

  // Landing again finds the follow-up and does nothing.
  EXPECT_FALSE(suggest_follow_up(hub, m, now));
  EXPECT_EQ(followers(5).size(), 1u);
  EXPECT_NE(log_text().find(fmt::format("mission 5 already has its follow-up #{}", made->id)), std::string::npos);
}

TEST_F(SuggestionsTest, LongTitlesAreCutAtEightyCharacters) {
  hub::Mission m = landed(6);
  // One line of 100 characters: 80 are kept and an ellipsis is added after them. With no further
  // text the body is just the sentence about the origin.
  m.extra.set("next", std::string(100, 'n'));
  auto made = suggest_follow_up(hub, m, now);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->title, std::string(80, 'n') + "…");
  EXPECT_EQ(made->body, "Suggested after mission 6 'Login page'.");
}

// Mission 7 has two checks that both passed, so there is nothing left to look at. Mission 8 has no
// checks at all, which does not count as all passing, and it gets the fallback. Its summary goes
// into the body without the spaces around it.
TEST_F(SuggestionsTest, WithoutARecommendationAResultCheckIsSuggestedUnlessAllChecksPassed) {
  hub::Mission checked = landed(7);
  for (int i = 1; i <= 2; ++i) {
    hub::Criterion c = criterion(i, "c");
    c.check = "true";
    c.passed = true;
    checked.criteria.push_back(c);
  }
  EXPECT_FALSE(suggest_follow_up(hub, checked, now));
  EXPECT_NE(log_text().find("no result check suggested for mission 7: it merged with all 2 check(s) passing"),
            std::string::npos);

  hub::Mission bare = landed(8);
  bare.summary = "  New login form  ";
  auto made = suggest_follow_up(hub, bare, now);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->title, "Check the result of 'Login page'");
  EXPECT_EQ(made->body, "What changed: New login form\n\nSuggested after mission 8 'Login page'.");
  EXPECT_NE(log_text().find("suggested as the follow-up of mission 8 (fallback)"), std::string::npos);
}

TEST_F(SuggestionsTest, WithdrawsOnlyTheIntegersItNamesThatAreStillSuggestions) {
  for (std::int64_t n : {7, 8, 10}) store(suggestion(n, fmt::format("s{}", n)));
  store(put(9, "taken", "doing"));
  hub::Mission m = landed(20);
  // Only whole numbers count: "8" is text, and 9.5 is skipped and not rounded to 9. Of the rest, 7
  // and 10 are withdrawn, while 9 is a real integer whose issue is already in doing, so it is left
  // alone and logged.
  m.extra.set("withdraws", Json::parse(R"([7, "8", 9.5, 10, 9])"));
  // One passing check keeps the fallback result check from being suggested, so the board changes
  // only through the withdrawals.
  hub::Criterion c = criterion(1, "c");
  c.check = "true";
  c.passed = true;
  m.criteria.push_back(c);
  suggest_follow_up(hub, m, now);
  EXPECT_EQ(read(7).status, "done");
  EXPECT_EQ(read(7).comments.back().text, "Withdrawn: mission 20 'Login page' already did this.");
  EXPECT_EQ(read(7).comments.back().author, "Brindlemor");
  EXPECT_EQ(read(10).status, "done");
  EXPECT_EQ(read(8).status, "todo");
  EXPECT_EQ(read(9).status, "doing");
  EXPECT_NE(log_text().find("#9 not withdrawn after mission 20: no longer a suggestion in to do"), std::string::npos);
  EXPECT_NE(log_text().find("#7 suggestion withdrawn: mission 20 already did it"), std::string::npos);
}

// The age is taken from updated, with the limit at 30 days: 29 days stays and 31 goes. The third
// has waited 400 days but has no provenance, so it is the user's own and is never withdrawn for
// its age.
TEST_F(SuggestionsTest, MonthOldSuggestionsFromSomewhereAreWithdrawn) {
  hub::Issue young = suggestion(1, "young");
  young.updated = now - 29 * 86'400.0;
  hub::Issue old = suggestion(2, "old");
  old.updated = now - 31 * 86'400.0;
  hub::Issue own = suggestion(3, "the user's own", nullptr);
  own.updated = now - 400 * 86'400.0;
  for (const auto& issue : {young, old, own}) store(issue);
  hub::Mission m = landed(30);
  m.extra.set("next", "Next step");
  suggest_follow_up(hub, m, now);
  EXPECT_EQ(read(1).status, "todo");
  EXPECT_EQ(read(2).status, "done");
  EXPECT_EQ(read(2).comments.back().text,
            "Withdrawn at the merge of mission 30 'Login page': nobody took it in to do for over 30 days.");
  EXPECT_EQ(read(3).status, "todo");
  EXPECT_NE(log_text().find("#2 stale suggestion withdrawn at the merge of mission 30: untouched for 31 days"),
            std::string::npos);
}

// Both issues follow mission 3, which this mission is a fix for. Only the one titled as a result
// check is closed; the other idea stays in to do. The agent's own recommendation is ignored as
// well, so no issue follows mission 40.
TEST_F(SuggestionsTest, ACounterexampleFixClosesResultChecksAndSuggestsNothing) {
  hub::Issue check = suggestion(1, "Check the result of 'Old work'", nullptr);
  check.extra.set("follows", 3);
  store(check);
  hub::Issue other = suggestion(2, "Another idea", nullptr);
  other.extra.set("follows", 3);
  store(other);
  hub::Mission m = landed(40);
  m.extra.set("followUpOf", 3);
  m.extra.set("next", "Do more");
  EXPECT_FALSE(suggest_follow_up(hub, m, now));
  EXPECT_EQ(read(1).status, "done");
  EXPECT_EQ(read(1).comments.back().text, "Closed: the merge of mission 40 'Login page' covered this check.");
  EXPECT_EQ(read(2).status, "todo");
  EXPECT_TRUE(followers(40).empty());
  EXPECT_NE(log_text().find("no follow-up for mission 40: it is a counterexample fix, so result checks do not chain"),
            std::string::npos);
}

TEST_F(SuggestionsTest, TenWaitingSuggestionsStopNewOnesButTheReplacedOneIsUpdated) {
  // Fills the board to its limit of ten, so the first mission's recommendation is turned down.
  for (std::int64_t n = 1; n <= 10; ++n) store(suggestion(n, fmt::format("s{}", n)));
  hub::Mission m = landed(50);
  m.extra.set("next", "Better idea");
  EXPECT_FALSE(suggest_follow_up(hub, m, now));
  EXPECT_NE(log_text().find("no follow-up suggested for mission 50: 10 suggestions already wait in to do (at most 10)"),
            std::string::npos);

  hub::Mission replacing = landed(51);
  replacing.extra.set("next", "Better idea");
  // Replacing does not add to the ten, so it goes through on the same full board. Issue 4 keeps
  // its id but gets a new title and body, and its provenance changes from fromWorkflow to follows
  // with the number 51.
  replacing.extra.set("replaces", 4);
  auto updated = suggest_follow_up(hub, replacing, now);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->id, 4);
  hub::Issue four = read(4);
  EXPECT_EQ(four.title, "Better idea");
  EXPECT_EQ(four.body, "Suggested after mission 51 'Login page'.");
  EXPECT_EQ(*four.extra.find("follows"), 51);
  EXPECT_FALSE(four.extra.contains("fromWorkflow"));
  EXPECT_EQ(four.comments.back().text, "Suggestion updated after mission 51 'Login page'.");
}

// Goes through the two predicates without a hub. The label is enough to be open but not to be
// withdrawable.
TEST_F(SuggestionsTest, OpenSuggestionRules) {
  hub::Issue labelled = suggestion(1, "x", nullptr);
  EXPECT_TRUE(is_open_suggestion(labelled));
  EXPECT_FALSE(is_withdrawable_suggestion(labelled));
  hub::Issue followed = put(2, "x");
  // Without the label, follows has to hold a value: null does not count, while 3 makes the issue
  // both open and withdrawable. A github entry then ends that, even though follows is still set.
  followed.extra.set("follows", Json());
  EXPECT_FALSE(is_open_suggestion(followed));
  followed.extra.set("follows", 3);
  EXPECT_TRUE(is_withdrawable_suggestion(followed));
  followed.extra.set("github", Json::object());
  EXPECT_FALSE(is_open_suggestion(followed));
  hub::Issue taken = suggestion(3, "x");
  // A suggestion that already has a mission has been taken up and is no longer open, whatever its
  // label says.
  taken.mission = 9;
  EXPECT_FALSE(is_open_suggestion(taken));
}

}  // namespace
}  // namespace bm::mission
