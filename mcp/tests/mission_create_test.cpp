/*
 * Drives the mission_create tool through a hub session and compares three results: the reply text,
 * the mission JSON stored in the hub, and the log. A test first puts its state in place (the
 * session settings, extra_env, stored missions) and then calls start(), but missions stored later
 * are seen too, because a call reads the hub as it stands at that moment. Ids continue from the
 * missions already there, so an empty hub gives 1 and a hub holding 3 and 4 gives 5. Refusals are
 * judged by the files as well as by the text, since a refused call must leave the hub as it was.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "hub_session.h"
#include "store/store_json.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

class MissionCreate : public testing::HubSession {
 protected:
  void SetUp() override { own_session(); }
  // The error_code overload makes a missing missions folder an empty range instead of an
  // exception, so a hub that never got a mission counts as 0. Each comparison adds 0 or 1 to the
  // total.
  std::size_t mission_files() const {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(hub / "missions", ec)) n += e.path().extension() == ".json";
    return n;
  }
  // Reads the whole log again at each call, so a search also matches lines written by earlier
  // calls of the same test.
  std::string log_text() const { return testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log"); }
};

// Goal and title carry spaces at both ends to show that they are trimmed before they are stored
// and quoted in the reply.
TEST_F(MissionCreate, MakesAQueuedMissionWithItsCriteria) {
  start();
  Answer made = call("mission_create", {{"goal", "  Keep the email after a failed login  "},
                                        {"title", " Login email "},
                                        {"engine", "codex"},
                                        {"criteria", {{{"text", "Builds"}, {"check", "true"}}, "Reads well", 7}}});
  ASSERT_FALSE(made.error) << made.text;
  EXPECT_TRUE(made.text.ends_with(
      "(mission:1) \"Login email\". Brindlemor starts it now, in a worktree of its own, and tells you here how it "
      "ended. Do not do its work yourself."))
      << made.text;
  Json m = mission_json(1);
  EXPECT_EQ(m["goal"], "Keep the email after a failed login");
  EXPECT_EQ(m["title"], "Login email");
  // A mission made with criteria is stored as running at once, although no agent works on it yet;
  // queued is what tells that Brindlemor still has to start it.
  EXPECT_EQ(m["status"], "running");
  EXPECT_EQ(m["engine"], "codex");
  EXPECT_EQ(m["queued"], true);
  EXPECT_EQ(m["origin"], "ada");
  // Fields with nothing to say are left out, not stored as empty values, so readers must test for
  // the key.
  EXPECT_FALSE(m.contains("after"));
  EXPECT_FALSE(m.contains("displayTitle"));
  // The 7 in the argument is neither text nor an object, so it is skipped and uses up no id: three
  // entries become criteria 1 and 2.
  EXPECT_EQ(m["criteria"], Json::parse(R"([{"id":1,"text":"Builds","check":"true"},{"id":2,"text":"Reads well"}])"));
  EXPECT_NE(log_text().find("1 made by ada: 2 criteria (1 with a check), after nothing, engine codex"), std::string::npos);

  // Without criteria the status stays as created and the reply says who sets them.
  Answer bare = call("mission_create", {{"goal", "Tidy up"}, {"engine", "gpt"}});
  EXPECT_TRUE(bare.text.ends_with(
      "Do not do its work yourself. It has no criteria: its agent sets its own recommended ones and starts at once."))
      << bare.text;
  Json second = mission_json(2);
  EXPECT_EQ(second["status"], "planning");
  EXPECT_EQ(second["criteria"], Json::array());
  // An unknown engine name does not fail the call. The test requires only that some other string
  // is stored in its place, so the default engine may change without breaking it.
  EXPECT_TRUE(second["engine"].is_string());
  EXPECT_NE(second["engine"], "gpt");
}

TEST_F(MissionCreate, WaitsForTheMissionsItStartsAfter) {
  put_mission({{"id", 3}, {"status", "running"}, {"title", "Three"}});
  start();
  // In the after list the string is skipped and 4.7 is cut to 4, so the call asks for missions 3
  // and 4. Mission 4 is not stored yet, and one unknown mission refuses the whole call.
  EXPECT_EQ(call("mission_create", {{"goal", "Next"}, {"after", {3, "x", 4.7}}}),
            err("There is no mission 4 to start after."));
  // The one file is mission 3, which the test stored itself.
  EXPECT_EQ(mission_files(), 1u);
  // Stored while the session is already running; the same arguments must now succeed without a
  // restart.
  put_mission({{"id", 4}, {"status", "running"}});
  Answer made = call("mission_create", {{"goal", "Next"}, {"after", {3, "x", 4.7}}});
  EXPECT_NE(made.text.find("\"Next\". Brindlemor starts it after mission 3, mission 4 are merged, in a worktree"),
            std::string::npos)
      << made.text;
  // The new id is one above the highest stored id, 4, and the list is kept as the whole numbers
  // that were understood, not as it was sent.
  EXPECT_EQ(mission_json(5)["after"], Json::parse("[3,4]"));
  Answer one = call("mission_create", {{"goal", "Later"}, {"after", {5}}});
  EXPECT_NE(one.text.find(" (mission 5) is merged, in a worktree"), std::string::npos) << one.text;
}

TEST_F(MissionCreate, RefusalsWriteNothing) {
  // One entry above the limit of 20, so a limit that is off by one would show.
  Json twenty_one = Json::array();
  for (int i = 0; i < 21; ++i) twenty_one.push_back("c");
  // Mission 1 points at the folder the test runs in. While it is running, the caller counts as
  // working inside it and may not create another mission.
  put_mission({{"id", 1}, {"status", "running"}, {"directory", fs::current_path().string()}, {"branch", "bm/1"},
               {"title", "Own"}});
  put_mission({{"id", 2}, {"status", "running"}});
  std::string mission1 = testing::read_file_text(mission_path(1));
  start();
  EXPECT_EQ(call("mission_create", {{"goal", "More"}}),
            err("You are already working inside mission 1 (mission 1). Do not split or defer work into a follow-up "
                "mission: finish everything requested in this one mission and call mission_finish."));
  // Once merged, mission 1 no longer holds the caller, so the cases below are judged by their
  // arguments.
  put_mission({{"id", 1}, {"status", "merged"}, {"directory", fs::current_path().string()}, {"branch", "bm/1"}});
  // Taken again because put_mission has just rewritten the file; the last line of the test
  // compares with this state.
  mission1 = testing::read_file_text(mission_path(1));
  // A goal of spaces counts as missing, while a number gets an error about its type. Criteria are
  // named by their place in the list: the unknown tool stands in the second one, so the error says
  // #2 although the first is fine.
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "Missing argument \"goal\": what the mission has to achieve."},
      {{{"goal", "  "}}, "Missing argument \"goal\": what the mission has to achieve."},
      {{{"goal", 5}}, "Argument \"goal\" must be text, not a number: what the mission has to achieve."},
      {{{"goal", "x"}, {"criteria", twenty_one}}, "At most 20 criteria. Join the ones that are checked together."},
      {{{"goal", "x"}, {"criteria", {{{"text", "a"}, {"check", "true"}, {"quiet", 0}}}}},
       "Criterion 1's quiet is 0: it is the 1-minute load per CPU its check needs, such as 0.5, and has to be above 0. "
       "Fix it and record the criteria again."},
      {{{"goal", "x"}, {"criteria", {{{"text", "a"}, {"quiet", true}}}}},
       "Criterion 1 has a quiet but no check: quiet tells Brindlemor when to run its check. Give it a check, or leave "
       "quiet out."},
      {{{"goal", "x"}, {"criteria", {{{"text", "a"}, {"check", "true"}}, {{"text", "b"}, {"check", "no-such-tool-bm -x"}}}}},
       "Criterion #2: `no-such-tool-bm` is not installed or not on the PATH, so this check can never pass"},
      {{{"goal", "x"}, {"criteria", {{{"text", "a"}, {"check", "/no/such/dir/run.sh"}}}}},
       "Criterion #1: the command path /no/such/dir/run.sh does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_create", c.args), err(c.error)) << c.args.dump();
  EXPECT_EQ(mission_files(), 2u);
  EXPECT_EQ(testing::read_file_text(mission_path(1)), mission1);
}

TEST_F(MissionCreate, AGoalThatMovesTheMainCheckoutsBranchIsRefused) {
  start();
  std::string p = project.string();
  // Three ways to say it have to be caught: the folder given with -C, the folder entered with cd,
  // and plain words without a command or a path.
  for (std::string goal : std::vector<std::string>{"git -C " + p + " merge feature", "cd " + p + " && git reset --hard origin/main",
                           "Fast-forward main in the main checkout"}) {
    Answer a = call("mission_create", {{"goal", goal}});
    EXPECT_TRUE(a.error);
    EXPECT_TRUE(a.text.starts_with("Refused: this mission asks to move 'main' in the project's main checkout (" + p +
                                   "). Brindlemor's main-folder guard refuses every agent that moves that branch "
                                   "there, so no agent could ever finish this mission; only the user can move"))
        << goal << "\n" << a.text;
  }
  // The goal is harmless here and the command sits in a criterion's check, so checks have to be
  // read as well as goals.
  Answer check = call("mission_create", {{"goal", "x"}, {"criteria", {{{"text", "a"}, {"check", "git -C " + p + " checkout main"}}}}});
  EXPECT_TRUE(check.text.starts_with("Refused: this mission asks to move 'main'")) << check.text;
  EXPECT_EQ(mission_files(), 0u);
  EXPECT_NE(log_text().find("mission_create by ada refused: it asks to move 'main' in the main checkout, which only "
                            "the user can move (git -C " + p + " merge feature)"),
            std::string::npos);
  // Work in a worktree of its own moves nothing there.
  EXPECT_FALSE(call("mission_create", {{"goal", "git merge feature in the worktree"}}).error);
}

TEST_F(MissionCreate, OneMissionPerWorkflowRun) {
  fs::path turns = system::data_dir() / "turns.jsonl";
  // The run id has spaces around it and is stored trimmed, as run-7. The later calls are matched
  // to mission 1 by this run, not by their goal or title.
  extra_env = {{"ZOR_WORKFLOW_RUN", " run-7 "}, {"ZOR_ENGINE", "grok"}, {"TAV_TURN_MISSIONS_FILE", turns.string()}};
  start();
  Answer first = call("mission_create", {{"goal", "Collect the data"}, {"criteria", {{{"text", "a"}, {"check", "true"}}}}});
  ASSERT_FALSE(first.error) << first.text;
  Json m = mission_json(1);
  EXPECT_EQ(m["workflowRun"], "run-7");
  EXPECT_EQ(m["engine"], "grok");
  EXPECT_NE(log_text().find("mission_create by ada names no engine: keeping the workflow step's agent grok"),
            std::string::npos);

  // The goal is the same text, so it is not added a second time. Criterion "a" with its check is
  // already there, so only "b" is new and gets id 2; the new title does not replace the label in
  // the reply.
  Answer again = call("mission_create", {{"goal", "Collect the data"},
                                         {"title", "Report"},
                                         {"criteria", {{{"text", "a"}, {"check", "true"}}, {{"text", "b"}}}}});
  EXPECT_TRUE(again.text.starts_with("merged into existing ")) << again.text;
  EXPECT_TRUE(again.text.ends_with("(mission:1) \"Collect the data\". A workflow run creates at most one mission, so "
                                   "this work was combined into it. Do not create another mission or do its work "
                                   "yourself."))
      << again.text;
  m = mission_json(1);
  EXPECT_EQ(m["goal"], "Collect the data");
  EXPECT_EQ(m["criteria"], Json::parse(R"([{"id":1,"text":"a","check":"true"},{"id":2,"text":"b"}])"));
  call("mission_create", {{"goal", "Also chart it"}, {"title", "Chart"}});
  // A different goal is appended below a separator, with its title on a line of its own, so the
  // agent still sees both requests.
  EXPECT_EQ(mission_json(1)["goal"], "Collect the data\n\n---\nChart\nAlso chart it");
  EXPECT_EQ(mission_files(), 1u);
  EXPECT_NE(log_text().find("1 reused by ada for workflow run run-7: combined goal and 1 new criteria (1 workflow = 1 "
                            "mission)"),
            std::string::npos);

  // Three calls made one mission, so the file holds one line. Its title is the goal, because the
  // first call gave no title.
  std::ifstream in(turns);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  Json turn = Json::parse(line);
  EXPECT_EQ(turn["mission"], 1);
  EXPECT_EQ(turn["title"], "Collect the data");
  EXPECT_EQ(turn["project"], "");
  EXPECT_FALSE(std::getline(in, line));  // folded requests make no new mission
}

TEST_F(MissionCreate, KoreanAppKeepsATitleInItsLanguage) {
  extra_env = {{"BRINDLEMOR_LANGUAGE", "ko"}};
  start();
  call("mission_create", {{"goal", "로그인 고치기"}, {"title", "로그인 수정"}});
  EXPECT_EQ(mission_json(1)["displayTitle"], "로그인 수정");
  // The title has no Korean letters, so the text to show is taken from the Korean goal, while the
  // title itself stays as sent.
  call("mission_create", {{"goal", "로그인 이메일 유지"}, {"title", "Keep the email"}});
  Json m = mission_json(2);
  EXPECT_EQ(m["title"], "Keep the email");
  EXPECT_EQ(m["displayTitle"], "로그인 이메일 유지");
  // An explicit display_title wins over both title and goal, and is trimmed.
  call("mission_create", {{"goal", "x"}, {"title", "Plain"}, {"display_title", " 화면 제목 "}});
  EXPECT_EQ(mission_json(3)["displayTitle"], "화면 제목");
}

// The language decides, not the letters in the title: a Korean title in an English app still adds
// no displayTitle.
TEST_F(MissionCreate, EnglishAppSetsNoDisplayTitle) {
  extra_env = {{"BRINDLEMOR_LANGUAGE", "en-GB"}};
  start();
  call("mission_create", {{"goal", "x"}, {"title", "로그인 수정"}});
  EXPECT_FALSE(mission_json(1).contains("displayTitle"));
}

TEST_F(MissionCreate, AnotherProjectNeedsApprovalAll) {
  fs::path other = system::data_dir() / "repos" / "other";
  fs::create_directories(other);
  fs::path other_hub = hub::hub_folder_name(other, system::data_dir());
  // The other project needs a hub folder of its own to be found by name; "nowhere" has none and
  // gets a different error.
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other));
  // Replaces the settings made in SetUp, so it has to come before start(). Approval "ask" is what
  // blocks the call for the project that does exist.
  own_session({{"directory", hub.string()}, {"author", "ada"}, {"project", project.string()}, {"approval", "ask"}});
  start();
  EXPECT_EQ(call("mission_create", {{"goal", "x"}, {"project", "other"}}),
            err("Creating a mission in another project requires approval \"all\"."));
  Answer nowhere = call("mission_create", {{"goal", "x"}, {"project", "nowhere"}});
  EXPECT_TRUE(nowhere.text.starts_with("No Brindlemor project matches \"nowhere\".")) << nowhere.text;
  // Neither the other project's hub nor the caller's own may have received the mission.
  EXPECT_FALSE(fs::exists(other_hub / "missions" / "1.json"));
  EXPECT_EQ(mission_files(), 0u);
}

}  // namespace
}  // namespace bm::mcp
