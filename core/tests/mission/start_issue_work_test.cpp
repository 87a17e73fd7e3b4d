/*
 * Hands board issues to an agent through start_issue_work and checks the result in three places:
 * the returned plan, the issue and mission files in the hub folder, and the log. A typical test
 * creates an issue, rewrites its file to set up a state, starts work, and then reads the files
 * again, because the copies it holds do not follow changes on disk. Successful starts either give
 * the issue a mission with its own worktree or, for an issue in review, use the project folder
 * without a mission. The refusals check the message and, in several cases, what was or was not
 * written.
 */
#include "mission/board/start_issue_work.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "../hub/record_test_support.h"
#include "agent/engine_defaults.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/start_claim.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::folder_listing;
using bm::testing::log_count;

class StartIssueWork : public testing::ProjectHubTest {
 protected:
  // Inside this fixture hub names both a namespace and an inherited member. Before :: the compiler
  // considers only namespaces and types, so hub::create_issue and hub.hub_folder can stand side by
  // side.
  hub::Issue board(std::string title, std::string body = "") {
    auto made = hub::create_issue(hub.hub_folder, title, body, "Me");
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // Works on its own copy and writes the whole issue, so the caller's variable stays as it was.
  // After the file has changed, pass a freshly read issue or the returned one; an older copy would
  // put back old fields.
  hub::Issue rewrite(hub::Issue issue, const std::function<void(hub::Issue&)>& change) {
    change(issue);
    auto written = hub::write_issue(hub.hub_folder, issue);
    EXPECT_TRUE(written) << written.error();
    return *written;
  }
  // Dereferences without a check, so the mission's file must exist.
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }
  // The existence test has to come first, because fs::is_empty throws for a path that is not
  // there.
  bool no_missions() { return !fs::exists(hub.hub_folder / "missions") || fs::is_empty(hub.hub_folder / "missions"); }
};

TEST_F(StartIssueWork, ABoardIssueGetsAMissionAWorktreeAndAStartPlan) {
  agent::ProjectAgentDefaults defaults;
  // The start below asks for effort "default", which is resolved to this setting for codex.
  defaults.agents["codex"].effort = "xhigh";
  ASSERT_TRUE(agent::save_agent_defaults(hub.hub_folder, defaults));
  // The flag set on the issue has to reach the mission: it is checked below as goalLoop, as a
  // numeric goalStartedAt and as a passage in the prompt.
  hub::Issue issue = rewrite(board("Dark mode", "Add a dark theme"), [](hub::Issue& i) { i.extra.set("goalLoop", true); });

  auto plan = start_issue_work(hub, issue.id, "codex", "default", "Me");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(plan->mission);
  const std::int64_t id = *plan->mission;
  EXPECT_EQ(plan->engine, "codex");
  EXPECT_EQ(plan->effort, "xhigh");
  EXPECT_TRUE(plan->agent_label.starts_with("Codex ")) << plan->agent_label;
  EXPECT_EQ(plan->issue, issue.id);
  EXPECT_EQ(log_count(fmt::format("#{} takes the project's effort xhigh for codex", issue.id)), 1u);
  EXPECT_EQ(log_count(fmt::format("{} created from issue #{}, given to codex, mode auto, effort xhigh", id, issue.id)),
            1u);

  hub::Mission m = stored(id);
  // The goal is the title, a blank line and the body.
  EXPECT_EQ(m.goal, "Dark mode\n\nAdd a dark theme");
  EXPECT_EQ(m.agent, plan->agent_label);
  EXPECT_EQ(m.grader, "desktop");
  EXPECT_EQ(*m.extra.find("engine"), "codex");
  EXPECT_EQ(*m.extra.find("auto"), true);
  EXPECT_EQ(*m.extra.find("effort"), "xhigh");
  EXPECT_EQ(*m.extra.find("starts"), 1);
  EXPECT_EQ(*m.extra.find("goalLoop"), true);
  EXPECT_TRUE(m.extra.find("goalStartedAt")->is_number());
  ASSERT_TRUE(m.directory);
  EXPECT_EQ(plan->folder, fs::path(*m.directory));
  // Asks git itself which branch is checked out in the mission's folder, so the stored branch name
  // is compared with the real worktree. The line feed is part of git's output.
  EXPECT_EQ(bm::git::testing::git_ok(*m.directory, {"rev-parse", "--abbrev-ref", "HEAD"}), *m.branch + "\n");
  EXPECT_NE(plan->prompt.find("This mission is in Goal loop mode"), std::string::npos);

  hub::Issue after = *hub::read_hub_issue(hub.hub_folder, issue.id);
  EXPECT_EQ(after.mission, id);
  EXPECT_EQ(after.comments.back().author, "Me");
  EXPECT_EQ(after.comments.back().text, "Handed to Codex.");
  EXPECT_EQ(log_count(fmt::format("#{} handed to {} as mission {}, effort xhigh: it is {} on the board", issue.id,
                                  plan->agent_label, id, after.status)),
            1u);

  // The same issue again finds its mission; the effort given is used as it stands.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto again = start_issue_work(hub, issue.id, "codex", " high ", "Me");
  ASSERT_TRUE(again) << again.error();
  // A second start reuses the mission instead of making another, and the blanks around the given
  // effort are trimmed.
  EXPECT_EQ(again->mission, id);
  EXPECT_EQ(again->effort, "high");
  EXPECT_EQ(log_count(fmt::format("#{} takes the project's effort high for codex", issue.id)), 1u);
}

TEST_F(StartIssueWork, RefusalsLeaveEveryFileAsItWas) {
  hub::Issue issue = board("Refused");
  // The raw bytes are compared, so even a rewrite with the same meaning but another layout would
  // be noticed.
  const std::string before = bm::testing::read_bytes(hub.hub_folder / "issues" / fmt::format("{}.json", issue.id));
  // Agent names must match exactly: neither a capital letter nor the longer "claude code" is
  // accepted for claude.
  for (const char* agent : {"Claude", "claude code", "gpt"}) {
    auto refused = start_issue_work(hub, issue.id, agent, "default", "Me");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("Unknown agent \"{}\".", agent));
  }
  EXPECT_EQ(bm::testing::read_bytes(hub.hub_folder / "issues" / fmt::format("{}.json", issue.id)), before);
  EXPECT_EQ(start_issue_work(hub, 404, "claude", "low", "Me").error(), "There is no issue #404.");
  rewrite(issue, [](hub::Issue& i) { i.status = "waiting"; });
  EXPECT_EQ(start_issue_work(hub, issue.id, "claude", "low", "Me").error(),
            "This issue is waiting. Move it back to todo first.");
  // Read again because issue still holds the state from before it was set to waiting.
  rewrite(*hub::read_hub_issue(hub.hub_folder, issue.id), [](hub::Issue& i) { i.status = "done"; });
  EXPECT_EQ(start_issue_work(hub, issue.id, "claude", "low", "Me").error(), "This issue is already done.");
  // Covers the refusals for the agent, the unknown issue and both statuses at once: none of them
  // may leave a mission behind.
  EXPECT_TRUE(no_missions());
  EXPECT_EQ(log_count(fmt::format("#{} not handed to claude: it is done", issue.id)), 1u);
}

TEST_F(StartIssueWork, AnIssueInReviewIsHandedOverToBeReviewed) {
  hub::Issue issue = rewrite(board("Check it"), [](hub::Issue& i) { i.status = "review"; });
  auto plan = start_issue_work(hub, issue.id, "grok", "default", "Me");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->mission, std::nullopt);
  // A review needs no worktree, so the agent works in the project folder itself. The handover is
  // still recorded as a comment on the issue.
  EXPECT_EQ(plan->folder, hub.project_folder);
  EXPECT_TRUE(plan->prompt.starts_with(fmt::format("Issue #{} \"Check it\" is finished and waits for review.",
                                                   issue.id)));
  EXPECT_EQ(hub::read_hub_issue(hub.hub_folder, issue.id)->comments.back().text, "Handed to Grok.");
  EXPECT_TRUE(no_missions());
}

TEST_F(StartIssueWork, TheIssuesMissionDecidesWhatHappens) {
  // No mission 99 exists, so the link leads nowhere and the start must make a new mission instead
  // of failing.
  hub::Issue orphan = rewrite(board("Orphan"), [](hub::Issue& i) { i.mission = 99; });
  auto fresh = start_issue_work(hub, orphan.id, "claude", "low", "Me");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->mission, 99);

  hub::Mission merged = stored(*fresh->mission);
  merged.status = "merged";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, merged));
  rewrite(*hub::read_hub_issue(hub.hub_folder, orphan.id), [](hub::Issue& i) { i.status = "todo"; });
  EXPECT_EQ(start_issue_work(hub, orphan.id, "claude", "low", "Me").error(),
            fmt::format("Mission {} is merged.", merged.id));

  // Created with a title, which is then cleared in the file.
  hub::Issue empty = rewrite(board("x"), [](hub::Issue& i) { i.title.clear(); });
  auto refused = start_issue_work(hub, empty.id, "claude", "low", "Me");
  ASSERT_FALSE(refused);
  // The expected text comes from create_mission itself, so the test checks that its error is
  // passed on unchanged, whatever the wording.
  EXPECT_EQ(refused.error(), create_mission(hub, "", empty).error());
}

TEST_F(StartIssueWork, AStartHeldElsewhereOrAFailedWorktreeIsReported) {
  hub::Issue issue = board("Busy");
  // Made beforehand so that the holder has a mission id to claim; the start below must then come
  // upon this same mission.
  hub::Mission m = *create_mission(hub, "Busy", issue);
  // The first promise tells the test that the claim is held, the second tells the holder to let
  // go. Without the first, the start could run before the claim was taken.
  std::promise<void> claimed, done;
  std::thread holder([&] {
    auto claim = claim_start(hub.hub_folder, m.id);
    claimed.set_value();
    done.get_future().wait();
  });
  claimed.get_future().wait();
  auto busy = start_issue_work(hub, issue.id, "claude", "low", "Me");
  // The holder must be released and joined before the ASSERT below. A failing ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the whole program.
  done.set_value();
  holder.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "launch-busy: This mission is already being started.");
  // A start that finds the claim taken must not write to the mission, since another start is at
  // work on it.
  EXPECT_FALSE(stored(m.id).extra.contains("engine"));

  hub::Mission paused = stored(m.id);
  paused.paused = true;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, paused));
  auto failed = start_issue_work(hub, issue.id, "claude", "low", "Me");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "This mission is paused. Resume it first.");
  // Unlike the busy case, this start got past the claim, so its failure is kept on the mission
  // along with the chosen engine.
  hub::Mission after = stored(m.id);
  EXPECT_EQ(*after.extra.find("startError"), "This mission is paused. Resume it first.");
  EXPECT_EQ(*after.extra.find("engine"), "claude");
  EXPECT_EQ(log_count(fmt::format("{} not started for issue #{}: This mission is paused. Resume it first.", m.id,
                                  issue.id)),
            1u);
}

}  // namespace
}  // namespace bm::mission
