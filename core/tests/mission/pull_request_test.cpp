// Pull requests through the gh stand-in, their text from the mission, and the ledger of
// shipped pull requests.
#include "mission/publish/pull_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "../git/git_fixture.h"
#include "mission_test_support.h"
#include "publish_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/agent_path.h"
#include "system/json.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(FindProgram, ExplicitThenCandidatesThenTheSearchPath) {
  bm::testing::TempDir dir;
  write_file(dir / "explicit", "x");
  write_file(dir / "candidate", "x");
  write_file(dir / "b/tool", "x");
  fs::create_directories(dir / "a/tool");  // a folder of that name does not count
  // The doubled colon leaves an empty entry between the two folders, which the search has to pass
  // over.
  std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  std::string candidate = (dir / "candidate").string();
  std::string missing = (dir / "missing").string();
  // Each call takes one source away: a given path wins once its blanks are trimmed, a missing one
  // gives way to the candidates, then the names are looked for along the path, and a blank one
  // with nothing else to find ends in no result.
  EXPECT_EQ(find_program("  " + (dir / "explicit").string() + " ", {candidate}, path, {"tool"}),
            (dir / "explicit").string());
  EXPECT_EQ(find_program(missing, {missing, candidate}, path, {"tool"}), candidate);
  EXPECT_EQ(find_program(std::nullopt, {missing}, path, {"other", "tool"}), (dir / "b/tool").string());
  EXPECT_EQ(find_program(std::string(" "), {}, path, {"other"}), std::nullopt);
}

// A commit text becomes the title when its letters are Latin, accents included. Korean or Cyrillic
// text, text without a letter and no text at all give the suggestion instead.
TEST(PullRequestText, LatinCommitTextsBecomeTheTitle) {
  struct Case {
    std::optional<std::string> commit;
    std::string title;
  } cases[] = {
      {"Fix login (café)", "Fix login (café)"},
      {"로그인 화면 수정", "Suggested"},
      {"Исправить вход", "Suggested"},
      {"123 - !!", "Suggested"},
      {"Ärger über Straße", "Ärger über Straße"},
      {std::nullopt, "Suggested"},
  };
  for (const auto& c : cases) {
    hub::Mission mission = testing::plain_mission(3);
    mission.commit = c.commit;
    auto text = pull_request_text(mission, "Suggested");
    EXPECT_EQ(text.title, c.title) << c.commit.value_or("(none)");
    EXPECT_EQ(text.body, c.title);
  }
  hub::Mission with_body = testing::plain_mission(3);
  with_body.extra.set("prBody", "Why and how");
  EXPECT_EQ(pull_request_text(with_body, "T").body, "Why and how");
  // A body that is not a string is ignored, and the title stands in for it as it does when there
  // is none.
  with_body.extra.set("prBody", 5);
  EXPECT_EQ(pull_request_text(with_body, "T").body, "T");
}

// Each test has its own folder for gh's state, log and script, so pull requests opened in one are
// unknown to the next.
class PullRequest : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"gh"};
  fs::path folder = dir.path() / "checkout";
  bm::testing::ScopedEnv gh{"BRINDLEMOR_GH", fake_gh().c_str()};
  bm::testing::ScopedEnv state{"BM_FAKE_GH_STATE", (dir.path() / "prs").c_str()};
  bm::testing::ScopedEnv log{"BM_FAKE_GH_LOG", (dir.path() / "gh.log").c_str()};

  void SetUp() override { fs::create_directories(folder); }

  std::vector<Json> runs() {
    std::vector<Json> lines;
    std::istringstream in(read_file(dir.path() / "gh.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
  }
  void script(const Json& rules) {
    write_file(dir.path() / "script.json", rules.dump());
    script_env.emplace("BM_FAKE_GH_SCRIPT", (dir.path() / "script.json").c_str());
  }
  std::optional<bm::testing::ScopedEnv> script_env;
};

TEST_F(PullRequest, OneIsCreatedOnceAndThenReused) {
  std::string added;
  std::expected<std::string, std::string> first;
  added = logged_by([&] { first = open_pull_request("mission-7", "main", "Title", "Body", folder); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "https://github.test/owner/repo/pull/1");
  EXPECT_NE(added.find("publish: opened the pull request https://github.test/owner/repo/pull/1 of mission-7 into "
                       "'main'"),
            std::string::npos)
      << added;
  // The same request again: the look-up finds the open pull request, so its address is returned
  // and nothing is created, which gives three runs in all.
  auto again = open_pull_request("mission-7", "main", "Title", "Body", folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  auto seen = runs();
  ASSERT_EQ(seen.size(), 3u) << "view, create, view";
  // The filter prints an address only for an open pull request, so a closed or merged one yields
  // nothing and leads to a new one.
  EXPECT_EQ(seen[0]["args"], Json({"pr", "view", "mission-7", "--json", "url,state", "--jq",
                                   "select(.state == \"OPEN\") | .url"}));
  EXPECT_EQ(seen[1]["args"],
            Json({"pr", "create", "--base", "main", "--head", "mission-7", "--title", "Title", "--body", "Body"}));
  EXPECT_EQ(seen[2]["args"][1], "view");
  for (const auto& run : seen) {
    // No run may stop for input: prompts are switched off and standard input is closed. The folder
    // is compared resolved, since the temporary path may contain a link.
    EXPECT_EQ(run["GH_PROMPT_DISABLED"], "1");
    EXPECT_EQ(run["AGY_CLI_DISABLE_AUTO_UPDATE"], "true");
    EXPECT_EQ(run["PYTHONIOENCODING"], "utf-8");
    EXPECT_EQ(run["PATH"], agent_search_path(system::CandidateTest::Exists));
    EXPECT_EQ(run["cwd"], fs::canonical(folder).string());
    EXPECT_EQ(run["stdin"], "closed");
  }
}

TEST_F(PullRequest, TheFirstAddressLineIsTakenPastWarnings) {
  // Line one is no address, line two is one once its blanks are trimmed, and line three comes too
  // late to count.
  script({{"pr view", {{"stdout", "warning: something\n  https://github.test/o/r/pull/9  \nhttps://later\n"}}}});
  auto reused = open_pull_request("b", "main", "T", "B", folder);
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, "https://github.test/o/r/pull/9");
  EXPECT_EQ(runs().size(), 1u) << "nothing created";
}

TEST_F(PullRequest, ACreationWithoutAnAddressFailsWithGhsWords) {
  script({{"pr create", {{"stdout", "  created nothing\n"}, {"stderr", "hint: sign in\n"}}}});
  auto failed = open_pull_request("b", "main", "T", "B", folder);
  ASSERT_FALSE(failed);
  // Both outputs are joined with a line break and trimmed at the ends. The first output's own line
  // break stays, which makes the empty line between "created nothing" and "hint: sign in".
  EXPECT_EQ(failed.error(), "gh did not open the pull request: created nothing\n\nhint: sign in");
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(open_pull_request("b", "main", "T", "B", folder).error().rfind("PR을 올리지 못했습니다: ", 0), 0u);
}

TEST_F(PullRequest, AGhThatIsMissingOrSlowIsOneSentence) {
  {
    bm::testing::ScopedEnv missing("BRINDLEMOR_GH", (dir.path() / "no-gh").c_str());
    auto failed = open_pull_request("b", "main", "T", "B", folder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("The GitHub CLI (gh) did not run. Install it and sign in with 'gh auth login': ", 0),
              0u)
        << failed.error();
  }
  script({{"pr view", {{"sleep_ms", 20000}}}});
  // The limit for pushes holds for gh as well: 300 ms against an answer after 20 s, written as
  // 0.3s in the message and the log.
  bm::testing::ScopedEnv limit("BRINDLEMOR_PUSH_TIMEOUT_MS", "300");
  std::expected<std::string, std::string> slow;
  std::string added = logged_by([&] { slow = open_pull_request("b", "main", "T", "B", folder); });
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "The GitHub CLI (gh) did not answer in time (0.3s, gh pr). It is retried by itself.");
  EXPECT_NE(added.find("publish: gh pr for b timed out after 0.3s; refused, retried by itself"), std::string::npos)
      << added;
}

TEST(ShippedLedger, ReadsEntriesInEitherFormAndRefusesBrokenFiles) {
  bm::testing::TempDir dir{"ledger"};
  fs::path folder = dir.path() / "ship";
  fs::create_directories(folder);
  std::string added = logged_by([&] { EXPECT_TRUE(read_shipped_prs(folder).empty()); });
  EXPECT_EQ(added.find("pr-ship"), std::string::npos) << "a missing ledger is not logged";

  // The object form may leave out workBranch, which then reads as empty. The array form goes by
  // position, with workBranch fifth and created sixth.
  write_file(folder / "shipped-prs.json",
             R"([{"branch":"m-1","tipSha":"abc","prUrl":"https://x/1","baseBranch":"main","created":1700000000},
                 ["m-2","def","https://x/2","main","work",1700000001]])");
  EXPECT_EQ(read_shipped_prs(folder),
            (std::vector<ShippedPr>{{"m-1", "abc", "https://x/1", "main", "", 1700000000},
                                    {"m-2", "def", "https://x/2", "main", "work", 1700000001}}));

  // The first entry is complete, the second lacks created. One broken entry makes the whole file
  // count as empty, so the good one is not returned either.
  write_file(folder / "shipped-prs.json",
             R"([{"branch":"m-1","tipSha":"abc","prUrl":"https://x/1","baseBranch":"main","created":1},
                 {"branch":"m-2","tipSha":"d","prUrl":"u","baseBranch":"main","workBranch":"w"}])");
  added = logged_by([&] { EXPECT_TRUE(read_shipped_prs(folder).empty()); });
  EXPECT_NE(added.find("pr-ship: invalid shipped-prs.json in ship: missing field `created`"), std::string::npos)
      << added;

  write_file(folder / "shipped-prs.json", "[{");
  added = logged_by([&] { EXPECT_TRUE(read_shipped_prs(folder).empty()); });
  // The reason after the colon is left open here; only the fixed beginning is looked for.
  EXPECT_NE(added.find("pr-ship: invalid shipped-prs.json in ship: "), std::string::npos) << added;

  fs::remove(folder / "shipped-prs.json");
  fs::create_directories(folder / "shipped-prs.json");  // a folder in its place cannot be read
  added = logged_by([&] { EXPECT_TRUE(read_shipped_prs(folder).empty()); });
  EXPECT_NE(added.find("pr-ship: could not read shipped-prs.json in ship: "), std::string::npos) << added;
}

}  // namespace
}  // namespace bm::mission
