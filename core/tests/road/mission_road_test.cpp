// The road of one typed request on a real repository: a queued mission, its pool worktree,
// an agent session under the real companion host whose stand-in agent commits there, and
// the merge into the work branch; and an aborted mission giving its worktree back.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <thread>

#include "../git/git_fixture.h"
#include "../mission/mission_test_support.h"
#include "agent/session_host.h"
#include "agent/session_start.h"
#include "git/worktree_pool.h"
#include "hub/hub_issue.h"
#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "mission/abort/abort_mission.h"
#include "mission/board/typed_request.h"
#include "mission/launch/launch_mission.h"
#include "mission/merging/merge_mission.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;

std::string built_program(const char* name) { return bm::testing::built_program(name).string(); }

class MissionRoad : public testing::AgentProjectTest {
 protected:
  bm::testing::TempDir side{"road"};
  fs::path bare = side.path() / "origin.git";

  void SetUp() override {
    AgentProjectTest::SetUp();
    git_ok(side.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "origin", "main"});
    hub.pool_size = 7;
  }
  void TearDown() override {
    // Session hosts are daemons of their own: end those this test started.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data.path() / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
  }

  // A typed request queued and launched: its mission and start plan.
  std::pair<hub::Mission, IssueStartPlan> launched(const std::string& text) {
    TypedRequest request;
    request.text = text;
    request.engine = "claude";
    request.requester = "Me";
    auto queued = queue_request_mission(hub, request, "memory", std::nullopt);
    EXPECT_TRUE(queued) << queued.error();
    if (!queued) return {};
    auto started = launch_mission(hub, queued->id, "Me", agent_path);
    EXPECT_TRUE(started) << started.error();
    return started.value_or(std::pair<hub::Mission, IssueStartPlan>{});
  }

  // The plan's session with the stand-in agent running the commands in its folder; "{mcp}"
  // in a command stands for the session's MCP configuration.
  std::expected<std::string, std::string> start_session(const IssueStartPlan& plan, std::vector<std::string> script) {
    agent::SessionLaunch launch;
    launch.engine = plan.engine;
    launch.effort = plan.effort;
    launch.cwd = plan.folder.string();
    launch.project = plan.project_folder;
    launch.hub = plan.hub_folder;
    launch.name = plan.agent_label;
    launch.request = plan.prompt;
    launch.mission = plan.mission;
    launch.issue = plan.issue;
    script.insert(script.begin(), built_program("bm-fake-agent"));
    agent::CommandBuilder builder = [script](const std::string&, const std::string&,
                                             const agent::ToolContext& context) {
      std::vector<std::string> command = script;
      for (auto& word : command)
        if (auto at = word.find("{mcp}"); at != std::string::npos) word.replace(at, 5, context.mcp_config);
      return std::optional<std::vector<std::string>>(command);
    };
    return agent::start_agent_session(data.path(), built_program("brindlemor-zor"), launch, std::nullopt, false,
                                      builder);
  }

  // Whether the stored mission came to be finished within a bound.
  bool wait_until_finished(std::int64_t id) const {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = hub::read_mission_file(hub.hub_folder, id);
      if (m && m->finished.value_or(false)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The subject of the folder's last commit once it is the one asked for, within a bound.
  static bool wait_for_commit(const fs::path& folder, const std::string& subject) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto [ok, out] = git_try(folder, {"log", "-1", "--format=%s"});
      if (ok && out == subject + "\n") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(MissionRoad, ATypedRequestIsWorkedByItsAgentAndMergedIntoTheWorkBranch) {
  auto [mission, plan] = launched("Add a greeting file for new users");
  ASSERT_TRUE(plan.mission);
  EXPECT_TRUE(git::is_pool_slot_path(plan.folder.string())) << plan.folder;
  ASSERT_TRUE(mission.branch);
  EXPECT_EQ(mission.base_branch, "brindlemor-work");

  const std::string subject = fmt::format("[{}] feat: add the greeting", *mission.branch);
  // The agent works, commits, records its criterion and declares the mission finished
  // through the companion's MCP server, as a real agent tool does.
  auto session = start_session(
      plan, {"write-file greeting.txt hello\\n", "commit " + subject,
             fmt::format(R"(mcp-call {{mcp}} brindlemor mission_define {{"id":{},"criteria":["The greeting file exists"]}})",
                         mission.id),
             fmt::format(R"(mcp-call {{mcp}} brindlemor mission_finish {{"id":{},"summary":"Added the greeting file."}})",
                         mission.id),
             "line agent done", "wait"});
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(wait_for_commit(plan.folder, subject)) << "the agent never committed in " << plan.folder;
  std::string agent_commit = git_ok(plan.folder, {"rev-parse", "HEAD"}).substr(0, 40);
  ASSERT_TRUE(wait_until_finished(mission.id)) << hub::encode_mission(*hub::read_mission_file(hub.hub_folder, mission.id));
  MergeOutcome outcome = merge_one_mission(hub, mission.id, {});
  auto* merged = std::get_if<Merged>(&outcome);
  ASSERT_TRUE(merged) << (std::holds_alternative<NotMerged>(outcome) ? std::get<NotMerged>(outcome).text : "");

  EXPECT_EQ(repo.git({"rev-parse", "brindlemor-work"}).substr(0, 40), merged->commit);
  EXPECT_TRUE(git_try(repo.path(), {"merge-base", "--is-ancestor", agent_commit, "brindlemor-work"}).first)
      << "the work branch holds the agent's commit";
  EXPECT_EQ(repo.git({"show", "brindlemor-work:greeting.txt"}), "hello\n");
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, mission.id)->status, "merged");
  auto card = hub::read_hub_issue(hub.hub_folder, plan.issue);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, "done");
  EXPECT_TRUE(git::pool_slot_is_idle(plan.folder.string())) << "the worktree went back to the pool";
}

TEST_F(MissionRoad, AnAbortedMissionGivesItsWorktreeBackAndItsIssueFollows) {
  auto [mission, plan] = launched("Sign the release build");
  ASSERT_TRUE(plan.mission);
  ASSERT_TRUE(git::is_pool_slot_path(plan.folder.string()));
  auto session = start_session(plan, {"line working", "wait"});
  ASSERT_TRUE(session) << session.error();

  auto aborted = abort_mission(hub, mission.id, "Needs the signing key only the owner has", "Me", AbortKind::blocked);
  ASSERT_TRUE(aborted) << aborted.error();
  EXPECT_EQ(aborted->worktree, plan.folder);
  EXPECT_TRUE(git::pool_slot_is_idle(plan.folder.string()));
  hub::Mission kept = *hub::read_mission_file(hub.hub_folder, mission.id);
  EXPECT_EQ(kept.status, "waiting");
  EXPECT_FALSE(kept.directory);
  auto card = hub::read_hub_issue(hub.hub_folder, plan.issue);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, "waiting");
  ASSERT_TRUE(card->extra.find("waitingOn"));
  EXPECT_EQ(*card->extra.find("waitingOn"), "Needs the signing key only the owner has");

  // The freed slot serves the next mission.
  auto [next, next_plan] = launched("Add a changelog");
  EXPECT_EQ(next_plan.folder, plan.folder);
}

}  // namespace
}  // namespace bm::mission
