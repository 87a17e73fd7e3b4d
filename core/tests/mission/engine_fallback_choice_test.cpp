/*
 * Follows a mission whose engine reached its usage limit: it goes to another engine, stays parked,
 * or is left alone. working() creates and launches a mission, a test then edits the stored record
 * into the state it needs and calls switch_engine_after_limit or launch_continuation_session. The
 * answer is a kind, and for Start also a plan with engine, label, folder and prompt. The lasting
 * effects are in the files of the hub folder, so the tests read the mission back with stored() and
 * do not trust their older copy. The last test checks only the wording of notices.
 */
#include "mission/launch/engine_fallback_choice.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../hub/record_test_support.h"
#include "agent/engine_defaults.h"
#include "agent/engine_labels.h"
#include "agent/engine_usable.h"
#include "agent/limit_records.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/launch_mission.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The search path handed to a call decides which engines can be found. Tests pass agent_path for
// the usual set and only_codex to leave codex as the sole candidate.
class EngineFallback : public testing::AgentProjectTest {
 protected:
  bm::testing::TempDir only_codex{"codex-bin"};
  void SetUp() override {
    // This override replaces the base version, so the base has to be called by hand before the
    // extra folder is filled.
    AgentProjectTest::SetUp();
    install_agents(only_codex.path(), {"codex"});
  }
  // A mission at work on the engine in its own worktree.
  hub::Mission working(const std::string& engine) {
    auto made = create_mission(hub, "Fix the nav", std::nullopt);
    EXPECT_TRUE(made);
    hub::Mission m = *made;
    m.extra.set("engine", engine);
    // launch_mission gets only the id, so the engine must be saved first for the launch to see it.
    EXPECT_TRUE(hub::save_mission(hub.hub_folder, m));
    auto launched = launch_mission(hub, m.id, "Me", agent_path);
    EXPECT_TRUE(launched) << launched.error();
    // The session start takes it out of the queue.
    return edit(m.id, [](hub::Mission& x) { x.queued.reset(); });
  }
};

TEST_F(EngineFallback, AHandOverGoesToTheNextUsableEngineAndDropsEnginesThatCameBack) {
  hub::Mission m = working("claude");
  // Prepares the traces of earlier trouble. Codex is listed as limited although this test records
  // no limit for it, so it must count as usable again. The start error and the nudges belong to
  // the old session and have to vanish, while the effort must carry over.
  edit(m.id, [](hub::Mission& x) {
    x.extra.set("limitedEngines", Json::array({"codex"}));
    x.extra.set("startError", "old");
    x.extra.set("nudges", 2);
    x.extra.set("effort", "high");
  });
  auto handed = switch_engine_after_limit(hub, m.id, "claude", data.path(), agent_path, "Me", false);
  ASSERT_TRUE(handed) << handed.error();
  // The plan is meaningful only for Start, so the test stops here on any other kind.
  ASSERT_EQ(handed->kind, HandOverKind::Start);
  const IssueStartPlan& plan = handed->plan;
  EXPECT_EQ(plan.engine, "codex");
  EXPECT_EQ(plan.effort, "high");
  EXPECT_TRUE(plan.agent_label.starts_with("Codex ")) << plan.agent_label;
  // The new agent goes on in the same worktree; the unfinished work is there.
  EXPECT_EQ(plan.folder, fs::path(*m.directory));
  EXPECT_TRUE(plan.prompt.starts_with("The previous agent reached its usage limit. Review the work already in this "
                                      "worktree"))
      << plan.prompt;
  EXPECT_EQ(log_count("usage came back on codex since the work stopped there: it can take the work again"), 1u);
  EXPECT_EQ(log_count(fmt::format("mission {} handed from claude ({}) to codex ({}): claude reached its usage limit",
                                  m.id, *m.agent, plan.agent_label)),
            1u);

  hub::Mission after = stored(m.id);
  EXPECT_EQ(after.agent, plan.agent_label);
  EXPECT_EQ(*after.extra.find("engine"), "codex");
  // The list now names only the engine that just stopped: codex was dropped from it and claude
  // added.
  EXPECT_EQ(*after.extra.find("limitedEngines"), Json::array({"claude"}));
  EXPECT_EQ(*after.extra.find("starts"), 1);
  // The start commit is the one the worktree is on at the hand-over, so later progress can be
  // measured from there.
  EXPECT_EQ(*after.extra.find("startHead"), *agent::worktree_head(after));
  EXPECT_FALSE(after.extra.contains("startError"));
  EXPECT_FALSE(after.extra.contains("nudges"));
  hub::Issue issue = *hub::read_hub_issue(hub.hub_folder, plan.issue);
  EXPECT_EQ(issue.status, "doing");
  // Mission and board issue must carry the same label, or the board would show the wrong agent at
  // work.
  EXPECT_EQ(issue.assignee, plan.agent_label);
}

// The folder holds only codex, the engine that has just run out, so there is nobody to hand over
// to. The mission is then marked stuck with a reason, and the same news goes to the log and to the
// channel named in its record.
TEST_F(EngineFallback, WithNoEngineLeftTheMissionWaitsStuckAndSaysSo) {
  hub::Mission m = working("codex");
  edit(m.id, [](hub::Mission& x) {
    x.extra.set("bot", "Helper");
    x.extra.set("channel", "general");
  });
  auto parked = switch_engine_after_limit(hub, m.id, "codex", data.path(), only_codex.path().string(), "Me", false);
  // Having no engine left is a normal result and not an error, so the call itself succeeds.
  ASSERT_TRUE(parked) << parked.error();
  EXPECT_EQ(parked->kind, HandOverKind::NoEngine);
  hub::Mission after = stored(m.id);
  EXPECT_EQ(after.stuck, true);
  EXPECT_EQ(*after.extra.find("stuckReason"), "codex reached its usage limit and no other agent can take over");
  EXPECT_EQ(*after.extra.find("limitedEngines"), Json::array({"codex"}));
  EXPECT_TRUE(on_limited_engine(after));
  EXPECT_EQ(log_count(fmt::format("mission {} stays stopped: codex reached its usage limit and no other agent can "
                                  "take over (limited: codex)",
                                  m.id)),
            1u);
  std::string channel = read_bytes(hub.hub_folder / "channels" / "general.jsonl");
  EXPECT_NE(channel.find(fmt::format("{}: Codex reached its usage limit and no other agent can take over. It will "
                                     "continue once a limit resets.",
                                     *hub::issue_ticket_key(hub.hub_folder, m.id))),
            std::string::npos)
      << channel;

  // Stuck on a limited engine and nothing usable: nothing happens at all.
  limit("codex");
  // The file is compared byte for byte, so a repeated call on a parked mission may not even change
  // a counter or a time in it.
  const std::string before = read_bytes(hub::mission_file_path(hub.hub_folder, m.id));
  auto idle = switch_engine_after_limit(hub, m.id, "codex", data.path(), only_codex.path().string(), "Me", false);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->kind, HandOverKind::Nothing);
  EXPECT_EQ(read_bytes(hub::mission_file_path(hub.hub_folder, m.id)), before);

  // After the reset the resume may take its own engine again as soon as it is found.
  auto again = switch_engine_after_limit(hub, m.id, "codex", data.path(), only_codex.path().string(), "Me", true);
  // The arguments match the idle call above except for the last one. That flag alone turns Nothing
  // into a start on the engine that had stopped.
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->kind, HandOverKind::Start);
  EXPECT_EQ(again->plan.engine, "codex");
  EXPECT_EQ(stored(m.id).stuck, std::nullopt);
  // The list is emptied but stays in the record as an empty array, which is why it can be read
  // without a check for absence.
  EXPECT_EQ(*stored(m.id).extra.find("limitedEngines"), Json::array());
}

// A mission that cannot be handed over gives Nothing and no error, whether it is still queued or
// has no record at all, like number 99.
TEST_F(EngineFallback, MissionsOutOfReachAreLeftAlone) {
  hub::Mission queued = *create_mission(hub, "Queued", std::nullopt);
  auto result = switch_engine_after_limit(hub, queued.id, "claude", data.path(), agent_path, "Me", false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, HandOverKind::Nothing);  // queued, and no folder
  auto missing = switch_engine_after_limit(hub, 99, "claude", data.path(), agent_path, "Me", false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, HandOverKind::Nothing);
  // Without an engine or a label to go by, the answer is claude. Once a label is set, its first
  // word decides: "Grok 00FF" gives grok.
  EXPECT_EQ(current_engine(testing::plain_mission(3)), "claude");
  hub::Mission labelled = testing::plain_mission(3);
  labelled.agent = "Grok 00FF";
  EXPECT_EQ(current_engine(labelled), "grok");
}

// Takes away every way to an issue: the cards are deleted, the link is removed from the mission,
// and the title is blank, so no new card can be named after it.
TEST_F(EngineFallback, AnIssueThatCannotBeMadeLeavesTheMissionAsItWas) {
  hub::Mission m = working("claude");
  for (const hub::Issue& card : hub::read_issue_records(hub.hub_folder))
    fs::remove(hub.hub_folder / "issues" / fmt::format("{}.json", card.id));
  hub::Mission untitled = stored(m.id);
  untitled.title = "  ";
  untitled.extra.remove("issue");
  write_bytes(hub::mission_file_path(hub.hub_folder, m.id), hub::encode_mission(untitled));
  // Read after the doctored record was written, so the comparison at the end shows whether the
  // failed hand-over changed anything. A half-done change would leave a mission given to an agent
  // that never starts.
  const std::string before = read_bytes(hub::mission_file_path(hub.hub_folder, m.id));
  auto handed = switch_engine_after_limit(hub, m.id, "claude", data.path(), agent_path, "Me", false);
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "Could not find or create a board issue for the mission.");
  EXPECT_EQ(read_bytes(hub::mission_file_path(hub.hub_folder, m.id)), before);
}

// The prompt depends on the criteria. A mission without any gets the planning text with the resume
// message at its end; once a criterion exists, the message is the whole prompt. The message names
// the ticket for reading and the plain id for the tool calls.
TEST_F(EngineFallback, AContinuationSessionSaysTheMissionWasResumed) {
  hub::Mission m = working("codex");
  const std::string ticket = *hub::issue_ticket_key(hub.hub_folder, m.id);
  const std::string message = fmt::format(
      "{} has been resumed from pause. Pass {} as id to mission_get, mission_finish, and mission_progress. Check git "
      "status and git diff to see what was done before the pause, continue the remaining work to completion, and "
      "call mission_finish when done.",
      ticket, m.id);
  EXPECT_EQ(resume_message(hub, m), message);
  auto planning = launch_continuation_session(hub, m.id, "Me");
  ASSERT_TRUE(planning) << planning.error();
  ASSERT_EQ(planning->kind, HandOverKind::Start);
  EXPECT_EQ(planning->plan.engine, "codex");
  EXPECT_TRUE(planning->plan.prompt.starts_with(ticket + " of the project "));
  EXPECT_TRUE(planning->plan.prompt.ends_with("what you built'. " + message));
  EXPECT_EQ(log_count(fmt::format("mission {} resumed from pause with {} (codex)", m.id, planning->plan.agent_label)),
            1u);

  edit(m.id, [](hub::Mission& x) { x.criteria.push_back(testing::criterion(1, "works")); });
  auto checked = launch_continuation_session(hub, m.id, "Me");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->plan.prompt, message);
  edit(m.id, [](hub::Mission& x) { x.paused = true; });
  // A mission that is still paused starts no session, even though the same call worked just
  // before.
  EXPECT_EQ(launch_continuation_session(hub, m.id, "Me")->kind, HandOverKind::Nothing);
}

TEST_F(EngineFallback, StrandedQueueEntriesAreFreedOrAdopted) {
  hub::Mission held = testing::plain_mission(4);
  held.queued = true;
  held.agent = "Grok 0A0A";
  // The callback answers for the label that holds the claim. On true the mission is left as it
  // was. On false the label is cleared, but the engine it named is kept, so "Grok 0A0A" leaves
  // grok behind for the next start.
  EXPECT_FALSE(release_stale_queue_claim(held, [](const std::string&) { return true; }));
  EXPECT_EQ(held.agent, "Grok 0A0A");
  EXPECT_TRUE(release_stale_queue_claim(held, [](const std::string&) { return false; }));
  EXPECT_EQ(held.agent, std::nullopt);
  EXPECT_EQ(*held.extra.find("engine"), "grok");

  auto issue = hub::create_issue(hub.hub_folder, "Hand me over", "", "Me");
  ASSERT_TRUE(issue);
  hub::Mission m = *create_mission(hub, "Hand me over", *issue);
  // The time is passed in, so the test needs no waiting. At 10 past creation the mission is still
  // left to whoever made it, at 20 it is adopted; the limit lies somewhere between. Adoption marks
  // the mission as auto and gives it an engine.
  EXPECT_FALSE(adopt_unstarted_handover(m, hub, *m.created + 10));
  EXPECT_TRUE(adopt_unstarted_handover(m, hub, *m.created + 20));
  EXPECT_EQ(*m.extra.find("auto"), true);
  ASSERT_TRUE(m.extra.find("engine")->is_string());
  EXPECT_FALSE(adopt_unstarted_handover(m, hub, *m.created + 20));  // already adopted

  agent::ProjectAgentDefaults defaults;
  defaults.agent = "grok";
  ASSERT_TRUE(agent::save_agent_defaults(hub.hub_folder, defaults));
  EXPECT_EQ(project_default_engine(hub.hub_folder), "grok");
  EXPECT_EQ(log_count("no agent named: starting on the project's default agent grok"), 1u);
  // Entries that are not strings are skipped, and the rest keep their order.
  EXPECT_EQ(json_string_list(Json::array({"a", 1, "b", nullptr})), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bm::mission

namespace bm::mission {
namespace {

// The last argument selects Korean. There the particle after the engine name depends on its final
// sound, so Claude takes 로 but Grok takes 으로, and a plain text template would get one of them
// wrong. The engine dadi appears under its display name Voru.
TEST(EngineNotices, NameEnginesByDisplayNameInBothLanguages) {
  EXPECT_EQ(agent::handover_message("APP-3", "codex", "claude", false),
            "APP-3: Codex reached its usage limit, so Claude carries on.");
  EXPECT_EQ(agent::handover_message("APP-3", "codex", "claude", true), "APP-3: Codex가 사용 한도에 닿아 Claude로 이어서 합니다.");
  EXPECT_EQ(agent::handover_message("#4", "claude", "grok", true), "#4: Claude가 사용 한도에 닿아 Grok으로 이어서 합니다.");
  EXPECT_EQ(agent::no_engine_message("#4", "dadi", true),
            "#4: Voru가 사용 한도에 닿았고 이어받을 에이전트가 없어 잠시 멈춥니다. 한도가 풀리면 이어서 합니다.");
}

}  // namespace
}  // namespace bm::mission
