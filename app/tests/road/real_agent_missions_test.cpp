// Missions worked by the real claude and codex under the settings a new user has: approval
// "ask" and grading off, codex in its own default sandbox, against the model services'
// stand-in, through the real desktop program, companion and terminal host.
#include <gtest/gtest.h>
#include <unistd.h>

#include "hub/mission_files.h"
#include "road/road_home.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::testing::write_file;

class RealAgentMissions : public RealAgentHome {
 protected:
  RealAgentMissions() : RealAgentHome("real-agent-missions") {}
  // Consent is asked on the first start; everything else stays as a new user finds it.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_agent_home(nullptr)); }

  std::optional<hub::Mission> mission(std::int64_t id) const { return hub::read_mission_file(data / "hub" / hub_key, id); }
  void start(DesktopProgram& program, const std::string& goal, const std::string& engine) {
    auto connected = program.connect(60s);
    ASSERT_TRUE(connected) << connected.error();
    auto started = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", engine}});
    ASSERT_TRUE(started || started.error().starts_with("launch-busy")) << started.error() << program.output();
  }
  bool merged_within(std::chrono::milliseconds within, std::int64_t id = 1) const {
    return poll_until(within, [&] {
      auto m = mission(id);
      return m && m->status == "merged";
    });
  }
};

// The prompt asks for a check per criterion; with grading off the companion turns a check
// away, the agent records its criteria as plain sentences, and the mission still merges.
TEST_F(RealAgentMissions, ADefaultClaudeMissionRecordsItsCriteriaWithoutChecksAndMerges) {
  const std::string goal = "Add a greeting file for new users";
  Json checked = Json::array({Json{{"text", "The greeting file says hello"}, {"check", "grep -q hello greeting.txt"}}});
  Json plain = Json::array({Json{{"text", "The greeting file says hello"}}});
  bm::testing::ModelStandIn model(script_for(
      goal, Json::array({tool_turn("t1", "Bash",
                                   Json{{"command", "printf 'hello\\n' > greeting.txt && git add greeting.txt && "
                                                    "git commit -qm 'feat: add the greeting'"},
                                        {"description", "add the greeting"}}),
                         tool_turn("t2", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", checked}}),
                         tool_turn("t3", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", plain}}),
                         tool_turn("t4", "mcp__brindlemor__mission_finish",
                                   Json{{"id", 1}, {"summary", "Added the greeting file."}}),
                         Json{{"text", "agent done"}}})));
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  // As root claude asks no questions only in a sandbox, which this throwaway home is.
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  ASSERT_NO_FATAL_FAILURE(start(program, goal, "claude"));
  ASSERT_TRUE(merged_within(300s)) << said(program) << "\n--- model turns: " << model.turns().size();

  auto turns = model.turns();
  auto refused = bm::testing::find_tool_result(turns, "t2");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->text.find("Cannot save a new shell check while grading is turned off."), std::string::npos)
      << refused->text;
  // The finish's own answer may not reach the model: the merge ends the session.
  for (const char* id : {"t1", "t3"}) {
    auto result = bm::testing::find_tool_result(turns, id);
    ASSERT_TRUE(result) << id;
    EXPECT_FALSE(result->is_error) << id << ": " << result->text;
  }
  auto merged = *mission(1);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].text, "The greeting file says hello");
  EXPECT_EQ(git_ok(project, {"show", *merged.base_branch + ":greeting.txt"}), "hello\n");
}

// Codex in approval "ask" works in its own workspace-write sandbox: the worktree's git
// folder, which lies in the project's .git, is made writable to it, so it commits there.
TEST_F(RealAgentMissions, ADefaultCodexMissionCommitsInItsSandboxAndMerges) {
  const std::string goal = "Add a farewell file for leaving users";
  Json plain = Json::array({Json{{"text", "The farewell file says goodbye"}}});
  bm::testing::ModelStandIn model(script_for(
      goal, Json::array({tool_turn("c1", "exec_command",
                                   Json{{"cmd", "printf 'goodbye\\n' > farewell.txt && git add farewell.txt && "
                                                "git commit -qm 'feat: add the farewell'"}}),
                         codex_tool_turn("c2", "mission_define", Json{{"id", 1}, {"criteria", plain}}),
                         codex_tool_turn("c3", "mission_finish", Json{{"id", 1}, {"summary", "Added the farewell file."}}),
                         Json{{"text", "agent done"}}})));
  codex_settings(model);

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  ASSERT_NO_FATAL_FAILURE(start(program, goal, "codex"));
  ASSERT_TRUE(merged_within(300s)) << said(program) << "\n--- model turns: " << model.turns().size();

  auto turns = model.turns();
  auto committed = bm::testing::find_tool_result(turns, "c1");
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->text.find("Read-only file system"), std::string::npos) << committed->text;
  auto merged = *mission(1);
  EXPECT_EQ(git_ok(project, {"show", *merged.base_branch + ":farewell.txt"}), "goodbye\n") << committed->text;
  // The agent's own commit (the merge heads it with the ticket), not one made for it.
  EXPECT_TRUE(git_ok(project, {"log", "-1", "--format=%s", *merged.base_branch, "--", "farewell.txt"})
                  .ends_with("feat: add the farewell\n"))
      << committed->text;
}


// As root, claude takes approval "all" only where IS_SANDBOX is "1" (it turns "yes" away as
// well): the user reads this system's sentence, never claude's own refusal in a terminal
// that ends at once.
TEST_F(RealAgentMissions, ClaudeAsRootOutsideASandboxIsRefusedInTheSystemsOwnWords) {
  if (::geteuid() != 0) GTEST_SKIP() << "claude refuses only under uid 0";
  const std::string goal = "Add a greeting file for new users";
  bm::testing::ModelStandIn model(script_for(goal, Json::array({Json{{"text", "agent done"}}})));
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  write_file(data / "approval", "all\n");
  std::int64_t id = 0;
  for (const char* value : {static_cast<const char*>(nullptr), "yes"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    ++id;  // each start makes a mission of its own
    bm::testing::ScopedEnv sandbox{"IS_SANDBOX", value};
    bm::testing::TempDir run{"refusal-run"};
    DesktopProgram program(bm::testing::built_program("brindlemor"), run.path());
    auto connected = program.connect(60s);
    ASSERT_TRUE(connected) << connected.error();
    auto started = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", "claude"}});
    std::string refusal;
    bool refused = poll_until(90s, [&] {
      if (!started && !started.error().starts_with("launch-busy")) refusal = started.error();
      auto m = mission(id);
      if (m && refusal.empty()) {
        if (const Json* error = m->extra.find("startError"); error && error->is_string())
          refusal = error->get<std::string>();
        if (m->blocked) refusal = *m->blocked;
      }
      return !refusal.empty();
    });
    ASSERT_TRUE(refused) << said(program);
    EXPECT_NE(refusal.find("Claude Code refuses to approve every action (--dangerously-skip-permissions) when it runs "
                           "as root."),
              std::string::npos)
        << refusal;
    EXPECT_EQ(said(program).find("cannot be used with root/sudo privileges"), std::string::npos) << said(program);
    EXPECT_FALSE(session_of(id)) << "no session was started for it";
  }
}


// Claude's model service turns the mission's first request away at a spent allowance
// (claude itself retrying no more): the limit its failure hook reports ends that session,
// and the mission carries on with codex, the next agent with usage left, to the merge.
TEST_F(RealAgentMissions, AUsageLimitInClaudesSessionHandsTheMissionToCodex) {
  const std::string goal = "Add a farewell file for leaving users";
  Json plain = Json::array({Json{{"text", "The farewell file says goodbye"}}});
  Json script = {
      {"conversations",
       Json::array(
           {Json{{"match", "The previous agent reached its usage limit"},
                 {"turns", Json::array({tool_turn("c1", "exec_command",
                                                  Json{{"cmd", "printf 'goodbye\\n' > farewell.txt && git add farewell.txt && "
                                                               "git commit -qm 'feat: add the farewell'"}}),
                                        codex_tool_turn("c2", "mission_define", Json{{"id", 1}, {"criteria", plain}}),
                                        codex_tool_turn("c3", "mission_finish",
                                                        Json{{"id", 1}, {"summary", "Added the farewell file."}}),
                                        Json{{"text", "agent done"}}})}},
            Json{{"match", goal},
                 {"turns", Json::array({Json{{"error", Json{{"status", 429},
                                                            {"type", "rate_limit_error"},
                                                            {"message", "You have reached your usage limit. Your limit "
                                                                        "resets at 3am."}}}}})}}})}};
  bm::testing::ModelStandIn model(script);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  codex_settings(model);
  write_file(data / "approval", "all\n");
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
  // The user's own claude setting: a refused request is not tried again for minutes.
  write_file(home / ".claude" / "settings.json", R"({"env":{"CLAUDE_CODE_MAX_RETRIES":"0"}})");

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  ASSERT_NO_FATAL_FAILURE(start(program, goal, "claude"));
  ASSERT_TRUE(merged_within(240s)) << said(program) << "\n--- model turns: " << model.turns().size();

  auto merged = *mission(1);
  EXPECT_EQ(merged.extra.find("engine") ? merged.extra.find("engine")->get<std::string>() : "", "codex");
  EXPECT_EQ(git_ok(project, {"show", *merged.base_branch + ":farewell.txt"}), "goodbye\n");
  std::string log = bm::testing::read_text(data / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("stopped at its usage limit"), std::string::npos);
  EXPECT_NE(log.find("resumed in session"), std::string::npos);
}


// Codex's service says the allowance is spent and names no time: codex shows its own
// limit row, which is read off its screen, and the mission goes on with claude.
TEST_F(RealAgentMissions, CodexsOwnLimitRowWithoutAResetTimeHandsTheMissionToClaude) {
  const std::string goal = "Add a greeting file for new users";
  Json plain = Json::array({Json{{"text", "The greeting file says hello"}}});
  Json script = {
      {"conversations",
       Json::array(
           {Json{{"match", "The previous agent reached its usage limit"},
                 {"turns", Json::array({tool_turn("t1", "Bash",
                                                  Json{{"command", "printf 'hello\\n' > greeting.txt && git add greeting.txt "
                                                                   "&& git commit -qm 'feat: add the greeting'"},
                                                       {"description", "add the greeting"}}),
                                        tool_turn("t2", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", plain}}),
                                        tool_turn("t3", "mcp__brindlemor__mission_finish",
                                                  Json{{"id", 1}, {"summary", "Added the greeting file."}}),
                                        Json{{"text", "agent done"}}})}},
            Json{{"match", goal},
                 {"turns", Json::array({Json{{"error", Json{{"status", 429},
                                                            {"type", "usage_limit_reached"},
                                                            {"message", "The usage limit has been reached"}}}}})}}})}};
  bm::testing::ModelStandIn model(script);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  codex_settings(model);
  write_file(data / "approval", "all\n");
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  ASSERT_NO_FATAL_FAILURE(start(program, goal, "codex"));
  ASSERT_TRUE(merged_within(240s)) << said(program) << "\n--- model turns: " << model.turns().size();

  auto merged = *mission(1);
  EXPECT_EQ(merged.extra.find("engine") ? merged.extra.find("engine")->get<std::string>() : "", "claude");
  EXPECT_EQ(git_ok(project, {"show", *merged.base_branch + ":greeting.txt"}), "hello\n");
  std::string log = bm::testing::read_text(data / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("stopped at its usage limit: you\u2019ve hit your usage limit"), std::string::npos) << log;
  // Codex's limit is kept for the engine, so no other start goes to it before it ends.
  Json limits = Json::parse(bm::testing::read_text(data / "agent-limits.json"), nullptr, false);
  EXPECT_TRUE(limits.dump().find("codex") != std::string::npos) << limits.dump();
}


// With no other agent installed, a mission whose claude is turned away "for 1 minute"
// waits, and is taken up again on its own once that minute is over.
TEST_F(RealAgentMissions, AMissionWithNoOtherAgentWaitsForTheResetItsLimitNamesAndGoesOn) {
  fs::remove(agents / "codex");
  const std::string goal = "Add a greeting file for new users";
  Json plain = Json::array({Json{{"text", "The greeting file says hello"}}});
  Json script = {
      {"conversations",
       Json::array(
           {Json{{"match", "The previous agent reached its usage limit"},
                 {"turns", Json::array({tool_turn("t1", "Bash",
                                                  Json{{"command", "printf 'hello\\n' > greeting.txt && git add greeting.txt "
                                                                   "&& git commit -qm 'feat: add the greeting'"},
                                                       {"description", "add the greeting"}}),
                                        tool_turn("t2", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", plain}}),
                                        tool_turn("t3", "mcp__brindlemor__mission_finish",
                                                  Json{{"id", 1}, {"summary", "Added the greeting file."}}),
                                        Json{{"text", "agent done"}}})}},
            Json{{"match", goal},
                 {"turns", Json::array({Json{{"error", Json{{"status", 429},
                                                            {"type", "rate_limit_error"},
                                                            {"message", "You've hit your usage limit · resets in 1m"}}}}})}}})}};
  bm::testing::ModelStandIn model(script);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  write_file(data / "approval", "all\n");
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
  write_file(home / ".claude" / "settings.json", R"({"env":{"CLAUDE_CODE_MAX_RETRIES":"0"}})");

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  ASSERT_NO_FATAL_FAILURE(start(program, goal, "claude"));
  std::string log;
  auto read_log = [&] { return log = bm::testing::read_text(data / "logs" / "brindlemor.log"); };
  ASSERT_TRUE(poll_until(90s, [&] { return read_log().find("waits for a usage limit to reset") != std::string::npos; }))
      << said(program);
  auto parked_at = std::chrono::steady_clock::now();
  auto parked = mission(1);
  ASSERT_TRUE(parked);
  EXPECT_NE(parked->status, "merged");
  ASSERT_TRUE(merged_within(240s)) << said(program) << "\n--- model turns: " << model.turns().size();
  // Not before the minute the message named was over.
  EXPECT_GE(std::chrono::steady_clock::now() - parked_at, 40s);
  EXPECT_NE(read_log().find("mission 1 resumed in session"), std::string::npos) << log;
  EXPECT_EQ(git_ok(project, {"show", *mission(1)->base_branch + ":greeting.txt"}), "hello\n");
}


// A session the user opened, turned away "for 1 minute": it waits, and once the minute
// is over the interrupted request is typed into it again.
TEST_F(RealAgentMissions, AUserSessionAtItsLimitIsToldToGoOnOnceTheLimitResets) {
  const std::string request = "Tell me about the shop";
  Json refused = {{"conversations", Json::array({Json{{"match", request},
                                                      {"turns", Json::array({Json{{"error", Json{{"status", 429},
                                                                                                 {"type", "rate_limit_error"},
                                                                                                 {"message", "You've hit your usage limit · resets in 1m"}}}}})}}})}};
  bm::testing::ModelStandIn model(refused);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
  write_file(home / ".claude" / "settings.json", R"({"env":{"CLAUDE_CODE_MAX_RETRIES":"0"}})");
  // Claude asks no question before its prompt in a folder it trusts.
  Json state = Json::parse(bm::testing::read_text(home / ".claude.json"));
  state["projects"][project.string()]["hasTrustDialogAccepted"] = true;
  write_file(home / ".claude.json", state.dump(2));

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error();
  auto started = program.invoke("start_session", {{"project", hub_key}, {"engine", "claude"}});
  ASSERT_TRUE(started && started->is_string()) << (started ? started->dump() : started.error());
  const std::string id = started->get<std::string>();
  // Each attach sends the whole screen again.
  auto screen = [&] {
    (void)program.invoke("terminal_attach", {{"id", id}, {"token", "view-1"}});
    return terminal_text(program, "view-1");
  };
  ASSERT_TRUE(poll_until(60s, [&] { return screen().find("for shortcuts") != std::string::npos; })) << screen();
  ASSERT_TRUE(program.invoke("terminal_input", {{"id", id}, {"text", request}}));
  // The tool takes a line and its Enter sent together as a paste: Enter goes once the
  // line shows in its prompt.
  std::size_t before = screen().size();
  ASSERT_TRUE(poll_until(30s, [&] { return screen().find(request, before) != std::string::npos; })) << screen();
  ASSERT_TRUE(program.invoke("terminal_input", {{"id", id}, {"text", "\r"}}));

  fs::path meta = data / "sessions" / id / "meta.json";
  auto blocked = [&] {
    Json m = Json::parse(bm::testing::read_text(meta), nullptr, false);
    return m.is_object() && m.value("usageLimitBlocked", false);
  };
  ASSERT_TRUE(poll_until(60s, blocked)) << said(program);
  auto blocked_at = std::chrono::steady_clock::now();
  // The model has usage again: the next request is answered.
  model.set_script({{"conversations", Json::array({Json{{"turns", Json::array({Json{{"text", "the shop sells tea"}}})}}})}});
  const std::string again = "Continue the request interrupted by the usage limit from where you stopped.";
  auto told = [&] {
    for (const auto& turn : model.turns())
      if (bm::testing::all_text(turn).find(again) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(poll_until(240s, told)) << said(program);
  EXPECT_GE(std::chrono::steady_clock::now() - blocked_at, 40s) << "not before the named minute was over";
  EXPECT_TRUE(poll_until(60s, [&] { return !blocked(); })) << bm::testing::read_text(meta);
}

}  // namespace
}  // namespace bm::app::road
