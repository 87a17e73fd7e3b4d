#include "project/project_menu_state.h"

#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "support/env.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::Repo;

TEST(RulesFiles, AnEmptyFileCountsAndTheWorkBranchIsReadFirst) {
  bm::testing::ScopedEnv work("BRINDLEMOR_WORK_BRANCH", "work");
  Repo repo;
  repo.write("AGENTS.md", "");
  EXPECT_EQ(present_rules_files(repo.path()), (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(missing_instruction_files(repo.path()), (std::vector<std::string>{"CLAUDE.md", "MEMORY.md"}));

  // The work branch's copy, not checked out anywhere, is read through git.
  repo.git({"checkout", "-q", "-b", "work"});
  repo.write("MEMORY.md", "on work\n");
  repo.commit_all("memory on work");
  repo.git({"checkout", "-q", "main"});
  ASSERT_FALSE(fs::exists(repo / "MEMORY.md"));
  EXPECT_EQ(read_rules_file(repo.path(), "MEMORY.md"), "on work\n");
  EXPECT_EQ(missing_instruction_files(repo.path()), (std::vector<std::string>{"CLAUDE.md"}));
  // A copy that is not UTF-8 does not read.
  repo.write("CLAUDE.md", "\xff\xfe");
  EXPECT_EQ(read_rules_file(repo.path(), "CLAUDE.md"), std::nullopt);
}

TEST(RulesFiles, UsableTextIsNotBlankAndDoesNotPointAtClaudeMd) {
  struct Case {
    const char* text;
    bool usable;
  };
  for (const Case& one : {Case{"", false}, Case{" \n\t ", false}, Case{"See ./CLAUDE.MD for rules.", false},
                          Case{"read claude.md", false}, Case{"Use tabs.", true}, Case{"Claude rules", true}})
    EXPECT_EQ(is_usable_rules_text(one.text), one.usable) << one.text;
}

TEST(MenuBranches, DefaultBranchOnADetachedHeadWithoutMainIsTheFirstBranch) {
  Repo repo;
  repo.git({"branch", "b"});
  repo.git({"branch", "a"});
  repo.git({"checkout", "-q", "--detach"});
  repo.git({"branch", "-D", "main"});
  // git lists refs by name; the first listed wins.
  auto branches = local_branches(repo.path());
  EXPECT_EQ(branches, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(default_branch_of(repo.path(), {"b", "a"}), "b");
  EXPECT_EQ(merge_choices({"feature", "main", "dev", "main-old"}, "dev"),
            (std::vector<std::string>{"main", "feature", "main-old"}));
}

}  // namespace
}  // namespace bm::project
