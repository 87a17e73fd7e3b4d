// A typed request's whole road with the real claude and the real codex, started by the
// real desktop program in a fresh pool worktree under the companion's host, against the
// model services' stand-in: no question holds it at its start, it defines and finishes
// its mission through `brindlemor-zor mcp`, claude's Stop hook ends the turn, and the
// grading round merges the work.
#include <gtest/gtest.h>

#include <algorithm>

#include "git/worktree_pool.h"
#include "hub/mission_files.h"
#include "road/road_home.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::testing::write_file;

class RealAgentRoad : public RealAgentHome {
 protected:
  RealAgentRoad() : RealAgentHome("real-agent-road") {}
  // CI runs as root, where claude takes approval "all" only in a sandbox, which a
  // throwaway home and checkout are.
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_agent_home("all")); }

  // Starts the request with `engine`, attaches a view to its session and waits for the
  // merge, ending early when the tool stops at one of `questions` (which nobody would
  // answer); gives the mission as it started.
  std::optional<hub::Mission> work_to_merge(DesktopProgram& program, const bm::testing::ModelStandIn& model,
                                            const std::string& goal, const std::string& engine,
                                            std::initializer_list<const char*> questions) {
    // A start the queue claimed first answers "launch-busy" and goes on all the same.
    auto list = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", engine}});
    EXPECT_TRUE(list || list.error().starts_with("launch-busy")) << list.error() << program.output();
    std::optional<hub::Mission> mission;
    bool placed = poll_until(60s, [&] {
      mission = hub::read_mission_file(data / "hub" / hub_key, 1);
      return mission && mission->directory && mission->base_branch;
    });
    EXPECT_TRUE(placed) << said(program);
    if (!placed) return std::nullopt;
    std::optional<std::string> session;
    EXPECT_TRUE(poll_until(90s, [&] { return (session = session_of(1)).has_value(); })) << said(program);
    if (!session) return std::nullopt;
    auto attached = program.invoke("terminal_attach", {{"id", *session}, {"token", "view-1"}});
    EXPECT_TRUE(attached) << attached.error();
    auto asked = [&] {
      std::string screen = terminal_text(program, "view-1");
      return std::any_of(questions.begin(), questions.end(),
                         [&](const char* q) { return screen.find(q) != std::string::npos; });
    };
    bool ended = poll_until(240s, [&] {
      auto m = hub::read_mission_file(data / "hub" / hub_key, 1);
      return asked() || (m && m->status == "merged");
    });
    EXPECT_TRUE(ended) << said(program) << "\n--- model turns: " << model.turns().size();
    EXPECT_FALSE(asked()) << said(program);
    if (!ended || asked()) return std::nullopt;
    return mission;
  }
};

TEST_F(RealAgentRoad, ATypedRequestIsWorkedByTheRealClaudeAndMerged) {
  const std::string goal = "Add a greeting file for new users";
  // The first mission of a fresh hub has the number 1.
  Json criteria = Json::array({Json{{"text", "The greeting file says hello"}, {"check", "grep -q hello greeting.txt"}}});
  Json script = {
      {"conversations",
       Json::array({Json{
           {"match", goal},
           {"turns",
            Json::array({tool_turn("t1", "Bash",
                                   Json{{"command", "printf 'hello\\n' > greeting.txt && git add greeting.txt && "
                                                    "git commit -qm 'feat: add the greeting'"},
                                        {"description", "add the greeting"}}),
                         tool_turn("t2", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", criteria}}),
                         tool_turn("t3", "mcp__brindlemor__mission_finish",
                                   Json{{"id", 1}, {"summary", "Added the greeting file."}}),
                         Json{{"text", "agent done"}}})}}})}};
  bm::testing::ModelStandIn model(script);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error();
  auto mission = work_to_merge(program, model, goal, "claude", {"Trust", "Bypass", "API key"});
  ASSERT_TRUE(mission);
  EXPECT_TRUE(mission->title.starts_with("Add a greeting")) << mission->title;
  fs::path worktree = *mission->directory;
  std::string work_branch = *mission->base_branch;

  Json claude_settings = Json::parse(std::ifstream(home / ".claude.json"), nullptr, false);
  EXPECT_EQ(claude_settings["projects"][worktree.string()]["hasTrustDialogAccepted"], true) << claude_settings.dump(1);
  EXPECT_EQ(claude_settings["numStartups"].is_number(), true) << "the tool's own keys stay";

  // Both mission tools answered through the companion, not as refusals.
  auto turns = model.turns();
  for (const char* id : {"t1", "t2", "t3"}) {
    auto result = bm::testing::find_tool_result(turns, id);
    ASSERT_TRUE(result) << id;
    EXPECT_FALSE(result->is_error) << id << ": " << result->text;
  }
  // One request for each step of the script: nothing sent the model back to work.
  EXPECT_EQ(turns.size(), 4u);
  // Claude's transcript shows the Stop hooks ran once and let the turn end.
  auto transcripts = [&] {
    std::string all;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(home / ".claude" / "projects", error))
      if (e.path().extension() == ".jsonl") all += bm::testing::read_text(e.path());
    return all;
  };
  EXPECT_TRUE(poll_until(60s, [&] { return transcripts().find("stop_hook_summary") != std::string::npos; }))
      << transcripts();
  std::string transcript = transcripts();
  std::size_t summaries = 0;
  for (auto at = transcript.find("stop_hook_summary"); at != std::string::npos;
       at = transcript.find("stop_hook_summary", at + 1))
    ++summaries;
  EXPECT_EQ(summaries, 1u);
  EXPECT_NE(transcript.find(R"("preventedContinuation":false)"), std::string::npos);
  EXPECT_NE(transcript.find("printf finished >"), std::string::npos) << "our activity hook was among them";

  auto merged = *hub::read_mission_file(data / "hub" / hub_key, 1);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].passed, true);
  EXPECT_EQ(git_ok(project, {"show", work_branch + ":greeting.txt"}), "hello\n");
  // The clean-up waits for the agent's turn to end, then gives the worktree back.
  EXPECT_TRUE(poll_until(60s, [&] { return git::pool_slot_is_idle(worktree.string()); }))
      << "the worktree went back to the pool";
}

TEST_F(RealAgentRoad, ATypedRequestIsWorkedByTheRealCodexAndMerged) {
  const std::string goal = "Add a farewell file for leaving users";
  Json criteria = Json::array({Json{{"text", "The farewell file says goodbye"}, {"check", "grep -q goodbye farewell.txt"}}});
  Json script = {
      {"conversations",
       Json::array({Json{
           {"match", goal},
           {"turns", Json::array({tool_turn("c1", "exec_command",
                                            Json{{"cmd", "printf 'goodbye\\n' > farewell.txt && git add farewell.txt && "
                                                         "git commit -qm 'feat: add the farewell'"}}),
                                  codex_tool_turn("c2", "mission_define", Json{{"id", 1}, {"criteria", criteria}}),
                                  codex_tool_turn("c3", "mission_finish",
                                                  Json{{"id", 1}, {"summary", "Added the farewell file."}}),
                                  Json{{"text", "agent done"}}})}}})}};
  bm::testing::ModelStandIn model(script);
  // No folder is trusted yet.
  const std::string settings = codex_settings(model);
  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error();
  // The screen's words come between cursor moves, so single words are looked for.
  auto mission = work_to_merge(program, model, goal, "codex", {"Trust", "Sign in", "Update"});
  ASSERT_TRUE(mission);
  fs::path worktree = *mission->directory;
  std::string work_branch = *mission->base_branch;

  // The trust entry went into codex's own settings after the user's, which stay as they were.
  std::string after = bm::testing::read_text(home / ".codex" / "config.toml");
  EXPECT_TRUE(after.starts_with(settings)) << after;
  EXPECT_NE(after.find(fmt::format("[projects.\"{}\"]\ntrust_level = \"trusted\"\n", worktree.string())),
            std::string::npos)
      << after;

  auto turns = model.turns();
  for (const char* id : {"c1", "c2", "c3"}) {
    auto result = bm::testing::find_tool_result(turns, id);
    ASSERT_TRUE(result) << id;
    EXPECT_FALSE(result->is_error) << id << ": " << result->text;
    EXPECT_EQ(result->text.find("only work"), std::string::npos) << id << ": " << result->text;
  }
  auto merged = *hub::read_mission_file(data / "hub" / hub_key, 1);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].passed, true);
  EXPECT_EQ(git_ok(project, {"show", work_branch + ":farewell.txt"}), "goodbye\n");
}

}  // namespace
}  // namespace bm::app::road
