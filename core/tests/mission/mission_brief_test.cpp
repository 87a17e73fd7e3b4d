// The brief names the files that earlier work on the tickets nearest the goal changed,
// read from a real repository's history.
#include "mission/launch/mission_brief.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/issue_store.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using namespace testing;

TEST(BriefTerms, WordsPartsAndLetterPairs) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  } cases[] = {
      {"Fix the login-form crash in auth_view.md", {"login", "form", "login-form", "crash", "auth", "view", "auth_view.md"}},
      {"the and fix 12 20240101 ab", {}},
      {"로그인 화면", {"로그", "그인", "화면"}},
      {"수", {}},
      // Joiners never start a word and are stripped from its ends; digits-only parts drop.
      {"-/x/.. v2.10 Docs/Setup/Guide.md.", {"v2.10", "docs", "setup", "guide", "docs/setup/guide.md"}},
      // A Latin letter after a run ends the run without its pairs reaching the word.
      {"가나abc", {"가나", "abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(brief_terms(c.text), c.terms) << c.text;
}

// A history of tickets: ABC-1 and ABC-2 share a helper, ABC-3 wrote docs, and commits
// without a usable key touch login files that must never count.
class BriefHistory : public ::testing::Test {
 protected:
  Repo repo{"brief"};

  void commit(std::string_view subject, std::initializer_list<std::string_view> files) {
    for (auto file : files) repo.write(file, std::string(subject) + "\n");
    repo.commit_all(subject);
  }

  void SetUp() override {
    commit("[ABC-1] Login form validation", {"src/login/form.rs", "src/shared/util.rs"});
    commit("[ABC-2] Crash in the payment screen", {"src/pay/screen.rs", "src/shared/util.rs"});
    commit("[ABC-3] Setup notes", {"docs/setup/guide.md"});
    commit("Login form tidy-up", {"src/login/unkeyed.rs"});
    commit("[wip] login form", {"src/login/wip.rs"});
    commit("[ABC-x] login form", {"src/login/badkey.rs"});
    commit("[ABC-9] login form again", {"src/login/own.rs"});
  }
};

TEST_F(BriefHistory, TicketsCloseToTheGoalRankTheirFilesWithSharedOnesDamped) {
  // ABC-9 shares the goal's words too, so it is left out as the mission's own ticket.
  auto paths = related_files(repo.path(), "HEAD", "login form crash", std::string("ABC-9"), {}, 8);
  EXPECT_EQ(paths, (Paths{"src/login/form.rs", "src/shared/util.rs", "src/pay/screen.rs"}));
  auto with_own = related_files(repo.path(), "HEAD", "login form crash", std::nullopt, {}, 8);
  EXPECT_NE(std::find(with_own.begin(), with_own.end(), "src/login/own.rs"), with_own.end());
  EXPECT_EQ(related_files(repo.path(), "HEAD", "login form crash", std::string("ABC-9"), {}, 2),
            (Paths{"src/login/form.rs", "src/shared/util.rs"}));
}

TEST_F(BriefHistory, IssueTitlesJoinOnlyTicketsWithCommits) {
  TicketTitles titles{{"ABC-3", "Billing export"}, {"ABC-77", "billing export"}};
  EXPECT_EQ(related_files(repo.path(), "HEAD", "billing", std::string("ABC-9"), titles, 8),
            (Paths{"docs/setup/guide.md"}));
  EXPECT_TRUE(related_files(repo.path(), "HEAD", "billing", std::string("ABC-9"), {}, 8).empty());
}

TEST_F(BriefHistory, DeletedPathsAreNeverNamed) {
  repo.git({"rm", "-q", "src/login/form.rs"});
  repo.commit_all("remove the form");
  EXPECT_EQ(related_files(repo.path(), "HEAD", "login form crash", std::string("ABC-9"), {}, 8),
            (Paths{"src/shared/util.rs", "src/pay/screen.rs"}));
}

TEST_F(BriefHistory, TrackedFilesNamedByTheGoalScoreByName) {
  repo.write("src/main_guard.md", "x\n");
  repo.write("src/other_guard.md", "x\n");
  repo.commit_all("plain");
  // "guide.md" names the file; "main_guard" names the stem of a file with an underscore.
  auto paths = related_files(repo.path(), "HEAD", "read guide.md and main_guard", std::nullopt, {}, 8);
  EXPECT_EQ(paths, (Paths{"docs/setup/guide.md", "src/main_guard.md"}));
  // A path spelled out whole matches too.
  EXPECT_EQ(related_files(repo.path(), "HEAD", "docs/setup/guide.md", std::nullopt, {}, 8),
            (Paths{"docs/setup/guide.md"}));
}

TEST(BriefSingleTicket, OnlyNameMatchesCanCount) {
  Repo repo{"single"};
  repo.write("src/alpha.rs", "a\n");
  repo.write("src/zeta.rs", "z\n");
  repo.commit_all("[ABC-1] alpha zeta work");
  EXPECT_TRUE(related_files(repo.path(), "HEAD", "alpha zeta", std::nullopt, {}, 8).empty());
  // Two name matches with the same score come back in path order.
  EXPECT_EQ(related_files(repo.path(), "HEAD", "zeta.rs alpha.rs", std::nullopt, {}, 8),
            (Paths{"src/alpha.rs", "src/zeta.rs"}));
}

TEST(BriefGit, AGoalWithoutTermsRunsNoGit) {
  bm::git::testing::RecordingGit git;
  bm::testing::TempDir dir;
  EXPECT_TRUE(related_files(dir.path(), "HEAD", "the fix 42 to", std::nullopt, {}, 8).empty());
  EXPECT_EQ(git.runs(), 0u);
  EXPECT_TRUE(related_files(dir.path(), "HEAD", "login", std::nullopt, {}, 8).empty()) << "not a repository";
  EXPECT_EQ(git.runs(), 1u) << "the log ran and failed, so no ls-files followed";
  EXPECT_FALSE(git_output(dir.path(), {"log"}));
}

class MissionBrief : public testing::ProjectHubTest {};

TEST_F(MissionBrief, NamesTheFilesOfLinkedTicketsAndLogsTheRanking) {
  std::string prefix = hub::ticket_prefix(hub.hub_folder);
  // Issue 1 is worked by a mission; its title brings in the goal's word.
  auto first = hub::create_issue(hub.hub_folder, "Speed up the exporter", "", "test");
  ASSERT_TRUE(first) << first.error();
  auto linked = *first;
  linked.mission = 4;
  ASSERT_TRUE(hub::write_issue(hub.hub_folder, linked));
  auto second = hub::create_issue(hub.hub_folder, "Unrelated", "", "test");
  ASSERT_TRUE(second);
  EXPECT_EQ(hub_ticket_titles(hub.hub_folder), (TicketTitles{{prefix + "-1", "Speed up the exporter"}}));

  repo.write("src/export.rs", "e\n");
  repo.commit_all("[" + prefix + "-1] Faster writes");
  repo.write("src/ui.rs", "u\n");
  repo.commit_all("[" + prefix + "-2] Buttons");
  repo.write("src/other.rs", "o\n");
  repo.commit_all("[" + prefix + "-3] Other");

  std::string before = log_text();
  std::string brief = mission_brief(repo.path(), hub.hub_folder, "Exporter\nMake the exporter faster", std::nullopt);
  EXPECT_EQ(brief,
            "Files the earlier work closest to this goal changed; start reading here before searching the "
            "repository: src/export.rs. ");
  std::string added = log_text().substr(before.size());
  EXPECT_NE(added.find("brief: mission: 1 related file(s) in "), std::string::npos) << added;
  EXPECT_NE(added.find(" ms: src/export.rs"), std::string::npos) << added;

  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(mission_brief(repo.path(), hub.hub_folder, "exporter", std::string(prefix + "-8")),
            "목표와 가까운 이전 작업들이 고친 파일입니다. 저장소를 처음부터 뒤지기 전에 여기서 읽기 시작하세요: "
            "src/export.rs. ");
  before = log_text();
  EXPECT_EQ(mission_brief(repo.path(), hub.hub_folder, "nothing matches here", std::string(prefix + "-8")), "");
  EXPECT_NE(log_text().substr(before.size()).find(prefix + "-8: 0 related file(s) in "), std::string::npos);
}

}  // namespace
}  // namespace bm::mission
