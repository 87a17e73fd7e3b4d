// `pr-ship record` run as the real companion program against a temporary data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "hub/hub_folders.h"
#include "mission/publish/pull_request.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp::testing {
namespace {

namespace fs = std::filesystem;

TEST(PrShipRecord, RecordsOneEntryIntoTheProjectsLedger) {
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data("BRINDLEMOR_HOME", home.path().c_str());
  fs::path project = home.path() / "repos" / "shop";
  fs::create_directories(project);
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"BRINDLEMOR_HOME", home.path().string()}, {"WORK_BRANCH", "feature-x"}, {"BRINDLEMOR_PROJECT", project.string()}};

  auto first = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/abc1234", "--tip", "abc1234def", "--url",
                        "https://github.com/acme/widget/pull/7"},
                       {}, env);
  EXPECT_EQ(first.status, 0) << first.err;
  auto again = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/abc1234", "--tip", "abc1234fff", "--url",
                        "https://github.com/acme/widget/pull/8", "--base", "trunk", "--work", "other", "--project",
                        project.string()},
                       {}, {{"BRINDLEMOR_HOME", home.path().string()}});
  EXPECT_EQ(again.status, 0) << again.err;
  auto second = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/0ff1ce0", "--tip", "0ff1ce0", "--url",
                         "https://github.com/acme/widget/pull/9"},
                        {}, env);
  EXPECT_EQ(second.status, 0) << second.err;

  auto ledger = mission::read_shipped_prs(hub);
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].branch, "ship/feature-x/abc1234");
  EXPECT_EQ(ledger[0].tip_sha, "abc1234fff");
  EXPECT_EQ(ledger[0].pr_url, "https://github.com/acme/widget/pull/8");
  EXPECT_EQ(ledger[0].base_branch, "trunk");
  EXPECT_EQ(ledger[0].work_branch, "other");
  EXPECT_GT(ledger[0].created, 0);
  EXPECT_EQ(ledger[1].base_branch, "main");
  EXPECT_EQ(ledger[1].work_branch, "feature-x") << "WORK_BRANCH when --work is not given";
}

TEST(PrShipRecord, BadOptionsAndAnUnwritableLedgerFail) {
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data("BRINDLEMOR_HOME", home.path().c_str());
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"BRINDLEMOR_HOME", home.path().string()}};
  for (std::vector<std::string> args : {std::vector<std::string>{"pr-ship", "record", "--branch", "b", "--tip", "t"},
                                        {"pr-ship", "record", "--branch", "b", "--tip", "t", "--url", " "},
                                        {"pr-ship", "record", "--colour", "red"},
                                        {"pr-ship", "record", "--branch"}}) {
    auto run = run_zor(args, {}, env);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_TRUE(run.err.starts_with("usage: brindlemor-zor pr-ship record --branch <ship-branch>")) << run.err;
  }
  EXPECT_FALSE(fs::exists(home.path() / "hub"));

  fs::path project = home.path() / "repos" / "shop";
  fs::create_directories(project);
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  fs::create_directories(hub.parent_path());
  std::ofstream(hub) << "not a folder";
  auto failed = run_zor({"pr-ship", "record", "--branch", "b", "--tip", "t", "--url", "u", "--project", project.string()},
                        {}, env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("pr-ship record failed: ")) << failed.err;
  std::ifstream log(home.path() / "logs" / "brindlemor.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("pr-ship: record failed: "), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp::testing
