// Trust marks on criteria, against real repositories, verdict files and the check key.
#include "mission/checks/grade_trust.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "mission/checks/base_verdicts.h"
#include "support/app_log.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::Repo;

// Passing std::nullopt leaves "trust" out of extra altogether, which is a different input from a
// trust value that is present but not an object. The tests below use both.
hub::Criterion with_trust(std::int64_t id, std::optional<Json> trust, std::string check = "make test") {
  hub::Criterion c;
  c.id = id;
  c.text = "works";
  c.check = std::move(check);
  if (trust) c.extra.set("trust", std::move(*trust));
  return c;
}

// Clearing works key by key: the gate's own keys go, a foreign key such as "note" stays, and once
// nothing is left "trust" itself is removed. Counting then starts from whatever shape the value
// has.
TEST(GradeTrust, MarksAreClearedAndRefusalsCounted) {
  hub::Criterion mixed = with_trust(1, Json{{"free", "abc"}, {"note", 1}, {"freeSeal", "x"}, {"disputed", "y"}});
  clear_trust_marks(mixed);
  EXPECT_EQ(*mixed.extra.find("trust"), (Json{{"note", 1}}));
  hub::Criterion marks_only = with_trust(1, Json{{"free", "abc"}, {"refused", 2}, {"agentSaw", "pass"}});
  clear_trust_marks(marks_only);
  EXPECT_FALSE(marks_only.extra.contains("trust"));
  // A trust value that is plain text has no keys to strip, so clearing must leave it exactly as it
  // was.
  hub::Criterion text = with_trust(1, Json("free"));
  clear_trust_marks(text);
  EXPECT_EQ(*text.extra.find("trust"), Json("free"));

  hub::Criterion none = with_trust(1, std::nullopt);
  EXPECT_EQ(count_trust_refusal(none, "pass"), 1u);
  EXPECT_EQ(none.extra.find("trust")->dump(), R"({"refused":1,"agentSaw":"pass"})");
  // Only a stored count that is a non-negative whole number is carried on, so 2 becomes 3. With
  // -1, 2.5 or the string "4" the count restarts at 1.
  struct {
    Json refused;
    std::uint64_t count;
  } counts[] = {{2, 3}, {-1, 1}, {2.5, 1}, {"4", 1}};
  for (const auto& c : counts) {
    hub::Criterion crit = with_trust(1, Json{{"refused", c.refused}});
    EXPECT_EQ(count_trust_refusal(crit, "none"), c.count) << c.refused.dump();
  }
  // What the agent saw at the first refusal is kept: "fail" stays although this call passes
  // "pass", and only refused moves from 1 to 2. Comparing the dump also fixes the key order, with
  // existing keys staying in place.
  hub::Criterion failed = with_trust(1, Json{{"agentSaw", "fail"}, {"refused", 1}});
  EXPECT_EQ(count_trust_refusal(failed, "pass"), 2u);
  EXPECT_EQ(failed.extra.find("trust")->dump(), R"({"agentSaw":"fail","refused":2})");
  // An array can't hold the keys, so it is replaced by a fresh object instead of being extended.
  hub::Criterion not_object = with_trust(1, Json::array({1}));
  EXPECT_EQ(count_trust_refusal(not_object, "unknown"), 1u);
  EXPECT_EQ(not_object.extra.find("trust")->dump(), R"({"refused":1,"agentSaw":"unknown"})");
}

TEST(GradeTrust, OnlyTheGatesSealedMarkOnThisBaseCountsAsAFreePass) {
  const std::string base = std::string(40, 'c');
  // The seal is computed over mission 7, criterion 1 and the ten-character commit text, the same
  // text that the first criterion stores under "free". That short form still has to match the full
  // 40-character base.
  auto seal = seal_free_pass_mark(7, 1, base.substr(0, 10));
  ASSERT_TRUE(seal);
  // Each entry tries one outcome: 1 is valid, 2 carries a seal made for criterion 1, 3 has no
  // seal, 4 is sealed correctly but runs the merge check script, and 5 is sealed correctly but
  // fails in this run.
  std::vector<hub::Criterion> criteria = {
      with_trust(1, Json{{"free", base.substr(0, 10)}, {"freeSeal", *seal}}),
      with_trust(2, Json{{"free", base}, {"freeSeal", *seal}}),  // sealed for another criterion
      with_trust(3, Json{{"free", base}}),
      with_trust(4, Json{{"free", base.substr(0, 10)}, {"freeSeal", *seal_free_pass_mark(7, 4, base.substr(0, 10))}},
                 "sh .brindlemor/merge-check.sh"),
      with_trust(5, Json{{"free", base}, {"freeSeal", *seal_free_pass_mark(7, 5, base)}}),
  };
  EXPECT_TRUE(gate_free_pass_mark_valid(7, criteria[0], base));
  EXPECT_FALSE(gate_free_pass_mark_valid(8, criteria[0], base)) << "sealed for another mission";
  EXPECT_FALSE(gate_free_pass_mark_valid(7, criteria[0], std::string(40, 'd')));

  std::vector<CheckOutcome> results(5);
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i].criterion = static_cast<std::int64_t>(i + 1);
    results[i].passed = i != 4;  // criterion 5 failed in this run
  }
  // Criterion 1 is already in the list, so adopting its valid mark again would show up as a
  // duplicate.
  std::vector<std::int64_t> free_passes = {1};
  bm::testing::LogSince log;
  adopt_gate_free_passes(criteria, results, base, free_passes, 7);
  EXPECT_EQ(free_passes, std::vector<std::int64_t>{1}) << "never twice, never forged, never the merge check";
  EXPECT_TRUE(log.has("7 criterion 2: the free-pass mark on ccccccccc has a wrong seal; ignored"));
  EXPECT_TRUE(log.has("7 criterion 3: the free-pass mark on ccccccccc has no seal; ignored"));
  // With the list emptied, criterion 1 can come back only from its sealed mark, which is the case
  // the log line describes.
  free_passes.clear();
  adopt_gate_free_passes(criteria, results, base, free_passes, 7);
  EXPECT_EQ(free_passes, std::vector<std::int64_t>{1});
  EXPECT_TRUE(log.has("7 criterion 1 counted as a free pass on ccccccccc: the merge gate marked it so on the mission "
                      "record, though this process kept no such verdict"));
  // The list still holds criterion 1 from the call above, so without a base the size must stay at
  // 1.
  adopt_gate_free_passes(criteria, results, std::nullopt, free_passes, 7);
  EXPECT_EQ(free_passes.size(), 1u);
}

TEST(GradeTrust, FreePassesAreFoundThroughBaseVerdicts) {
  // Kept verdicts outlive a single call and aren't tied to the Repo object, so the test starts by
  // dropping them.
  clear_base_verdicts_for_testing();
  Repo repo;
  std::string base = repo.head();
  repo.git({"checkout", "-q", "-b", "work"});
  repo.write("done.txt", "yes\n");
  repo.commit_all("work");

  EXPECT_EQ(merge_base_commit(repo.path(), std::string("main")), base);
  EXPECT_EQ(merge_base_commit(repo.path(), std::nullopt), std::nullopt);
  // A branch name beginning with a dash could be taken by git as an option. It must be refused,
  // and the next line confirms that no output file named x was written.
  EXPECT_EQ(merge_base_commit(repo.path(), std::string("--output=x")), std::nullopt);
  EXPECT_FALSE(fs::exists(repo.path() / "x"));

  EXPECT_EQ(kept_base_free_pass(repo.path(), std::string("main"), "test -f README"), std::nullopt);
  record_base_verdict(repo.path(), base, "test -f README", BaseVerdict::pass);
  // The verdict was recorded for the unpadded command, so this lookup succeeds only if surrounding
  // spaces are trimmed from the check first.
  EXPECT_EQ(kept_base_free_pass(repo.path(), std::string("main"), "  test -f README "), base);

  // A kept fail is believed: nothing runs (the check would pass on the base).
  record_base_verdict(repo.path(), base, "test -f README", BaseVerdict::fail);
  bm::testing::LogSince quiet;
  EXPECT_EQ(base_free_pass_now(repo.path(), std::string("main"), with_trust(1, std::nullopt, "test -f README"), 3),
            std::nullopt);
  EXPECT_FALSE(quiet.has("running it there"));

  // Nothing kept: the check is judged on the base now.
  bm::testing::LogSince log;
  // The command is test -e instead of test -f because verdicts are kept per check text, and the
  // fail recorded above would otherwise answer for it.
  EXPECT_EQ(base_free_pass_now(repo.path(), std::string("main"), with_trust(2, std::nullopt, " test -e README "), 3),
            base);
  EXPECT_TRUE(log.has("3 criterion 2 has no kept verdict on base " + base.substr(0, 9) +
                      "; running it there to look for a free pass"));
  // done.txt exists only in the commit on the work branch, so this check fails on the base and
  // earns no free pass.
  EXPECT_EQ(base_free_pass_now(repo.path(), std::string("main"), with_trust(3, std::nullopt, "test -f done.txt"), 3),
            std::nullopt);
}

}  // namespace
}  // namespace bm::mission
