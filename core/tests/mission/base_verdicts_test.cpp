/*
 * Exercises how the verdict of a check on a base commit is kept in two places, process memory and
 * a signed file inside the repository's .git folder, and how a lookup settles between them. The
 * fixture empties the memory before each test, and a test that empties it again midway sees what a
 * second process would: the file alone. The later tests cover which criteria qualify, when
 * verdicts move from one base to the next, and a real check run in a base tree, whose verdict is
 * then found by the same lookup.
 */
#include "mission/checks/base_verdicts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "../git/git_fixture.h"
#include "check_test_support.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/signed_markers.h"
#include "mission/worktrees/code_fingerprint.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/hash.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;


class BaseVerdicts : public ::testing::Test {
 protected:
  // The remembered verdicts belong to the process, not to the fixture, so they would otherwise
  // carry over from one test to the next.
  BaseVerdicts() { clear_base_verdicts_for_testing(); }
  fs::path file() const { return repo / ".git/brindlemor/base-checks"; }
  Repo repo;
  std::string base = std::string(40, 'a');
};

TEST_F(BaseVerdicts, ARecordedVerdictIsKeptOnceInMemoryAndSignedOnDisk) {
  // The command is trimmed before it is used as a key, so this call and the next write the same
  // entry and the later pass replaces the fail.
  record_base_verdict(repo.path(), base, " make test ", BaseVerdict::fail);
  record_base_verdict(repo.path(), base, "make test", BaseVerdict::pass);
  // An unknown verdict is not stored at all: the lookup finds nothing and the file holds one line,
  // not two.
  record_base_verdict(repo.path(), base, "make lint", BaseVerdict::unknown);
  EXPECT_EQ(lookup_base_verdict(repo.path(), base, "make test"), BaseVerdict::pass);
  EXPECT_FALSE(lookup_base_verdict(repo.path(), base, "make lint"));
  EXPECT_FALSE(lookup_base_verdict(repo.path(), std::string(40, 'b'), "make test"));
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  auto key = mission::load_check_pass_key();
  auto payload = verify_signed_marker(*key, mission::marker_context::base_checks, lines[0]);
  ASSERT_TRUE(payload);
  // The signed text starts with the hash of the base, a newline and the trimmed command, then the
  // verdict's word.
  EXPECT_TRUE(payload->starts_with(system::sha256_hex(base + "\nmake test") + " pass "));

  // Another process sees the file alone.
  clear_base_verdicts_for_testing();
  EXPECT_EQ(lookup_base_verdict(repo.path(), base, "make test"), BaseVerdict::pass);
  // The lookup just above was answered from the file and did not copy its answer into memory, so
  // recall, which sees memory only, still finds nothing.
  EXPECT_FALSE(recall_base_verdict(repo.path(), base, "make test"));
}

TEST_F(BaseVerdicts, ATamperedLineIsNotUsedAndGoesAtTheNextStore) {
  record_base_verdict(repo.path(), base, "make test", BaseVerdict::fail);
  clear_base_verdicts_for_testing();
  std::string line = lines_of(read_file(file()))[0];
  std::size_t word = line.find(" fail ");
  // Both words are four letters, so the six characters are swapped in place and the line keeps its
  // shape; only the signature no longer fits.
  write_file(file(), line.replace(word, 6, " pass ") + "\n");
  bm::testing::LogSince log;
  EXPECT_FALSE(lookup_base_verdict(repo.path(), base, "make test"));
  EXPECT_TRUE(log.has("ignored 1 unsigned or wrongly signed line(s) in " + file().string()));
  record_base_verdict(repo.path(), base, "other", BaseVerdict::pass);
  // One line and not two, because the store rewrites the file and leaves out the line that failed
  // verification.
  EXPECT_EQ(lines_of(read_file(file())).size(), 1u);
}

TEST_F(BaseVerdicts, WhenMemoryAndFileDisagreeTheNewerStandsAndTiesGoToTheFile) {
  auto key = mission::load_check_pass_key();
  store_signed_base_verdict(repo.path(), base, "make test", BaseVerdict::pass, *key);
  clear_base_verdicts_for_testing();
  // The time comes from the file itself, so the steps below can build an exact tie and then a
  // verdict five units newer.
  auto [kept, time] = *read_signed_base_verdict(repo.path(), base, "make test", *key);
  EXPECT_EQ(kept, BaseVerdict::pass);

  remember_base_verdict(repo.path(), base, "make test", BaseVerdict::fail, time);
  bm::testing::LogSince log;
  EXPECT_EQ(lookup_base_verdict(repo.path(), base, "make test"), BaseVerdict::pass);
  EXPECT_TRUE(
      log.has(fmt::format("base verdicts disagree on aaaaaaaaa for `make test` in {}: kept pass at {}, this "
                          "process saw fail at {}; the newer, from the signed file, stands: pass",
                          repo.path().string(), time, time)));
  // At time + 5 the memory is newer than the file, so the same lookup now turns from pass to fail.
  remember_base_verdict(repo.path(), base, "make test", BaseVerdict::fail, time + 5);
  EXPECT_EQ(lookup_base_verdict(repo.path(), base, "make test"), BaseVerdict::fail);
  EXPECT_TRUE(log.has("the newer, from this process' memory, stands: fail"));
}

TEST_F(BaseVerdicts, OutsideGitVerdictsLiveInMemoryUnderTheFolder) {
  bm::testing::TempDir plain{"bm-plain"};
  record_base_verdict(plain.path(), "main", "make", BaseVerdict::pass);
  EXPECT_EQ(lookup_base_verdict(plain.path(), "main", "make"), BaseVerdict::pass);
  // The folder is part of the key: the same base and command under another folder find nothing.
  EXPECT_FALSE(lookup_base_verdict(repo.path(), "main", "make"));
  // These 256 entries push out the one recorded before them, while "check 0", the first of the
  // 256, stays. It has the lowest time, 0, so the order of insertion decides what goes, not the
  // time passed in.
  for (int i = 0; i < 256; ++i)
    remember_base_verdict(plain.path(), "b", fmt::format("check {}", i), BaseVerdict::fail, i);
  EXPECT_FALSE(recall_base_verdict(plain.path(), "main", "make"));
  EXPECT_TRUE(recall_base_verdict(plain.path(), "b", "check 0"));
}

TEST_F(BaseVerdicts, BaseCheckableCriteria) {
  auto criterion = [](const char* check, Json quiet = nullptr) {
    hub::Criterion c;
    c.check = check;
    if (!quiet.is_null()) c.extra.set("quiet", quiet);
    return c;
  };
  EXPECT_TRUE(is_base_checkable(criterion("make")));
  EXPECT_FALSE(is_base_checkable(criterion("  ")));
  EXPECT_FALSE(is_base_checkable(criterion(" sh .brindlemor/merged-check.sh")));
  // Only true or a number above zero in "quiet" rules a check out; 0, -1 and a string leave it
  // checkable.
  EXPECT_FALSE(is_base_checkable(criterion("make", true)));
  EXPECT_FALSE(is_base_checkable(criterion("make", 2.5)));
  EXPECT_TRUE(is_base_checkable(criterion("make", 0)));
  EXPECT_TRUE(is_base_checkable(criterion("make", "yes")));
  EXPECT_TRUE(is_base_checkable(criterion("make", -1)));
}

TEST_F(BaseVerdicts, VerdictsCarryToTheNewBaseOnlyForChecksTheChangeCannotReach) {
  std::string old_base = std::string(40, '1'), new_base = std::string(40, '2');
  hub::Criterion docs;
  docs.id = 4;
  docs.check = "make docs";
  hub::Criterion gate = docs;
  gate.check = "sh .brindlemor/merge-check.sh";
  record_base_verdict(repo.path(), old_base, "make docs", BaseVerdict::fail);
  // Three cases that carry nothing: the base did not move, the first path list is empty, or it
  // names Cargo.lock, which blocks the carry even though it does not overlap "b/c".
  EXPECT_EQ(carry_base_verdicts(repo.path(), old_base, old_base, {"a"}, {"b/c"}, {docs}, 2), 0u);
  EXPECT_EQ(carry_base_verdicts(repo.path(), old_base, new_base, {}, {"b/c"}, {docs}, 2), 0u);
  EXPECT_EQ(carry_base_verdicts(repo.path(), old_base, new_base, {"Cargo.lock"}, {"b/c"}, {docs}, 2), 0u);
  bm::testing::LogSince log;
  // "lib/a" and "b/c" do not overlap, so the docs verdict moves. The gate criterion has no verdict
  // on the old base, so the count is 1.
  EXPECT_EQ(carry_base_verdicts(repo.path(), old_base, new_base, {"lib/a"}, {"b/c"}, {docs, gate}, 2), 1u);
  EXPECT_TRUE(
      log.has("2 reused base verdict (fail) across disjoint base merge (111111111 -> 222222222) for criterion 4"));
  clear_base_verdicts_for_testing();
  EXPECT_EQ(lookup_base_verdict(repo.path(), new_base, "make docs"), BaseVerdict::fail);
}

TEST_F(BaseVerdicts, OneBaseCheckRunsInTheBaseTreeAndKeepsItsVerdict) {
  bm::testing::TempDir tree{"bm-basetree"};
  write_file(tree / "marker", "x\n");
  // The check runs in the tree, but its verdict is filed under the repository and the full base
  // hash.
  BaseCheckContext context{12, repo.path(), base, base.substr(0, 9), tree.path()};
  // The first command passes only if it runs inside the tree, where the marker lies, and sees the
  // full base hash in its environment. Exit 75 with an INFRA line says nothing about the code, so
  // it counts as unknown.
  struct {
    const char* check;
    BaseVerdict verdict;
  } cases[] = {
      {"test -f marker && [ \"$BRINDLEMOR_MISSION_BASE\" = "
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ]",
       BaseVerdict::pass},
      {"exit 1", BaseVerdict::fail},
      {"echo 'INFRA: no disk'; exit 75", BaseVerdict::unknown},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    hub::Criterion criterion;
    criterion.id = ++id;
    // The added leading space shows that the lookup below, made without it, still finds the
    // verdict.
    criterion.check = std::string(" ") + c.check;
    bm::testing::LogSince log;
    EXPECT_EQ(run_one_base_check(context, criterion), std::make_pair(id, c.verdict)) << c.check;
    EXPECT_TRUE(log.has(fmt::format("12 criterion {} check run on base aaaaaaaaa in ", id))) << log.text();
    EXPECT_TRUE(log.has(fmt::format("s: {}", base_verdict_word(c.verdict))));
    auto kept = lookup_base_verdict(repo.path(), base, c.check);
    if (c.verdict == BaseVerdict::unknown)
      EXPECT_FALSE(kept);
    else
      EXPECT_EQ(kept, c.verdict);
  }
}

}  // namespace
}  // namespace bm::mission
