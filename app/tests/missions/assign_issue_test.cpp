/*
 * Runs the issue, mission and attachment commands by name with JSON arguments, then compares the
 * answer with what the hub stored, which starts were planned, which change notices went out and
 * what was logged. An assignment goes one of three ways: it starts a mission, queues one when
 * memory is short, or is refused with a sentence for the window. Memory pressure is a field of the
 * fixture's host, so a test must set it before the call it should affect. Recorded starts and
 * notices add up over a test, which is why later checks count the earlier calls too.
 */
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "hub/issue_files.h"
#include "hub/issue_store.h"
#include "mission_fixture.h"
#include "support/env.h"
#include "support/host_stand_in.h"
#include "support/recording_opener.h"

namespace bm::app::commands {
namespace {

using namespace std::chrono_literals;

// The attachment tests at the end build on this fixture too, so a change to its helpers reaches
// them as well.
class AssignIssueTest : public MissionCommandsTest {
 protected:
  std::int64_t new_issue(std::string_view title, std::string_view status = "todo") {
    Json made = create(title);
    std::int64_t id = made.at("id").get<std::int64_t>();
    if (status != "todo") {
      auto moved = call("set_issue_status", {{"project", key}, {"id", id}, {"status", status}});
      EXPECT_TRUE(moved) << moved.error();
    }
    return id;
  }
  // Keys in extra replace the defaults and new keys are added: with {"agent": "codex"} the call
  // goes out for codex, still with effort "high".
  shell::CommandResult assign(std::int64_t id, Json extra = Json::object()) {
    Json args = {{"project", key}, {"id", id}, {"agent", "claude"}, {"effort", "high"}};
    args.update(extra);
    return call("assign_issue", args);
  }
  // A mission made for the issue, changed and saved before the test uses it.
  hub::Mission linked_mission(std::int64_t issue, const std::function<void(hub::Mission&)>& change) {
    auto made = mission::create_mission(context, "Work on the issue", stored(issue));
    EXPECT_TRUE(made) << made.error();
    // If creation failed, an empty mission stands in, so the test reports the failure instead of
    // reading a value that is not there.
    hub::Mission m = made ? *made : hub::Mission{};
    change(m);
    // Saved after the change, so the returned copy and the stored mission agree.
    EXPECT_TRUE(hub::save_mission(hub, m));
    return m;
  }
  // The pressure stays critical for the rest of the test, so whatever needs a free machine has to
  // be started first.
  void fill_the_machine() { host.pressure = system::MemoryPressure::critical; }
  // Checks the type first because get<bool> throws on a value that is no boolean; null, numbers
  // and strings simply count as false.
  static bool has_true(const Json& extra_value) { return extra_value.is_boolean() && extra_value.get<bool>(); }
};

TEST_F(AssignIssueTest, AFreeMachineStartsTheMissionAndAnswersThePage) {
  std::int64_t id = new_issue("Add a login page");
  auto page = assign(id);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->at("issue").at("id"), id);
  // The answer has to carry the issue as it is after the start, already linked to its mission.
  ASSERT_TRUE(page->at("issue").contains("mission")) << page->dump();
  const Json& comments = page->at("commentList");
  ASSERT_FALSE(comments.empty());
  EXPECT_EQ(comments.back().at("text"), "Handed to Claude.");
  EXPECT_EQ(comments.back().at("author"), "Me");

  auto plans = started();
  ASSERT_EQ(plans.size(), 1u);
  // An ASSERT, because the mission id is dereferenced below.
  ASSERT_TRUE(plans[0].mission);
  EXPECT_EQ(plans[0].issue, id);
  EXPECT_EQ(plans[0].effort, "high");
  hub::Mission m = stored_mission(*plans[0].mission);
  // A started mission has a folder that exists on disk. The queue tests use the lack of one to
  // tell an unstarted mission.
  ASSERT_TRUE(m.directory);
  EXPECT_TRUE(fs::is_directory(*m.directory));
  // The start itself sends no change notice; the hub watcher tells the window.
  EXPECT_TRUE(changed_areas().empty());
}

TEST_F(AssignIssueTest, AFullMachineQueuesTheIssueAndSaysSoOnce) {
  std::int64_t id = new_issue("Add a login page");
  fill_the_machine();
  auto page = assign(id);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(started().empty());
  hub::Issue issue = stored(id);
  // Queueing still creates and links a mission; only the start is held back.
  ASSERT_TRUE(issue.mission);
  hub::Mission m = stored_mission(*issue.mission);
  EXPECT_EQ(m.queued, true);
  EXPECT_FALSE(m.directory);
  EXPECT_FALSE(m.agent);
  // The request is kept in the mission's extra fields (who asked, why it waits, which engine and
  // effort), since no start plan holds it yet.
  EXPECT_EQ(*m.extra.find("byUser"), true);
  EXPECT_EQ(*m.extra.find("memoryWait"), "memory");
  EXPECT_EQ(*m.extra.find("engine"), "claude");
  EXPECT_EQ(*m.extra.find("effort"), "high");
  EXPECT_EQ(page->at("wait"), "memory");
  // One notice names both areas, and the whole list is compared, so a second notice would fail the
  // test.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "issues"})}));
  std::string log = log_text();
  // Only the beginning of each log line is compared; the text after the colon or the name is left
  // open.
  EXPECT_NE(log.find(fmt::format("issue #{} in {} stays queued for memory: ", id, key)), std::string::npos);
  EXPECT_NE(log.find(fmt::format("issue #{} queued as mission {} for memory, not started (asked by Me: ", id, m.id)),
            std::string::npos);

  // Asked again while still full, the same unstarted mission is reused for the new agent.
  auto again = assign(id, {{"agent", "codex"}});
  ASSERT_TRUE(again) << again.error();
  // The mission id is unchanged while its engine is replaced, so repeated requests do not pile up
  // missions for one issue.
  EXPECT_EQ(stored(id).mission, m.id);
  EXPECT_EQ(*stored_mission(m.id).extra.find("engine"), "codex");
  EXPECT_TRUE(started().empty());
}

TEST_F(AssignIssueTest, ReviewAndAMissionWithItsFolderStartPastAFullGate) {
  std::int64_t review = new_issue("Check the login page", "review");
  std::int64_t working = new_issue("Add a search box");
  // Started while the machine is free, so this issue's mission already has its folder when the
  // pressure rises.
  ASSERT_TRUE(assign(working));
  ASSERT_EQ(started().size(), 1u);
  fill_the_machine();

  auto reviewed = assign(review);
  ASSERT_TRUE(reviewed) << reviewed.error();
  auto again = assign(working);
  ASSERT_TRUE(again) << again.error();

  auto plans = started();
  // The list includes the start made before the machine filled up, so the two calls under test are
  // entries 1 and 2.
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[1].issue, review);
  EXPECT_FALSE(plans[1].mission);
  EXPECT_EQ(plans[2].issue, working);
  // Handing over work that has already begun goes back to the same mission instead of making
  // another.
  EXPECT_EQ(plans[2].mission, plans[0].mission);
  EXPECT_TRUE(changed_areas().empty());
}

TEST_F(AssignIssueTest, QueueingReusesAnUnstartedMissionAndRefusesAMergedOne) {
  std::int64_t gone = new_issue("Folder was deleted");
  // The path is set but nothing exists there, which must count as not started even though the
  // field is filled.
  hub::Mission lost = linked_mission(
      gone, [&](hub::Mission& m) { m.directory = (project.path() / "no-such-worktree").string(); });

  std::int64_t merged_issue = new_issue("Shipped long ago");
  hub::Mission merged = linked_mission(merged_issue, [](hub::Mission& m) { m.status = "merged"; });
  // Reopened by hand after the merge.
  ASSERT_TRUE(call("set_issue_status", {{"project", key}, {"id", merged_issue}, {"status", "todo"}}));

  std::int64_t waiting = new_issue("Blocked on design", "waiting");
  fill_the_machine();

  ASSERT_TRUE(assign(gone)) << "a mission whose folder is gone is queued again";
  hub::Mission requeued = stored_mission(lost.id);
  EXPECT_EQ(stored(gone).mission, lost.id);
  EXPECT_EQ(requeued.queued, true);
  // The stale path is cleared as part of queueing, and the mission keeps its id.
  EXPECT_FALSE(requeued.directory);

  auto refused = assign(merged_issue);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Mission {} is merged.", merged.id));
  auto held = assign(waiting);
  ASSERT_FALSE(held);
  // On a full machine a waiting issue gets this general sentence; on a free one it gets the more
  // exact one listed in the refusal test below.
  EXPECT_EQ(held.error(), "This issue cannot be started right now.");
  EXPECT_TRUE(started().empty());
  // Of the three assignments only the first changed anything, so the two refusals must send no
  // notice.
  EXPECT_EQ(changed_areas().size(), 1u);
}

TEST_F(AssignIssueTest, AMeasuringRunNeverQueues) {
  std::int64_t id = new_issue("Add a login page");
  fill_the_machine();
  set_program_args({"brindlemor", "--measure"});
  auto page = assign(id);
  // The arguments outlive the call, so they are put back before the ASSERT, which would otherwise
  // leave the test early and pass "--measure" on to later ones.
  set_program_args({});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(AssignIssueTest, TheGoalLoopChoiceIsStoredBeforeTheHandOver) {
  std::int64_t looped = new_issue("Keep the tests green");
  std::int64_t plain = new_issue("Fix the footer");
  ASSERT_TRUE(assign(looped, {{"goalLoop", true}}));
  // False is the same as no choice: the key is left out of both the issue and its mission, not
  // stored as false.
  ASSERT_TRUE(assign(plain, {{"goalLoop", false}}));

  hub::Issue issue = stored(looped);
  // find gives a null pointer for a missing key, which is why absence is tested against nullptr
  // throughout.
  ASSERT_NE(issue.extra.find("goalLoop"), nullptr);
  hub::Mission m = stored_mission(*issue.mission);
  EXPECT_TRUE(has_true(*m.extra.find("goalLoop")));
  // Switching the loop on also records when it began; the mission test further down relies on that
  // time staying put.
  EXPECT_TRUE(m.extra.contains("goalStartedAt"));

  hub::Issue other = stored(plain);
  EXPECT_EQ(other.extra.find("goalLoop"), nullptr);
  ASSERT_TRUE(other.mission);
  EXPECT_FALSE(stored_mission(*other.mission).extra.contains("goalLoop"));
  EXPECT_EQ(started().size(), 2u);
}

TEST_F(AssignIssueTest, RefusalsReachTheWindowAsTheirSentence) {
  std::int64_t waiting = new_issue("Wait for the designer", "waiting");
  std::int64_t done = new_issue("Old work", "done");
  std::int64_t todo = new_issue("New work");
  struct Case {
    Json args;
    std::string error;
  };
  // Each case spoils one thing about a valid request. Issue 99 appears twice because with goalLoop
  // the choice is stored first, and that earlier step must refuse with the same sentence.
  const Case cases[] = {
      {{{"project", key}, {"id", todo}, {"agent", "nobody"}, {"effort", "high"}}, "Unknown agent \"nobody\"."},
      {{{"project", key}, {"id", waiting}, {"agent", "claude"}, {"effort", "high"}},
       "This issue is waiting. Move it back to todo first."},
      {{{"project", key}, {"id", done}, {"agent", "claude"}, {"effort", "high"}}, "This issue is already done."},
      {{{"project", key}, {"id", 99}, {"agent", "claude"}, {"effort", "high"}}, "There is no issue #99."},
      {{{"project", key}, {"id", 99}, {"agent", "claude"}, {"effort", "high"}, {"goalLoop", true}},
       "There is no issue #99."},
      {{{"project", "nowhere"}, {"id", todo}, {"agent", "claude"}, {"effort", "high"}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto answer = call("assign_issue", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
  }
  EXPECT_TRUE(started().empty());

  // A goal loop switched on before a refused start stays on.
  auto refused = assign(waiting, {{"goalLoop", true}});
  ASSERT_FALSE(refused);
  // The choice is written before the start is checked, and a refusal does not take it back.
  EXPECT_NE(stored(waiting).extra.find("goalLoop"), nullptr);
}

TEST_F(AssignIssueTest, TheIssueGoalLoopFollowsOnToItsMissionUnlessMerged) {
  std::int64_t id = new_issue("Keep the tests green");
  hub::Mission made = linked_mission(id, [](hub::Mission&) {});
  // Makes sure the link exists, as the rest of the test depends on the issue leading to this
  // mission.
  ASSERT_EQ(stored(id).mission, made.id);

  auto on = call("set_issue_goal_loop", {{"project", key}, {"id", id}, {"enabled", true}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->at("issue").at("goalLoop"), true);
  // Read again after the command, so that saving it as merged below keeps the goal loop fields;
  // the older copy would wipe them.
  hub::Mission m = stored_mission(made.id);
  EXPECT_TRUE(has_true(*m.extra.find("goalLoop")));
  // The goal loop brings auto mode with it on the mission.
  EXPECT_TRUE(has_true(*m.extra.find("auto")));

  m.status = "merged";
  ASSERT_TRUE(hub::save_mission(hub, m));
  auto off = call("set_issue_goal_loop", {{"project", key}, {"id", id}, {"enabled", false}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->at("issue").contains("goalLoop"));
  EXPECT_EQ(stored(id).extra.find("goalLoop"), nullptr);
  // The issue drops its key but the merged mission keeps its own: a finished mission is no longer
  // changed from the issue.
  EXPECT_TRUE(stored_mission(made.id).extra.contains("goalLoop"));

  auto missing = call("set_issue_goal_loop", {{"project", key}, {"id", 99}, {"enabled", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #99.");
}

TEST_F(AssignIssueTest, TheMissionGoalLoopOffKeepsItsStartAndAutoMode) {
  hub::Mission m = make_mission("Keep the tests green");
  auto on = call("set_mission_goal_loop", {{"project", key}, {"id", m.id}, {"enabled", true}});
  ASSERT_TRUE(on) << on.error();
  ASSERT_TRUE(on->is_array());
  // This command answers with a list of missions, so the right one has to be searched for by id.
  ASSERT_NE(find_view(*on, m.id), nullptr);
  // Kept as a copy to compare with after switching off and on again.
  Json started_at = *stored_mission(m.id).extra.find("goalStartedAt");

  hub::Mission stalled = stored_mission(m.id);
  // Set by hand to stand for a loop that has stalled, so that switching off has something to
  // clear.
  stalled.extra.set("goalStallStreak", 3);
  stalled.extra.set("goalProgressHash", "abc");
  ASSERT_TRUE(hub::save_mission(hub, stalled));
  auto off = call("set_mission_goal_loop", {{"project", key}, {"id", m.id}, {"enabled", false}});
  ASSERT_TRUE(off) << off.error();
  hub::Mission after = stored_mission(m.id);
  // The loop's flag and its progress counters go, so a later run does not inherit an old stall
  // streak.
  for (const char* gone : {"goalLoop", "goalStallStreak", "goalProgressHash"})
    EXPECT_FALSE(after.extra.contains(gone)) << gone;
  EXPECT_TRUE(has_true(*after.extra.find("auto")));
  EXPECT_EQ(*after.extra.find("goalStartedAt"), started_at);

  // Switched on again, the first start time stays.
  ASSERT_TRUE(call("set_mission_goal_loop", {{"project", key}, {"id", m.id}, {"enabled", true}}));
  EXPECT_EQ(*stored_mission(m.id).extra.find("goalStartedAt"), started_at);

  auto missing = call("set_mission_goal_loop", {{"project", key}, {"id", 999}, {"enabled", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no mission 999.");
}

// A session folder as the session start writes it; with `live`, a real process that
// names the folder's socket the way a terminal host does.
class SessionFolder {
 public:
  SessionFolder(const fs::path& data, const std::string& id, const Json& meta, bool live) : m_folder(data / "sessions" / id) {
    fs::create_directories(m_folder);
    write_text(m_folder / "meta.json", meta.dump());
    // The host starts after meta.json is written, so a live session is never without its
    // description. A session that is not live is just the folder.
    if (live) m_host.emplace(m_folder);
  }
  // Stops only the host. The folder and meta.json stay, which turns a live session into a dead one
  // that can still be found on disk.
  void end() { m_host.reset(); }

 private:
  // Declared before the host so that it is initialised first, as the constructor body hands it on.
  fs::path m_folder;
  std::optional<bm::testing::HostStandIn> m_host;
};

TEST_F(AssignIssueTest, ThePageNamesTheLiveSessionOfTheMissionsAgent) {
  std::int64_t id = new_issue("Add a login page");
  linked_mission(id, [](hub::Mission& m) { m.agent = "Claude 1A2B"; });
  // A failed call gives a string instead of null, so it cannot pass for "no session" in the
  // comparisons below.
  auto page = [&] {
    auto answer = call("issue", {{"project", key}, {"id", id}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->at("session") : Json("no answer");
  };
  EXPECT_EQ(page(), nullptr);

  const fs::path data = system::data_dir();
  testing::TempDir elsewhere{"bm-other-hub"};
  // Each of these three misses one condition: a running host, this hub, or the mission's agent as
  // author. All have a later lastActive (90, 80, 70) than the real matches (20 and 10), so picking
  // by time alone would choose wrongly.
  SessionFolder dead(data, "claude-dead", {{"author", "Claude 1A2B"}, {"hub", hub.string()}, {"lastActive", 90}}, false);
  SessionFolder other_hub(data, "claude-other",
                          {{"author", "Claude 1A2B"}, {"hub", elsewhere.path().string()}, {"lastActive", 80}}, true);
  SessionFolder other_author(data, "codex-live", {{"author", "Codex 9F9F"}, {"hub", hub.string()}, {"lastActive", 70}},
                             true);
  EXPECT_EQ(page(), nullptr);

  SessionFolder older(data, "claude-older", {{"author", "Claude 1A2B"}, {"hub", hub.string()}, {"lastActive", 10}}, true);
  SessionFolder newer(data, "claude-newer", {{"author", "Claude 1A2B"}, {"hub", hub.string()}, {"lastActive", 20}}, true);
  // Both match, so the later lastActive wins, 20 over 10. Once its host has ended the older one
  // takes over, and after that there is none.
  EXPECT_EQ(page(), "claude-newer");
  newer.end();
  EXPECT_EQ(page(), "claude-older");
  older.end();
  EXPECT_EQ(page(), nullptr);
}

// The desktop's opener is played by a stand-in that records its arguments; it goes on
// PATH after the fixture's own search path, and off it before that is put back.
class OpenAttachmentTest : public AssignIssueTest {
 protected:
  void SetUp() override {
    AssignIssueTest::SetUp();
    opener.emplace();
  }
  void TearDown() override {
    opener.reset();
    AssignIssueTest::TearDown();
  }
  // An issue with one attached file made from the given project file.
  std::pair<std::int64_t, std::string> attached(const std::string& name) {
    fs::path source = project.path() / name;
    write_text(source, "content\n");
    Json made = create("With a file", {{"files", Json::array({source.string()})}});
    std::int64_t id = made.at("id").get<std::int64_t>();
    hub::Issue issue = stored(id);
    const Json* list = issue.extra.find("attachments");
    EXPECT_TRUE(list && list->size() == 1u);
    // The path is the one the hub stored, not the project file it was made from. It is empty when
    // nothing was attached.
    return {id, list && !list->empty() ? list->at(0).get<std::string>() : std::string()};
  }
  shell::CommandResult open(std::int64_t id, const std::string& path) {
    return call("open_attachment", {{"project", key}, {"id", id}, {"path", path}});
  }
  // Optional so that SetUp and TearDown decide when it exists, rather than the fixture's
  // construction.
  std::optional<testing::RecordingOpener> opener;
  testing::TempDir outside{"bm-outside"};
};

TEST_F(OpenAttachmentTest, AnAttachedFileOpensItselfAndAProgramItsFolder) {
  auto [id, path] = attached("notes.txt");
  auto answer = open(id, path);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // The opener's record is waited for, as it may arrive after the command has answered. The path
  // must be the canonical one, with links resolved.
  EXPECT_EQ(opener->wait_for(1), testing::RecordingOpener::Calls{{fs::canonical(path).string()}});
  EXPECT_NE(log_text().find(fmt::format("#{} attachment {} opened", id, path)), std::string::npos);

  // Empties the record, so the next wait sees only the script's call.
  opener->take();
  auto [tool_id, tool] = attached("install.sh");
  ASSERT_TRUE(open(tool_id, tool));
  // For a script the folder is handed to the desktop, so opening it cannot run it.
  EXPECT_EQ(opener->wait_for(1), testing::RecordingOpener::Calls{{fs::canonical(tool).parent_path().string()}});
}

TEST_F(OpenAttachmentTest, PathsThatAreNotItsAttachmentsAreRefused) {
  auto [id, path] = attached("notes.txt");
  // A listed attachment that is a link to a file outside the allowed folders.
  fs::path secret = outside.path() / "secret.txt";
  write_text(secret, "secret\n");
  // The link lies in the issue's own folder and is listed below, so only resolving it shows that
  // it leads outside.
  fs::path link = hub::issue_files_dir(hub, id) / "link.txt";
  fs::create_symlink(secret, link);
  hub::Issue issue = stored(id);
  Json list = *issue.extra.find("attachments");
  list.push_back(link.string());
  issue.extra.set("attachments", list);
  ASSERT_TRUE(hub::write_issue(hub, issue));

  // The listed link, the file it points to, and the project file the attachment was made from:
  // being the source of an attachment does not make a path one.
  for (const std::string& given : {link.string(), secret.string(), (project.path() / "notes.txt").string()}) {
    auto answer = open(id, given);
    ASSERT_FALSE(answer) << given;
    EXPECT_EQ(answer.error(), "This file is not attached to the issue.");
    EXPECT_NE(log_text().find(fmt::format("#{} open refused: {} is not one of its attachments", id, given)),
              std::string::npos);
  }
  // An issue number that was never created gets the same sentence as a wrong path.
  auto other_issue = open(id + 100, path);
  ASSERT_FALSE(other_issue);
  EXPECT_EQ(other_issue.error(), "This file is not attached to the issue.");
  // Gives an opener started by mistake time to record its call; an immediate check could pass too
  // early.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(opener->calls().empty());
}

TEST_F(OpenAttachmentTest, AnOpenerThatCannotStartIsReported) {
  auto [id, path] = attached("notes.txt");
  // Set after the attachment is made and restored when the test body ends, before TearDown takes
  // the opener off the path again.
  testing::ScopedEnv no_opener("PATH", "/nonexistent");
  auto answer = open(id, path);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("xdg-open"), std::string::npos) << answer.error();
  EXPECT_NE(log_text().find(fmt::format("#{} attachment {} could not be opened: ", id, path)), std::string::npos);
}

}  // namespace
}  // namespace bm::app::commands
