/*
 * Takes missions from their stored record to a start plan, in a real git repository and hub
 * folder. A test makes a mission, edits its record to set up a state, launches it, and checks both
 * halves of the result: the mission as saved and the plan for the agent. The board card and the
 * worktree are looked at as well, since a launch has to keep them in step with the mission. Start
 * claims are tested with a second thread, because a claim does not stop the thread that holds it.
 */
#include "mission/launch/launch_mission.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "git/submodules.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "../hub/record_test_support.h"
#include "agent/engine_defaults.h"
#include "agent/limit_records.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/board/typed_request.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/start_claim.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// make() gives a mission with nothing but its goal, so whatever else a launch depends on is set in
// the test itself, through edit() or the project's defaults.
class LaunchMission : public testing::AgentProjectTest {
 protected:
  hub::Mission make(std::string goal) {
    auto m = create_mission(hub, goal, std::nullopt);
    EXPECT_TRUE(m) << m.error();
    return *m;
  }
};

TEST_F(LaunchMission, AQueuedMissionGetsIssueWorktreeEngineEffortAndPlan) {
  // The mission names no engine or effort of its own, so both have to come from these project
  // defaults.
  agent::ProjectAgentDefaults defaults;
  defaults.agent = "codex";
  defaults.agents["codex"].effort = "high";
  ASSERT_TRUE(agent::save_agent_defaults(hub.hub_folder, defaults));
  hub::Mission m = make("Add a login page");
  // A leftover from waiting in the queue; the launch has to remove it, as checked further down.
  edit(m.id, [](hub::Mission& x) { x.extra.set("memoryWait", "memory"); });
  // A mission file without its board card (as another program may leave it).
  for (const hub::Issue& card : hub::read_issue_records(hub.hub_folder))
    fs::remove(hub.hub_folder / "issues" / fmt::format("{}.json", card.id));
  // Makes sure that no card is left, so the issue found after the launch must have been made by
  // it.
  ASSERT_TRUE(hub::read_issue_records(hub.hub_folder).empty());

  auto launched = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(launched) << launched.error();
  const auto& [saved, plan] = *launched;
  EXPECT_EQ(plan.engine, "codex");
  EXPECT_EQ(plan.effort, "high");
  EXPECT_TRUE(plan.agent_label.starts_with("Codex ")) << plan.agent_label;
  // "Codex " is 6 characters and the agent's own part is 4, which makes 10.
  EXPECT_EQ(plan.agent_label.size(), 10u);
  EXPECT_EQ(plan.mission, m.id);
  EXPECT_EQ(plan.resume, std::nullopt);
  EXPECT_EQ(plan.hub_folder, hub.hub_folder.string());

  // The new card takes its title from the goal, and its first comment is by "Me", the requester
  // passed to the launch.
  hub::Issue issue = *hub::read_hub_issue(hub.hub_folder, plan.issue);
  EXPECT_EQ(issue.title, "Add a login page");
  ASSERT_FALSE(issue.comments.empty());
  EXPECT_EQ(issue.comments[0].author, "Me");
  EXPECT_EQ(issue.status, "doing");
  EXPECT_EQ(issue.assignee, plan.agent_label);
  EXPECT_EQ(issue.mission, m.id);

  // The worktree is a real checkout on a branch named by the ticket.
  const std::string ticket = fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue.id);
  ASSERT_TRUE(saved.directory);
  EXPECT_EQ(plan.folder, fs::path(*saved.directory));
  EXPECT_EQ(saved.branch, ticket);
  // Asks git itself for the branch, so a record that merely claims the ticket's name would not
  // pass.
  EXPECT_EQ(bm::git::testing::git_ok(*saved.directory, {"rev-parse", "--abbrev-ref", "HEAD"}), ticket + "\n");
  EXPECT_EQ(saved.base_branch, "brindlemor-work");
  EXPECT_NE(bm::git::testing::git_ok(*saved.directory, {"config", "core.hooksPath"}).find("brindlemor-hooks"),
            std::string::npos);

  hub::Mission on_disk = stored(m.id);
  // The returned mission has to equal the one on disk; a field set after the save would show up as
  // a difference here.
  EXPECT_EQ(on_disk, saved);
  EXPECT_EQ(on_disk.agent, plan.agent_label);
  EXPECT_EQ(on_disk.grader, "desktop");
  EXPECT_EQ(*on_disk.extra.find("engine"), "codex");
  EXPECT_EQ(*on_disk.extra.find("effort"), "high");
  EXPECT_EQ(*on_disk.extra.find("auto"), true);
  // A count of starts, so the first launch leaves 1.
  EXPECT_EQ(*on_disk.extra.find("starts"), 1);
  EXPECT_FALSE(on_disk.extra.contains("memoryWait"));
  // No criteria and auto: the agent defines and finishes the work alone.
  EXPECT_TRUE(plan.prompt.starts_with(ticket + " of the project ")) << plan.prompt;
  EXPECT_NE(plan.prompt.find("Ask the user nothing"), std::string::npos);
}

TEST_F(LaunchMission, ATypedRequestIsQueuedThenLaunchedWithItsIssueInStep) {
  // The text ends in /goal, and that is what the Goal loop check on the prompt below relies on.
  // Engine and effort are given here, so no project defaults are saved in this test.
  TypedRequest request;
  request.text = "Make the header sticky\nIt scrolls away on long pages /goal";
  request.engine = "grok";
  request.effort = "max";
  request.requester = "Me";
  auto queued = queue_request_mission(hub, request, "memory", std::nullopt);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_TRUE(queued_mission_ready(*queued, hub.hub_folder));
  // The card exists before the launch. Its number is kept to show that the launch takes over this
  // card; the count of 1 further down rules out a second one.
  std::int64_t number = *hub::find_issue_number(hub.hub_folder, queued->id);

  auto launched = launch_mission(hub, queued->id, "Me", agent_path);
  ASSERT_TRUE(launched) << launched.error();
  const auto& [saved, plan] = *launched;
  EXPECT_EQ(plan.engine, "grok");
  EXPECT_EQ(plan.effort, "max");
  EXPECT_EQ(plan.issue, number);
  EXPECT_TRUE(plan.agent_label.starts_with("Grok "));
  EXPECT_FALSE(saved.extra.contains("memoryWait"));
  EXPECT_NE(plan.prompt.find("This mission is in Goal loop mode"), std::string::npos);
  hub::Issue issue = *hub::read_hub_issue(hub.hub_folder, number);
  EXPECT_EQ(issue.status, "doing");
  EXPECT_EQ(issue.assignee, plan.agent_label);
  EXPECT_EQ(issue.mission, saved.id);
  EXPECT_EQ(hub::read_issue_records(hub.hub_folder).size(), 1u);
  // Read from disk again: the launched mission now has an agent and a folder, and either one is
  // enough to make it not ready.
  EXPECT_FALSE(queued_mission_ready(stored(saved.id), hub.hub_folder));
  // A second launch reuses the worktree and keeps the label.
  auto again = launch_mission(hub, saved.id, "Me", agent_path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->second.folder, plan.folder);
  EXPECT_EQ(again->second.agent_label, plan.agent_label);
}

TEST_F(LaunchMission, ASecondStarterIsRefusedWhileTheClaimIsHeldElsewhere) {
  hub::Mission m = make("Refuse me");
  // Raw bytes are compared later, so even a rewrite of the mission or its card with the same
  // content in another layout would be noticed.
  const std::string before = read_bytes(hub::mission_file_path(hub.hub_folder, m.id));
  const std::string card_before = read_bytes(hub.hub_folder / "issues" / "1.json");
  std::optional<StartClaim> held = claim_start(hub.hub_folder, m.id);
  ASSERT_TRUE(held);
  // The type needs a starting value, and "not run" cannot be mistaken for the refusal expected
  // below.
  std::expected<std::pair<hub::Mission, IssueStartPlan>, std::string> other = std::unexpected("not run");
  bool elsewhere = false;
  // The second starter has to be another thread, since the thread with the claim may launch.
  // join() comes before the results are read, so the variables captured by reference are not
  // shared at that moment.
  std::thread([&] {
    other = launch_mission(hub, m.id, "Me", agent_path);
    elsewhere = start_claimed_elsewhere(hub.hub_folder, m.id);
  }).join();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "launch-busy: This mission is already being started.");
  EXPECT_TRUE(elsewhere);
  // The same question from the holding thread gets a no: its own claim does not count as
  // elsewhere.
  EXPECT_FALSE(start_claimed_elsewhere(hub.hub_folder, m.id));
  EXPECT_EQ(read_bytes(hub::mission_file_path(hub.hub_folder, m.id)), before);
  EXPECT_EQ(read_bytes(hub.hub_folder / "issues" / "1.json"), card_before);
  EXPECT_EQ(hub::read_issue_records(hub.hub_folder).size(), 1u);
  EXPECT_EQ(log_count(fmt::format("{} is already being started, so it is not started again", m.id)), 1u);

  // The holder itself may launch: the launch takes the claim again and drops it.
  auto mine = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(mine) << mine.error();
  bool held_after = false;
  // The launch took and dropped a claim of its own inside the held one. To other threads the
  // mission must still look claimed, until the outer claim is released below.
  std::thread([&] { held_after = start_claimed_elsewhere(hub.hub_folder, m.id); }).join();
  EXPECT_TRUE(held_after);
  release_start(*held);
  std::thread([&] { held_after = start_claimed_elsewhere(hub.hub_folder, m.id); }).join();
  EXPECT_FALSE(held_after);
}

TEST_F(LaunchMission, BadInputChangesNothing) {
  auto missing = launch_mission(hub, 42, "Me", agent_path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no mission 42.");
  // A refused launch must not leave a new record behind for the unknown id.
  EXPECT_FALSE(fs::exists(hub.hub_folder / "missions" / "42.json"));
}

// A mission works only in a worktree of its own: a project with no branch to branch
// from, or no repository at all, refuses the start with the reason and leaves the
// mission as it was.
TEST_F(LaunchMission, AProjectWithoutABranchOrRepositoryRefusesAndLeavesTheMission) {
  hub::Mission m = make("No branch here");
  // The encoded form covers the whole record, so one comparison after both refusals shows that
  // neither of them changed it.
  const std::string before = hub::encode_mission(*hub::read_mission_file(hub.hub_folder, m.id));
  // HEAD now points at a commit and no longer at a branch, which is the first reason to refuse.
  repo.git({"checkout", "--quiet", "--detach"});
  auto detached = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(),
            "This project's folder has no branch checked out, so the mission has no worktree to work in. Check out "
            "a branch first.");
  // Comes second because the detached case still needs the repository. Without .git the folder is
  // a plain one and gets a different message.
  fs::remove_all(repo.path() / ".git");
  auto plain = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "This project's folder is not a git repository, so the mission has no worktree to work in.");
  EXPECT_EQ(hub::encode_mission(*hub::read_mission_file(hub.hub_folder, m.id)), before);
}

// A mission left with the project's own checkout as its folder gets a worktree instead.
TEST_F(LaunchMission, AMissionRecordedInTheProjectCheckoutIsGivenAWorktree) {
  hub::Mission m = make("Was in the checkout");
  // This folder exists and is a real checkout, so testing for existence alone would keep it. It
  // must be recognised as the project's own.
  edit(m.id, [&](hub::Mission& x) { x.directory = repo.path().string(); });
  auto launched = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE(launched->first.directory);
  EXPECT_FALSE(git::paths_match(fs::path(*launched->first.directory), repo.path())) << *launched->first.directory;
  EXPECT_TRUE(fs::is_directory(*launched->first.directory));
  EXPECT_EQ(launched->second.folder, fs::path(*launched->first.directory));
  // git reports the top folder of the checkout it is run in, so this shows that the new folder is
  // a worktree root, not just a folder inside the project.
  EXPECT_EQ(git::testing::git_ok(*launched->first.directory, {"rev-parse", "--show-toplevel"}),
            *launched->first.directory + "\n");
}

TEST_F(LaunchMission, AKeptLabelOrAStandInForALimitedEngine) {
  hub::Mission m = make("Codex work");
  // Just the label is recorded; the engine is derived from it, and the label is kept to the
  // letter.
  edit(m.id, [](hub::Mission& x) { x.agent = "Codex 1A2B"; });
  auto kept = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->second.engine, "codex");
  EXPECT_EQ(kept->second.agent_label, "Codex 1A2B");

  hub::Mission n = make("Codex again");
  edit(n.id, [](hub::Mission& x) { x.agent = "Codex 1A2B"; });
  limit("codex");
  auto replaced = launch_mission(hub, n.id, "Me", agent_path);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->second.engine, "claude");
  EXPECT_TRUE(replaced->second.agent_label.starts_with("Claude ")) << replaced->second.agent_label;
  // The engine passed over is recorded on the mission, which is what lets a later start go back to
  // it.
  EXPECT_EQ(*replaced->first.extra.find("limitedEngines"), Json::array({"codex"}));
  EXPECT_EQ(log_count(fmt::format("mission {} starts with stand-in claude ({}) because codex is at its usage limit",
                                  n.id, replaced->second.agent_label)),
            1u);
}

TEST_F(LaunchMission, AnUnstartedMissionGoesBackToTheEngineWhoseUsageCameBack) {
  hub::Mission m = make("Back to codex");
  edit(m.id, [](hub::Mission& x) {
    x.extra.set("engine", "claude");
    x.extra.set("limitedEngines", Json::array({"codex"}));
  });
  auto launched = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->second.engine, "codex");
  EXPECT_FALSE(launched->first.extra.contains("limitedEngines"));
  EXPECT_EQ(log_count(fmt::format("mission {} returns from stand-in claude to codex", m.id)), 1u);

  // tav is honoured when asked for, but never gone back to.
  hub::Mission t = make("Tav work");
  // "extreme" does not survive the launch: the plan for tav has "default" as its effort.
  edit(t.id, [](hub::Mission& x) {
    x.extra.set("engine", "tav");
    x.extra.set("effort", "extreme");
  });
  auto tav = launch_mission(hub, t.id, "Me", agent_path);
  ASSERT_TRUE(tav) << tav.error();
  EXPECT_EQ(tav->second.engine, "tav");
  EXPECT_EQ(tav->second.effort, "default");
  hub::Mission u = make("Not back to tav");
  // The same state as the first mission's, with tav in the list instead of codex, and this time
  // claude stays.
  edit(u.id, [](hub::Mission& x) {
    x.extra.set("engine", "claude");
    x.extra.set("limitedEngines", Json::array({"tav"}));
  });
  auto stay = launch_mission(hub, u.id, "Me", agent_path);
  ASSERT_TRUE(stay) << stay.error();
  EXPECT_EQ(stay->second.engine, "claude");
}

TEST_F(LaunchMission, AnOriginWithCriteriaKeepsAutoAndGetsTheCriteriaPrompt) {
  hub::Mission m = make("From elsewhere");
  // With an origin recorded, the launch does not add the auto field; the mission without one in
  // the first test ends up with auto set to true. The criterion selects a prompt that says the
  // criteria are already there.
  edit(m.id, [](hub::Mission& x) {
    x.extra.set("origin", "phone");
    x.criteria.push_back(testing::criterion(1, "works"));
  });
  auto launched = launch_mission(hub, m.id, "Me", agent_path);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_FALSE(launched->first.extra.contains("auto"));
  EXPECT_NE(launched->second.prompt.find("The completion criteria are already recorded."), std::string::npos);

  hub::Mission ask = make("Ask first");
  // An auto of false that is already recorded is respected: the prompt opens with "Take on " and
  // not with the ticket.
  edit(ask.id, [](hub::Mission& x) { x.extra.set("auto", false); });
  auto asked = launch_mission(hub, ask.id, "Me", agent_path);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_TRUE(asked->second.prompt.starts_with("Take on ")) << asked->second.prompt;
}

TEST(QueuedMissionReady, OnlyAnUntouchedQueuedMissionThatMayStartByItself) {
  bm::testing::TempDir hub_folder{"ready"};
  // The smallest mission that counts as ready: queued, with auto true and nothing else touched.
  hub::Mission base = testing::plain_mission(5);
  base.queued = true;
  base.extra.set("auto", true);
  EXPECT_TRUE(queued_mission_ready(base, hub_folder.path()));
  // Each entry spoils one thing. For startError it is the key's presence that counts, so even a
  // null blocks the start; auto must be a real boolean, so the text "true" does not do.
  std::vector<std::pair<const char*, std::function<void(hub::Mission&)>>> spoilers = {
      {"not queued", [](hub::Mission& m) { m.queued.reset(); }},
      {"paused", [](hub::Mission& m) { m.paused = true; }},
      {"waiting", [](hub::Mission& m) { m.status = "waiting"; }},
      {"merged", [](hub::Mission& m) { m.status = "merged"; }},
      {"aborted", [](hub::Mission& m) { m.extra.set("aborted", true); }},
      {"had an agent", [](hub::Mission& m) { m.agent = "Claude 0001"; }},
      {"has a folder", [](hub::Mission& m) { m.directory = "/x"; }},
      {"stuck", [](hub::Mission& m) { m.stuck = true; }},
      {"start error", [](hub::Mission& m) { m.extra.set("startError", nullptr); }},
      {"not its own to start", [](hub::Mission& m) { m.extra.set("auto", "true"); }},
  };
  for (const auto& [why, spoil] : spoilers) {
    // A fresh copy in each round, so spoilers do not add up and a failure points to one cause.
    hub::Mission m = base;
    spoil(m);
    EXPECT_FALSE(queued_mission_ready(m, hub_folder.path())) << why;
  }
  // An origin can stand in for a missing auto. Its value does not have to be a text, as the 1
  // shows.
  hub::Mission with_origin = base;
  with_origin.extra.remove("auto");
  with_origin.extra.set("origin", 1);
  EXPECT_TRUE(queued_mission_ready(with_origin, hub_folder.path()));
  // Another thread is starting it.
  std::promise<void> claimed, checked;
  // Two promises keep the order: claimed says that the claim is held, and checked keeps the
  // thread, and with it the claim, alive until the question has been asked.
  std::thread holder([&] {
    auto claim = claim_start(hub_folder.path(), 5);
    claimed.set_value();
    checked.get_future().wait();
  });
  claimed.get_future().wait();
  // Not an ASSERT: returning here would destroy the thread object before join(), which ends the
  // whole program.
  EXPECT_FALSE(queued_mission_ready(base, hub_folder.path()));
  checked.set_value();
  holder.join();
  // The claim went out of scope when the thread ended, so after join() the mission is ready again.
  EXPECT_TRUE(queued_mission_ready(base, hub_folder.path()));
}

}  // namespace
}  // namespace bm::mission
