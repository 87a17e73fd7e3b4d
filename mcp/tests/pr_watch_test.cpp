// `pr-watch` run as the real companion program on a real repository with a bare remote,
// the shared gh stand-in on PATH answering from a script.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "mission/pr_watch/watch_run.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/text.h"
#include "zor_process.h"

namespace bm::mcp::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

void git_at(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@e"});
  auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

class PrWatchCommand : public ::testing::Test {
 protected:
  PrWatchCommand() : m_data("BRINDLEMOR_HOME", home.path().c_str()) {
    project = home.path() / "repos" / "shop";
    fs::create_directories(project);
    git_at(home.path(), {"init", "-q", "--bare", (home.path() / "remote.git").string()});
    git_at(project, {"init", "-q", "-b", "main"});
    git_at(project, {"remote", "add", "origin", (home.path() / "remote.git").string()});
    git_at(project, {"commit", "-q", "--allow-empty", "-m", "start"});
    git_at(project, {"push", "-q", "origin", "main"});
    fs::create_directories(bin);
    fs::create_symlink(bm::testing::built_program("bm-fake-gh"), bin / "gh");
    hub = hub::hub_dir_for_project(project, home.path());
  }

  void gh_answers(const Json& rules) { std::ofstream(home.path() / "gh.json") << rules.dump(); }
  Env env(bool with_gh = true) const {
    return {{"BRINDLEMOR_HOME", home.path().string()},
            {"BRINDLEMOR_GH", std::nullopt},
            {"BRINDLEMOR_PROJECT", project.string()},
            {"WORK_BRANCH", "w"},
            {"PATH", (with_gh ? bin.string() + ":" : std::string()) + "/usr/bin:/bin"},
            {"BM_FAKE_GH_SCRIPT", (home.path() / "gh.json").string()},
            {"BM_FAKE_GH_LOG", (home.path() / "gh.log").string()}};
  }
  std::string log_text() const { return bm::testing::read_text(home.path() / "logs" / "brindlemor.log"); }

  bm::testing::TempDir home;
  bm::testing::ScopedEnv m_data;
  fs::path project, hub;
  fs::path bin = home.path() / "bin";
};

Json ship_pr() {
  return {{"number", 7},
          {"url", "https://github.com/acme/widget/pull/7"},
          {"title", "Ship"},
          {"body", ""},
          {"baseRefName", "main"},
          {"headRefName", "ship/w/abc1234"},
          {"headRefOid", "abc1234def"},
          {"author", {{"login", "alice"}}},
          {"isCrossRepository", false},
          {"statusCheckRollup", Json::array({{{"name", "build"}, {"conclusion", "FAILURE"}, {"id", 3}}})},
          {"reviews", Json::array({{{"state", "CHANGES_REQUESTED"},
                                    {"author", {{"login", "carol"}}},
                                    {"authorAssociation", "MEMBER"},
                                    {"body", "Split it."},
                                    {"id", "R1"}}})}};
}

TEST_F(PrWatchCommand, QueuesEachProblemOnceAndPrintsWhatItFound) {
  gh_answers({{"pr list", {{"stdout", Json::array({ship_pr()}).dump()}}}});
  auto first = run_zor({"pr-watch"}, {}, env());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "[pr-watch] inspected 1 open ship PR(s) for w: 1 failed check(s), 1 review item(s), queued 2 mission(s)\n");
  EXPECT_EQ(first.err, "");
  auto fix = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->title, "Fix CI failure on PR #7 (build)");
  EXPECT_EQ(fix->base_branch, "ship/w/abc1234");
  EXPECT_EQ(fix->queued, true);
  auto review = hub::read_mission_file(hub, 2);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->title, "Address review feedback on PR #7");
  EXPECT_NE(log_text().find("pr-watch: inspected 1 open ship PR(s) for 'w': 1 failed check(s), 1 review item(s), "
                            "queued 2 mission(s)"),
            std::string::npos)
      << log_text();

  // gh ran once, in the project, without prompts or standard input.
  std::string runs = bm::testing::read_text(home.path() / "gh.log");
  ASSERT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
  Json run = Json::parse(runs);
  EXPECT_EQ(run["args"], Json::array({"pr", "list", "--state", "open", "--json",
                                      std::string(mission::kPrWatchFields), "--limit", "50"}));
  EXPECT_EQ(run["cwd"], project.string());
  EXPECT_EQ(run["stdin"], "closed");
  EXPECT_EQ(run["GH_PROMPT_DISABLED"], "1");
  EXPECT_EQ(run["AGY_CLI_DISABLE_AUTO_UPDATE"], "true");
  EXPECT_EQ(run["PYTHONIOENCODING"], "utf-8");

  // Again, named by options and asked for JSON: nothing new.
  auto second = run_zor({"pr-watch", "--json", "--project", project.string(), "--work", "w", "--remote", "origin"}, {},
                        {{"BRINDLEMOR_HOME", home.path().string()},
                         {"BRINDLEMOR_PROJECT", "/nowhere"},
                         {"WORK_BRANCH", "other"},
                         {"PATH", bin.string() + ":/usr/bin:/bin"},
                         {"BM_FAKE_GH_SCRIPT", (home.path() / "gh.json").string()}});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            "{\n  \"prsInspected\": 1,\n  \"failedChecksFound\": 0,\n  \"reviewItemsFound\": 0,\n  \"conflictsFound\": "
            "0,\n  \"missionsQueued\": []\n}\n");
  EXPECT_FALSE(hub::read_mission_file(hub, 3));

  // A new failing check on the same head, asked for JSON: its mission's number is listed.
  // A blank --work leaves WORK_BRANCH to name the branch.
  Json changed = ship_pr();
  changed["statusCheckRollup"].push_back({{"name", "lint"}, {"conclusion", "ERROR"}, {"id", 4}});
  gh_answers({{"pr list", {{"stdout", Json::array({changed}).dump()}}}});
  auto third = run_zor({"pr-watch", "--json", "--work", " "}, {}, env());
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out,
            "{\n  \"prsInspected\": 1,\n  \"failedChecksFound\": 1,\n  \"reviewItemsFound\": 0,\n  \"conflictsFound\": "
            "0,\n  \"missionsQueued\": [\n    3\n  ]\n}\n");
}

TEST_F(PrWatchCommand, AFailingGhFailsTheRunAndAMissingGhSkipsIt) {
  gh_answers({{"pr list", {{"stderr", "HTTP 502\n"}, {"exit", 1}}}});
  auto failed = run_zor({"pr-watch"}, {}, env());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  const std::string why = "gh [\"pr\", \"list\", \"--state\", \"open\", \"--json\", \"" +
                          std::string(mission::kPrWatchFields) + "\", \"--limit\", \"50\"] failed: HTTP 502";
  EXPECT_EQ(failed.err, "[pr-watch] FAILED: " + why + "\n");
  EXPECT_NE(log_text().find("pr-watch: pr-watch failed: " + why), std::string::npos) << log_text();

  gh_answers({{"pr list", {{"stdout", "not json"}}}});
  auto broken = run_zor({"pr-watch"}, {}, env());
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("[pr-watch] FAILED: Could not parse gh pr list JSON: ")) << broken.err;
  EXPECT_FALSE(fs::exists(hub / "pr-watch.json"));

  fs::remove(home.path() / "gh.log");
  auto skipped = run_zor({"pr-watch"}, {}, env(false));
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "[pr-watch] skipped: gh CLI not found\n");
  EXPECT_NE(log_text().find("pr-watch: skipped: gh CLI not found"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / "gh.log"));
}

}  // namespace
}  // namespace bm::mcp::testing
