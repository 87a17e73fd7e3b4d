/*
 * Exercises the lookups that checks and scheduling questions rest on, mostly as tables of input
 * and expected answer. Paths and shell commands are mapped to components, and a changed path is
 * widened to the components it affects. Criteria and missions are built in memory and asked for
 * expected durations, infrastructure-only failures and requirement items. Only the last test makes
 * a git repository, because it compares two real commits.
 */
#include "mission/checks/check_queries.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "mission/board/component_folders.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using Set = std::set<std::string>;

// Backslashes and repeated leading "./" are normalised before matching, and a folder matches by
// whole segments: "desktop/corex/a" is not under "desktop/core" and falls back to "desktop". Files
// under "desktop/scripts" count as "desktop/src", and a file with no folder belongs to "root".
TEST(ComponentFolders, PathsMapToTheirComponent) {
  struct {
    const char* path;
    const char* component;
  } cases[] = {
      {"desktop\\core\\src\\lib.rs", "desktop/core"},
      {"./desktop/core-base/src/a.rs", "desktop/core-base"},
      {"././desktop/core-base", "desktop/core-base"},
      {"desktop/corex/a", "desktop"},
      {"desktop/scripts/build.sh", "desktop/src"},
      {"desktop/src", "desktop/src"},
      {"desktop/src-tauri/src/main.rs", "desktop/src-tauri"},
      {"desktop/webview-host/x", "desktop/webview-host"},
      {"desktop/README.md", "desktop"},
      {"docs/guide.md", "docs"},
      {"Cargo.toml", "root"},
  };
  for (const auto& c : cases) EXPECT_EQ(component_of_path(c.path), c.component) << c.path;
}

// Several paths give the union of their rows, with each component once. Paths outside the desktop
// tree affect nothing.
TEST(ComponentFolders, AChangeAffectsItsRowOfComponents) {
  auto core = affected_components({"desktop/core/a.rs"});
  EXPECT_TRUE(core.contains(std::string(kAppFolder)));
  EXPECT_FALSE(core.contains("desktop/src"));
  EXPECT_EQ(affected_components({"desktop/src-tauri/a.rs"}), (Set{"desktop/src-tauri", "desktop/src"}));
  EXPECT_EQ(affected_components({"desktop/zor/a", "desktop/src/b"}),
            (Set{"desktop/zor", "desktop/mcp", "desktop/src-tauri", "desktop/src"}));
  // A desktop path in no known component is treated broadly: it widens to eight components instead
  // of none.
  EXPECT_EQ(affected_components({"desktop/x"}).size(), 8u);
  EXPECT_TRUE(affected_components({"src/main.c", "README", "docs/a.md"}).empty());
}

// Only a known package name after -p or --package counts, so a folder given there names nothing.
// Elsewhere a word counts when it is itself a relative path into a component; a URL, an absolute
// path or a path glued to a flag with "=" does not.
TEST(ComponentFolders, ChecksNamePackagesAndPaths) {
  struct {
    const char* command;
    Set named;
  } cases[] = {
      {"cargo test -p bm-core", {"desktop/core"}},
      {"cargo test --package brindlemor-desktop -p zor", {"desktop/src-tauri", "desktop/zor"}},
      {"cargo test -p unknown", {}},
      {"cargo test -p desktop/src", {}},
      {"npm test --prefix desktop/src", {"desktop/src"}},
      {"sh ./desktop/scripts/x.sh", {"desktop/src"}},
      {"sh .brindlemor/merge-check.sh", {}},
      {"/usr/bin/env x", {}},
      {"curl https://example.com/desktop/core", {}},
      {"--manifest-path=desktop/core/Cargo.toml", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(components_named_by_check(c.command), c.named) << c.command;
}

// The answer is the larger of a floor for the kind of command and the last run. 12.4 s is 12,400
// ms, below the 30,000 floor of cargo test, while 95.25 s wins with 95,250. Without a floor, a
// negative time gives 0, half a millisecond comes out as 1, and a huge value saturates instead of
// overflowing.
TEST(CheckQueries, ExpectedDurationsTakeTheLargerOfKindAndLastRun) {
  struct {
    const char* check;
    std::optional<double> seconds;
    std::uint64_t ms;
  } cases[] = {
      {"cargo test --release", 12.4, 30'000},
      {"cargo test --release", 95.25, 95'250},
      {"CARGO TEST", std::nullopt, 30'000},
      {"sh .brindlemor/merge-check.sh", 3.0, 120'000},
      {"sh scripts/check-memory.sh", std::nullopt, 60'000},
      {"make", std::nullopt, 0},
      {"make", -4.0, 0},
      {"make", 0.0005, 1},
      {"make", 1e30, UINT64_MAX},
  };
  for (const auto& c : cases) {
    hub::Criterion criterion;
    criterion.check = c.check;
    criterion.seconds = c.seconds;
    EXPECT_EQ(expected_check_ms(criterion), c.ms) << c.check;
  }
  EXPECT_EQ(expected_check_ms(hub::Criterion{}), 0u);
  EXPECT_EQ(first_word("  two words"), "two");
  EXPECT_EQ(first_word(" \t"), "");
}

// A star matches any run of characters, slashes and the empty run included, and the pattern must
// cover the whole text. The pieces may not overlap, so "a*a" needs two letters and fails on "a".
TEST(CheckQueries, StarPatterns) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"docs/*.md", "docs/a/b.md", true},
      {"*.rs", "main.rsx", false},
      {"a*", "a", true},
      {"a*a", "a", false},
      {"exact", "exact", true},
      {"exact", "exact2", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*c*b", "abc", false},
      {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(star_pattern_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

hub::Criterion criterion(std::optional<std::string> check, std::optional<bool> passed) {
  hub::Criterion c;
  c.check = std::move(check);
  c.passed = passed;
  return c;
}

// A mission without a real check is never an infrastructure failure, and a blank check counts as
// none. A verdict of false outweighs the infra mark; the mark matters on a check that has no
// verdict. It must be the boolean true, not the string "true".
TEST(CheckQueries, OnlyInfrastructureFailures) {
  hub::Mission none;
  none.criteria = {criterion(std::nullopt, std::nullopt), criterion("  ", false)};
  EXPECT_FALSE(only_infra_failures(none));

  hub::Mission failed;
  failed.criteria = {criterion("make", false)};
  failed.criteria[0].extra.set("infra", true);
  EXPECT_FALSE(only_infra_failures(failed));

  hub::Mission infra;
  infra.criteria = {criterion("make", true), criterion("make test", std::nullopt)};
  infra.criteria[1].extra.set("infra", true);
  EXPECT_TRUE(only_infra_failures(infra));
  infra.criteria[1].extra.set("infra", "true");
  EXPECT_FALSE(only_infra_failures(infra));
}

// R2 comes first, trimmed, from the criterion without a verdict; R3 and R1 follow in the order of
// the mission's own list. The failed criterion also names R1 but does not move it forward. Numbers
// and blank entries are dropped, and R2 is listed once.
TEST(CheckQueries, RequirementItemsInFirstPlaceOrder) {
  hub::Mission mission;
  mission.criteria = {criterion("a", false), criterion("b", std::nullopt), criterion("c", true)};
  mission.criteria[0].extra.set("prdItem", "R1");
  mission.criteria[1].extra.set("prdItem", " R2 ");
  mission.criteria[2].extra.set("prdItem", 5);
  mission.extra.set("prdItems", Json::array({"R3", "R2", "  ", 4, "R1"}));
  EXPECT_EQ(mission_prd_items(mission), (std::vector<std::string>{"R2", "R3", "R1"}));
}

// An empty or unknown commit gives an empty list, just as two equal commits do, so callers cannot
// tell a failed comparison from no change.
TEST(CheckQueries, ChangedFilesBetweenCommits) {
  git::testing::Repo repo;
  std::string first = repo.head();
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  std::string second = repo.commit_all("two files");
  EXPECT_EQ(changed_files_between(repo.path(), first, second), (std::vector<std::string>{"a.txt", "dir/b.txt"}));
  EXPECT_TRUE(changed_files_between(repo.path(), first, first).empty());
  EXPECT_TRUE(changed_files_between(repo.path(), "", second).empty());
  EXPECT_TRUE(changed_files_between(repo.path(), first, "no-such-commit").empty());
}

}  // namespace
}  // namespace bm::mission
