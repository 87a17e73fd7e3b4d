/*
 * Checks how a comment on a board issue is routed: kept on the issue, or turned into a start plan
 * for an agent. A test stores a mission or an issue in the project's hub folder, calls
 * route_issue_comment, and compares the returned plan, the stored records and the log lines
 * written since a LogSince was made. Routing can change records too, moving a card back to doing
 * or taking a finished mission back, so they are read again after the call.
 */
#include "mission/board/issue_comment.h"

#include <functional>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;

// Quotes, a line break and Korean: 22 characters, far more bytes.
constexpr std::string_view kComment = "Say \"hi\"\n고쳐 주세요 please";
// The form expected inside a prompt: the line break has become one space and the quotes stay as
// they are. It is still 22 characters long.
constexpr std::string_view kCommentSaid = "Say \"hi\" 고쳐 주세요 please";

// Builds the two starting points the tests need: mission 1 with its card, or an issue made
// straight on the board. The worktree folder is a plain temporary folder, which is enough for a
// mission to count as having a place to work.
class RouteIssueComment : public testing::ProjectHubTest {
 protected:
  bm::testing::TempDir worktree{"comment-work"};

  // A mission saved with its board card; gives the card's number.
  std::int64_t mission_with_card(const std::function<void(hub::Mission&)>& change) {
    // The id is 1 on each call, so a test that calls this in a loop saves mission 1 again, and
    // stored_mission() reads the latest state.
    hub::Mission m = testing::plain_mission(1, "running");
    m.title = "Tidy the cart";
    change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    auto card = hub::find_issue_number(hub.hub_folder, 1);
    EXPECT_TRUE(card);
    return card.value_or(0);
  }
  // change runs after the agent and the folder are filled in, so a case can replace or reset
  // either of them.
  std::int64_t staffed_mission(const std::function<void(hub::Mission&)>& change = [](hub::Mission&) {}) {
    return mission_with_card([&](hub::Mission& m) {
      m.agent = "Codex 1A2B";
      m.directory = worktree.path().string();
      change(m);
    });
  }
  // An issue is created first and its fields set by a second write. unseen starts as true so that
  // a test can tell whether routing cleared it.
  hub::Issue board(std::string status, std::string assignee = "", std::optional<std::int64_t> mission = {}) {
    auto made = hub::create_issue(hub.hub_folder, "Dark mode", "Add a dark theme", "Me");
    EXPECT_TRUE(made) << made.error();
    return rewrite(made->id, [&](hub::Issue& i) {
      i.status = status;
      i.assignee = assignee;
      i.mission = mission;
      i.unseen = true;
    });
  }
  // Returns the issue as write_issue gave it back, not the copy that was changed, so a test can
  // compare it whole with a later read.
  hub::Issue rewrite(std::int64_t number, const std::function<void(hub::Issue&)>& change) {
    hub::Issue issue = stored_issue(number);
    change(issue);
    auto written = hub::write_issue(hub.hub_folder, issue);
    EXPECT_TRUE(written) << written.error();
    return written ? *written : issue;
  }
  // value() throws when the record cannot be read, which fails the test at once instead of
  // comparing an empty issue.
  hub::Issue stored_issue(std::int64_t number) { return hub::read_hub_issue(hub.hub_folder, number).value(); }
  hub::Mission stored_mission() { return hub::read_mission_file(hub.hub_folder, 1).value(); }
};

TEST_F(RouteIssueComment, CommentsOnIssuesNobodyWorksOnStayOnTheIssue) {
  struct Case {
    std::string status;
    std::optional<std::int64_t> mission;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"done", std::nullopt, "comment kept as a note: the issue is done"},
      {"waiting", std::nullopt, "comment kept as a note: the issue is waiting"},
      {"todo", std::nullopt, "comment waits: nobody works on it yet, it goes with the first request"},
      // A mission whose record does not read counts as none.
      {"todo", 99, "comment waits: nobody works on it yet, it goes with the first request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    hub::Issue before = board(c.status, "", c.mission);
    LogSince log;
    auto routed = route_issue_comment(hub, before.id, kComment);
    ASSERT_TRUE(routed) << routed.error();
    // The result has two layers. The outer one holds an error, as for issue 42 below; the inner
    // one is empty when the comment stays on the issue and holds a plan when an agent is to start.
    EXPECT_FALSE(*routed);
    EXPECT_TRUE(log.has(fmt::format("issue: #{} {}", before.id, c.line))) << log.text();
    // Compares the whole record, so even unseen has to be left as true.
    EXPECT_EQ(stored_issue(before.id), before);
  }

  auto missing = route_issue_comment(hub, 42, kComment);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #42.");
}

TEST_F(RouteIssueComment, ACommentGoesToTheAgentOfTheIssuesMissionInItsFolder) {
  // No engine is recorded here, so "codex" below comes from the agent's label, while the effort
  // comes from the mission's extra fields.
  std::int64_t card = staffed_mission([](hub::Mission& m) { m.extra.set("effort", "high"); });
  LogSince log;
  auto routed = route_issue_comment(hub, card, kComment);
  ASSERT_TRUE(routed) << routed.error();
  ASSERT_TRUE(*routed);
  const IssueStartPlan& plan = **routed;
  EXPECT_EQ(plan.mission, 1);
  EXPECT_EQ(plan.engine, "codex");
  EXPECT_EQ(plan.effort, "high");
  EXPECT_EQ(plan.folder, worktree.path());
  EXPECT_EQ(plan.agent_label, "Codex 1A2B");
  EXPECT_EQ(plan.issue, card);
  EXPECT_EQ(plan.hub_folder, hub.hub_folder.string());
  EXPECT_EQ(plan.project_folder, hub.project_folder.string());
  EXPECT_NE(plan.prompt.find(fmt::format("\"{}\"", kCommentSaid)), std::string::npos) << plan.prompt;
  EXPECT_NE(plan.prompt.find("mission_finish, with 1 as id"), std::string::npos) << plan.prompt;
  EXPECT_TRUE(log.has(fmt::format("issue: #{} comment (22 chars) goes to Codex 1A2B, the agent of mission 1", card)))
      << log.text();
  // A mission without a grader gets the desktop one, quietly.
  EXPECT_EQ(stored_mission().grader, "desktop");
  // The mission was running, not finished, so there was nothing to take back even though the
  // comment was passed on.
  EXPECT_FALSE(log.has("taken back"));
}

TEST_F(RouteIssueComment, TheMissionsEngineIsItsRecordedOneElseTheAgentsElseTheDefault) {
  struct Case {
    std::string agent;
    Json engine;
    std::string expected;
  };
  // The engine is looked for in three steps. A recorded text wins even over a label that says
  // otherwise; without one the label decides; and "codex 1A2B", with a small c, is no valid label,
  // so the default engine is used.
  const std::vector<Case> cases = {
      {"Codex 1A2B", "claude", "claude"},
      {"Grok 00FF", 7, "grok"},  // not a text: the agent's label decides
      {"codex 1A2B", nullptr, agent::default_agent()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    std::int64_t card = staffed_mission([&](hub::Mission& m) {
      m.agent = c.agent;
      // A null in the table means that the field is left out altogether, not that a null is
      // stored.
      if (!c.engine.is_null()) m.extra.set("engine", c.engine);
    });
    auto routed = route_issue_comment(hub, card, "👍👍👍");
    ASSERT_TRUE(routed && *routed);
    EXPECT_EQ((*routed)->engine, c.expected);
    EXPECT_EQ((*routed)->effort, "default");
    EXPECT_EQ((*routed)->agent_label, c.agent);
  }
}

TEST_F(RouteIssueComment, ACommentOnAFinishedMissionTakesItBackFromTheMerge) {
  std::int64_t card = staffed_mission([](hub::Mission& m) {
    m.finished = true;
    m.grader = "ci";
  });
  // A precondition: saving the finished mission has put its card in review. Without that, the move
  // to doing at the end would prove nothing.
  ASSERT_EQ(stored_issue(card).status, "review");
  LogSince log;
  auto routed = route_issue_comment(hub, card, "👍👍👍");
  ASSERT_TRUE(routed) << routed.error();
  ASSERT_TRUE(*routed);
  EXPECT_EQ((*routed)->folder, worktree.path());
  hub::Mission m = stored_mission();
  EXPECT_FALSE(m.finished.value_or(false));
  // The grader recorded before, "ci", does not survive the take-back.
  EXPECT_EQ(m.grader, "desktop");
  EXPECT_TRUE(log.has(fmt::format("mission: 1 taken back from the merge: the user commented on its issue #{}", card)))
      << log.text();
  // Three emoji are twelve bytes in UTF-8, so a count of 3 shows that characters are counted.
  EXPECT_TRUE(log.has(fmt::format("#{} comment (3 chars) goes to Codex 1A2B", card)));
  // Its card follows the mission back into the doing column.
  EXPECT_EQ(stored_issue(card).status, "doing");
}

TEST_F(RouteIssueComment, MergedOrUnstaffedMissionsKeepTheComment) {
  // Each case lacks one of the two things a running mission needs: a folder that exists, or an
  // agent.
  const std::vector<std::pair<std::string, std::function<void(hub::Mission&)>>> unstaffed = {
      {"worktree removed", [&](hub::Mission& m) { m.directory = (worktree.path() / "gone").string(); }},
      {"no agent", [](hub::Mission& m) { m.agent.reset(); }},
  };
  for (const auto& [name, change] : unstaffed) {
    SCOPED_TRACE(name);
    std::int64_t card = staffed_mission(change);
    // Made anew in each round, so a line logged for the case before cannot satisfy this one.
    LogSince waits;
    auto kept = route_issue_comment(hub, card, kComment);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(*kept);
    EXPECT_TRUE(waits.has(fmt::format("#{} comment on mission 1 waits: nobody works on the mission yet", card)))
        << waits.text();
  }

  // Merged, though its issue still says doing.
  std::int64_t merged = staffed_mission([](hub::Mission& m) { m.status = "merged"; });
  // Saving the mission also sets its card, so the doing status has to be written afterwards. It
  // sets card and mission at odds: the mission's merged status has to win.
  rewrite(merged, [](hub::Issue& i) { i.status = "doing"; });
  hub::Mission before = stored_mission();
  LogSince log;
  auto routed = route_issue_comment(hub, merged, kComment);
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_FALSE(*routed);
  EXPECT_TRUE(log.has(fmt::format("#{} comment kept as a note: mission 1 is merged", merged))) << log.text();
  EXPECT_EQ(stored_mission(), before);
}

TEST_F(RouteIssueComment, AnIssueWorkedOnWithoutAMissionGoesToANewAgentAndBackToDoing) {
  // Only grok gets an effort here. That tells the project's default apart from an engine named by
  // the issue: codex further down gets "default", not "max".
  agent::ProjectAgentDefaults defaults;
  defaults.agent = "grok";
  defaults.agents["grok"].effort = "max";
  ASSERT_TRUE(agent::save_agent_defaults(hub.hub_folder, defaults));

  // In review with nobody named: the project's pinned engine takes it.
  hub::Issue review = board("review");
  LogSince log;
  auto routed = route_issue_comment(hub, review.id, kComment);
  ASSERT_TRUE(routed) << routed.error();
  ASSERT_TRUE(*routed);
  const IssueStartPlan& plan = **routed;
  EXPECT_FALSE(plan.mission);
  EXPECT_EQ(plan.engine, "grok");
  EXPECT_EQ(plan.effort, "max");
  EXPECT_EQ(plan.folder, hub.project_folder);
  EXPECT_TRUE(plan.agent_label.starts_with("Grok ")) << plan.agent_label;
  // "Grok " is 5 characters and the agent's own part is 4, which makes 9.
  EXPECT_EQ(plan.agent_label.size(), 9u);
  EXPECT_EQ(plan.issue, review.id);
  EXPECT_NE(plan.prompt.find(fmt::format("\"{}\"", kCommentSaid)), std::string::npos) << plan.prompt;
  EXPECT_NE(plan.prompt.find("issue_update"), std::string::npos) << plan.prompt;
  EXPECT_TRUE(log.has(fmt::format("issue: #{} comment (22 chars) goes to {}; the issue was review", review.id,
                                  plan.agent_label)))
      << log.text();
  hub::Issue moved = stored_issue(review.id);
  EXPECT_EQ(moved.status, "doing");
  // The issue gets the engine's label alone, while the plan carries the full agent label.
  EXPECT_EQ(moved.assignee, "Grok");
  EXPECT_FALSE(moved.unseen);
  // Routing does not add the comment to the issue itself.
  EXPECT_EQ(moved.comments, review.comments);

  // Doing under the engine's own label: the issue is left as it is.
  hub::Issue doing = board("doing", "Codex");
  auto same = route_issue_comment(hub, doing.id, "again");
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->engine, "codex");
  EXPECT_EQ((*same)->effort, "default");
  EXPECT_TRUE((*same)->agent_label.starts_with("Codex "));
  // The whole record is equal, so unseen is still true here, unlike in the review case above.
  EXPECT_EQ(stored_issue(doing.id), doing);

  // In review under the engine's own label: still back to doing.
  hub::Issue reviewed = board("review", "Codex");
  auto back = route_issue_comment(hub, reviewed.id, "again");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->engine, "codex");
  EXPECT_EQ(stored_issue(reviewed.id).status, "doing");

  // An agent's own name as assignee becomes the engine's label.
  hub::Issue named = board("doing", "Codex 1A2B");
  auto renamed = route_issue_comment(hub, named.id, "again");
  ASSERT_TRUE(renamed && *renamed);
  EXPECT_EQ((*renamed)->engine, "codex");
  // The named agent is not called back: a new agent of the same engine takes the comment, so the
  // issue keeps just the engine's label.
  EXPECT_EQ(stored_issue(named.id).assignee, "Codex");
  EXPECT_TRUE(log.has(fmt::format("#{} comment (5 chars) goes to {}; the issue was doing", named.id,
                                  (*renamed)->agent_label)));
}

}  // namespace
}  // namespace bm::mission
