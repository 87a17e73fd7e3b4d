#include "mission/checks/base_change.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "../git/git_fixture.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/mission_check_run.h"
#include "mission/worktrees/code_fingerprint.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Files = std::vector<std::string>;

TEST(BaseChange, InfrastructureFiles) {
  for (const char* path : {"Cargo.lock", ".\\Cargo.toml", "././desktop/package.json", ".brindlemor/merge-check.sh",
                           "scripts/check-sources.txt"})
    EXPECT_TRUE(is_check_infrastructure_file(path)) << path;
  for (const char* path : {"src/Cargo.lock", "scripts/check-docs.sh", "brindlemor/x", "desktop/Cargo.tomlx"})
    EXPECT_FALSE(is_check_infrastructure_file(path)) << path;
}

TEST(BaseChange, WhichChecksABaseChangeCanReach) {
  bm::testing::TempDir repo{"bm-base"};
  const auto& r = repo.path();
  struct {
    Files base;
    Files mission;
    const char* check;
    bool untouched;
  } cases[] = {
      {{"Cargo.lock"}, {"src/a.rs"}, "make", false},
      {{".brindlemor/x"}, {"src/a.rs"}, "make", false},
      {{"src/a.rs"}, {"Cargo.lock"}, "make", true},
      {{}, {"src/a.rs"}, "make", false},
      {{"src/a.rs"}, {}, "make", false},
      {{"desktop/core/a.rs"}, {"desktop/src-tauri/b.rs"}, "cargo test -p bm-core", false},
      {{"desktop/src/a.ts"}, {"desktop/core/b.rs"}, "cargo test -p bm-core", true},
      {{"desktop/src/a.ts"}, {"desktop/core/b.rs"}, "npm test --prefix desktop/src/app", false},
      {{"docs/a.md"}, {"src/b.rs"}, "sh .brindlemor/merge-check.sh", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_untouched_by_base_change(r, c.base, c.mission, c.check), c.untouched)
        << c.check << " " << (c.base.empty() ? "-" : c.base[0]);
}

TEST(BaseChange, TheCheckSourcesTableSaysWhatFeedsAScript) {
  bm::testing::TempDir repo{"bm-sources"};
  const auto& r = repo.path();
  EXPECT_FALSE(check_sources_overlap(r, {"docs/a.md"}, {"docs/b.md"}));
  EXPECT_TRUE(check_sources_overlap(r, {"desktop/src/a.ts"}, {"desktop/src-tauri/b.rs"}));
  write_file(repo / "scripts/check-sources.txt",
             "# comment\r\n\nno colon here\ncheck-docs.sh: docs/* !docs/drafts/* \r\nempty:\n");
  EXPECT_FALSE(check_sources_overlap(r, {"docs/b.md"}, {"docs/drafts/a.md"}));
  EXPECT_TRUE(check_sources_overlap(r, {"docs/b.md"}, {"scripts/check-docs.sh"}));
  EXPECT_TRUE(check_sources_overlap(r, {"docs\\c\\d.md"}, {"docs/b.md"}));
  EXPECT_FALSE(check_untouched_by_base_change(r, {"docs/a.md"}, {"docs/b.md"}, "  sh .brindlemor/merge-check.sh "));
  EXPECT_TRUE(check_untouched_by_base_change(r, {"docs/a.md"}, {"docs/b.md"}, "make docs"));
}

// A mission worktree whose passes were kept on the old code, and a base that moves on
// files its checks cannot see.
class CarryPasses : public ::testing::Test {
 protected:
  CarryPasses() {
    repo.write(".brindlemor/merge-check.sh", "exit 0\n");
    repo.write("lib/x.txt", "x\n");
    old_base = repo.commit_all("base");
    repo.git({"worktree", "add", "-q", wt().string(), "-b", "mission-3"});
    write_file(wt() / "app/main.txt", "mission work\n");
    git::testing::git_ok(wt(), {"add", "-A"});
    git::testing::git_ok(wt(), {"commit", "-q", "-m", "mission"});
    old_head = git::testing::git_ok(wt(), {"rev-parse", "HEAD"}).substr(0, 40);
  }
  fs::path wt() const { return root / "wt"; }
  void move_base(std::string_view file) {
    repo.write(file, "moved\n");
    new_base = repo.commit_all("base moves");
    git::testing::git_ok(wt(), {"merge", "-q", "--no-edit", "main"});
    new_head = git::testing::git_ok(wt(), {"rev-parse", "HEAD"}).substr(0, 40);
  }
  MissionCheckRun check(const std::vector<hub::Criterion>& criteria) {
    CheckLoadProbes probes{[] { return 0.1; }, [] { return 0; }, std::chrono::milliseconds(0),
                           std::chrono::milliseconds(1)};
    return run_mission_checks(criteria, wt(), std::string("main"), std::chrono::seconds(30), 3, nullptr, probes,
                              std::nullopt, nullptr);
  }
  Repo repo;
  bm::testing::TempDir root{"bm-carry"};
  std::string old_base, old_head, new_base, new_head;
};

TEST_F(CarryPasses, PassesOfTheOldCodeHoldForTheMergedCodeWhenTheBaseMovedElsewhere) {
  hub::Criterion criterion;
  criterion.id = 7;
  criterion.check = "test -f app/main.txt";
  ASSERT_TRUE(check({criterion}).outcomes.at(0).pass_key);
  move_base("lib/y.txt");

  bm::testing::LogSince log;
  EXPECT_EQ(carry_check_passes(wt(), "main", old_head, old_base, new_head, new_base, {criterion}, 3), 1u);
  EXPECT_TRUE(log.has(fmt::format("3 reused pass across disjoint base merge ({} -> {}) for criterion 7",
                                  old_base.substr(0, 9), new_base.substr(0, 9))));
  auto again = check({criterion});
  EXPECT_TRUE(again.outcomes.at(0).reused);
}

TEST_F(CarryPasses, TheMergeCheckIsConsideredEvenWhenNoCriterionNamesIt) {
  auto key = mission::load_check_pass_key();
  ASSERT_TRUE(key);
  std::string old_tree = repo.git({"rev-parse", old_head + "^{tree}"}).substr(0, 40);
  move_base("lib/y.txt");
  // A pass kept on the old code with the new base counts too.
  keep_check_pass(wt(), pass_key_of(fmt::format("{} main {}", old_tree, new_base), "sh .brindlemor/merge-check.sh"),
                  *key);
  bm::testing::LogSince log;
  EXPECT_EQ(carry_check_passes(wt(), "main", old_head, old_base, new_head, new_base, {}, 3), 1u);
  EXPECT_TRUE(log.has("for criterion 0"));
}

TEST_F(CarryPasses, AnInfrastructureChangeOrNoChangeCarriesNothing) {
  hub::Criterion criterion;
  criterion.id = 7;
  criterion.check = "test -f app/main.txt";
  check({criterion});
  EXPECT_EQ(carry_check_passes(wt(), "main", old_head, old_base, old_head, old_base, {criterion}, 3), 0u);
  move_base("Cargo.lock");
  EXPECT_EQ(carry_check_passes(wt(), "main", old_head, old_base, new_head, new_base, {criterion}, 3), 0u);
  EXPECT_FALSE(check({criterion}).outcomes.at(0).reused);
}

}  // namespace
}  // namespace bm::mission
