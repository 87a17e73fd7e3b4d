// The headless command line of each agent tool, and the real claude and codex started
// with it as a step process against the model service's stand-in.
#include "mission/launch/agent_invocation.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "workflow/step_process.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using bm::testing::LogSince;

TEST(ReportRules, AreOneTextInTheUsersLanguage) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // The opening, one middle passage and the ending are pinned separately, so wording between them
  // can change without touching this test.
  const std::string rules = step_report_rules();
  EXPECT_TRUE(rules.starts_with("Write your report in English, the language the user reads, whatever language the task "
                                "or the pages are in; keep code, commands, file names and quoted text as they are. "
                                "Keep all work of this workflow run inside at most one mission (1 workflow = 1 "
                                "mission): do not split"))
      << rules;
  EXPECT_NE(rules.find("single mission. After your report, recommend one follow-up worth doing after this run: a line "
                       "that starts with BRINDLEMOR-NEXT: and goes on"),
            std::string::npos);
  // This must be the very end of the text: the agent step tests expect the sentence about the main
  // checkout to follow straight after "when the task is done."
  EXPECT_TRUE(rules.ends_with("write it in the same language as the report. If you could not do what the task asks (a "
                              "page or tool did not respond, a login or connection is missing, the data could not be "
                              "read), say why in your report and make its very last line exactly "
                              "BRINDLEMOR-STEP-FAILED so the workflow records the step as failed. Leave that line out "
                              "when the task is done."))
      << rules;
  // Laid over the English setting while that is still in scope. The language is looked up at each
  // call, so the next call already gives the Korean form.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_TRUE(step_report_rules().starts_with("Write your report in Korean, the language"));
}

TEST(AgentInvocation, EachEngineGetsItsArgumentsInOrder) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // Taken from the function and not spelled out, so the table checks where the report rules go and
  // not what they say.
  const std::string report = step_report_rules();
  // Task, blank line, report rules: the prompt for the tools that get the report rules there.
  // Claude's cases differ, as they pass the rules with --append-system-prompt and leave the prompt
  // alone.
  const std::string full = "Fix it\n\n" + report;
  const agent::RulesDelivery none;
  // The quotes inside the text check escaping. Codex takes the rules as a quoted configuration
  // value, so they come out as \", while claude, grok and antigravity get them unchanged as part
  // of an argument.
  const agent::RulesDelivery rules{"Be \"careful\".", false, false, false};
  // With every flag set the rules already reach codex and antigravity through a file, so both
  // leave them out. The dadi case still adds them to the prompt, since no flag stands for a rule
  // file of its own.
  const agent::RulesDelivery delivered{"Be \"careful\".", true, true, true};
  const Args features = {"-c", "features.browser_use=false",    "-c", "features.browser_use_external=false",
                         "-c", "features.in_app_browser=false", "-c", "features.browser_annotation_api=false"};
  // Builds the codex line from its fixed start and the feature switches. The middle holds what
  // comes before the prompt, such as rules and approval, and the tail holds the prompt itself.
  auto codex = [&](Args middle, Args tail) {
    Args args = {"codex", "exec", "--skip-git-repo-check"};
    args.insert(args.end(), features.begin(), features.end());
    args.insert(args.end(), middle.begin(), middle.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // A row without a wanted line expects no invocation. Engine ids are matched exactly, so "agy",
  // which is the name of antigravity's program, and "Claude" with a capital both give none. The
  // approval word "tools" has arguments of its own for claude, while codex treats it like "ask"
  // and gets no permission argument.
  struct {
    const char* what;
    const char* engine;
    const char* prompt;
    const char* approval;
    agent::RulesDelivery rules;
    std::optional<Args> want;
  } cases[] = {
      {"claude, all, no rules", "claude", "Fix it", "all", none,
       Args{"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome", "--dangerously-skip-permissions",
            "--append-system-prompt", report, "-p", "Fix it"}},
      {"claude, tools, rules before the report rules", "claude", "Fix it", "tools", rules,
       Args{"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome", "--allowedTools",
            "mcp__brindlemor__*", "Edit(./**)", "--append-system-prompt", "Be \"careful\".\n\n" + report, "-p",
            "Fix it"}},
      {"claude, ask: no permission arguments; a hyphen prompt is guarded", "claude", "-v", "ask", none,
       Args{"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome", "--append-system-prompt", report,
            "-p", " -v"}},
      {"codex with rules", "codex", "Fix it", "all", rules,
       codex({"-c", R"(developer_instructions="Be \"careful\".")", "--dangerously-bypass-approvals-and-sandbox"},
             {full})},
      {"codex whose rules are in AGENTS.md", "codex", "Fix it", "all", delivered,
       codex({"--dangerously-bypass-approvals-and-sandbox"}, {full})},
      {"codex without rules, tools counts as ask", "codex", "Fix it", "tools", none, codex({}, {full})},
      {"antigravity with rules in the prompt", "antigravity", "Fix it", "all", rules,
       Args{"agy", "--dangerously-skip-permissions", "-p", full + "\n\nBe \"careful\"."}},
      {"antigravity with its plugin rule file", "antigravity", "Fix it", "ask", delivered, Args{"agy", "-p", full}},
      {"grok", "grok", "Fix it", "all", rules,
       Args{"grok", "--trust", "--always-approve", "--rules", "Be \"careful\".", "-p", full}},
      {"grok ask without rules", "grok", "Fix it", "ask", none, Args{"grok", "--trust", "-p", full}},
      {"dadi all", "dadi", "Fix it", "all", delivered,
       Args{"dadi", "exec", "--yolo", "--trust-workspace", full + "\n\nBe \"careful\"."}},
      {"dadi ask", "dadi", "Fix it", "ask", none, Args{"dadi", "exec", "--trust-workspace", full}},
      {"agy is no engine id", "agy", "Fix it", "all", none, std::nullopt},
      {"an unknown engine", "Claude", "Fix it", "all", none, std::nullopt},
  };
  // The prompt "-v" comes out as " -v": the space in front keeps the tool from reading it as an
  // option. Each failure prints the row's description, since the rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(build_agent_invocation(c.engine, c.prompt, c.approval, c.rules), c.want) << c.what;
}

TEST(AgentInvocation, TavWorksInAFreshScratchFolder) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // The two calls differ just in the last flag, which says that TAV already has the rules in its
  // own rule file. The second prompt must therefore end after the report rules.
  auto first = build_agent_invocation("tav", "-x", "all", {"rules", false, false, false});
  auto second = build_agent_invocation("tav", "-x", "all", {"rules", false, false, true});
  // Both results are dereferenced below, so the test has to stop here if either is empty.
  ASSERT_TRUE(first && second);
  // The line is the program, "ask", "--repo", the folder and the prompt. Its length is settled
  // before the entries at 3 and 4 are read.
  ASSERT_EQ(first->size(), 5u);
  EXPECT_EQ(Args(first->begin(), first->begin() + 3), (Args{"tav", "ask", "--repo"}));
  const fs::path scratch = (*first)[3];
  EXPECT_EQ(scratch.parent_path(), testing::test_home() / ".brindlemor" / "tmp" / "brindlemor-tav");
  EXPECT_TRUE(scratch.filename().string().starts_with("run-"));
  // The folder exists as soon as the line is built, so building an invocation for this engine has
  // an effect on disk even if it is never run.
  EXPECT_TRUE(fs::is_directory(scratch));
  EXPECT_NE((*second)[3], (*first)[3]) << "every run gets its own";
  // TAV gets no separate argument for rules, so the prompt carries everything in the order task,
  // report rules, project rules. The leading space guards the hyphen here too.
  EXPECT_EQ((*first)[4], " -x\n\n" + step_report_rules() + "\n\nrules");
  EXPECT_EQ((*second)[4], " -x\n\n" + step_report_rules()) << "the rules are in TAV's global rule file";
}

TEST(AgentInvocation, TheLogSaysHowBrowsersWereKeptOut) {
  // Made before the first call, so that the messages of all four calls fall within what it counts.
  // The invocations are thrown away, as building them is what writes the log.
  LogSince log;
  (void)build_agent_invocation("claude", "x", "all", {});
  (void)build_agent_invocation("codex", "x", "all", {});
  (void)build_agent_invocation("antigravity", "x", "all", {"r", false, true, false});
  (void)build_agent_invocation("antigravity", "x", "all", {});
  EXPECT_EQ(log.count("session: headless claude session started with --no-chrome and the Chrome deny list "
                      "(mcp__claude-in-chrome__*)"),
            1u);
  EXPECT_EQ(log.count("session: headless codex started with its browser features off (browser_use, "
                      "browser_use_external, in_app_browser, browser_annotation_api)"),
            1u);
  EXPECT_EQ(log.count("session: headless antigravity session told AGENTS.md through its Brindlemor plugin rule file; "
                      "agy has no browser setting to turn off"),
            1u);
  // The two antigravity calls differ in the middle flag: set, the log names the plugin rule file;
  // unset, it names the first message, even though the rules text is empty here.
  EXPECT_EQ(log.count("session: headless antigravity session told AGENTS.md in its first message;"), 1u) << log.text();
}

TEST(EffortArgs, GoWhereEachProgramReadsThem) {
  // The option goes straight after the program name, or after "exec" when codex has it. "max"
  // stays as it is for claude and grok but becomes "xhigh" for agy and codex. For dadi and tav,
  // and for an effort that is "default" or empty, the line comes back unchanged.
  struct {
    const char* effort;
    Args in;
    Args want;
  } cases[] = {
      {"max", {"claude", "-p", "x"}, {"claude", "--effort", "max", "-p", "x"}},
      {"max", {"grok", "-p", "x"}, {"grok", "--effort", "max", "-p", "x"}},
      {"max", {"agy", "-p", "x"}, {"agy", "--effort", "xhigh", "-p", "x"}},
      {"max", {"codex", "exec", "x"}, {"codex", "exec", "-c", "model_reasoning_effort=\"xhigh\"", "x"}},
      {"low", {"codex", "x"}, {"codex", "-c", "model_reasoning_effort=\"low\"", "x"}},
      {"high", {"dadi", "exec", "x"}, {"dadi", "exec", "x"}},
      {"high", {"tav", "ask"}, {"tav", "ask"}},
      {"default", {"claude", "-p", "x"}, {"claude", "-p", "x"}},
      {"", {"claude", "-p", "x"}, {"claude", "-p", "x"}},
  };
  // The function goes by the program name in front, which is why a row says "agy" and not
  // "antigravity".
  for (const auto& c : cases) EXPECT_EQ(effort_args(c.effort, c.in), c.want) << c.effort << " " << c.in.front();
}

TEST(EffortFallback, ReadsTheToolsRefusal) {
  // Blank lines before the message and more text after it must not hide the refusal. A space
  // before "error:" on the line itself does, and so does an earlier line with other text, as the
  // last rows show.
  constexpr const char* refusal =
      "\n  \nerror: invalid model selection sonnet has no \"xhigh\" effort (available: low, medium, high)\nmore";
  // "max" and "xhigh" both fall back to "high", the strongest effort on offer. A list that is
  // missing, empty or holds just "minimal" gives "default". If the list names the very effort that
  // was asked for, as in "low, high" for "high", there is no fallback, because the message
  // contradicts itself.
  struct {
    const char* effort;
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"max", refusal, "high"},
      {"xhigh", refusal, "high"},
      {"medium", refusal, std::nullopt},
      {"default", refusal, std::nullopt},
      {"", refusal, std::nullopt},
      {"high", "error: invalid model selection m has no \"high\" effort\r\n", "default"},
      {"high", "error: invalid model selection m has no \"high\" effort (available: )", "default"},
      {"high", "error: invalid model selection m has no \"high\" effort (available: low, high)", std::nullopt},
      {"high", "error: invalid model selection m has no \"high\" effort (available: minimal)", "default"},
      {"high", "error: invalid model selection m has no \"high\" effort, sorry", std::nullopt},
      {"high", " error: invalid model selection m has no \"high\" effort", std::nullopt},
      {"high", "Error: invalid model selection m has no \"high\" effort", std::nullopt},
      {"high", "all fine\nerror: invalid model selection m has no \"high\" effort", std::nullopt},
  };
  // "max" matches a refusal that speaks of "xhigh", the name under which effort_args passes it to
  // agy and codex.
  for (const auto& c : cases) EXPECT_EQ(effort_fallback(c.effort, c.output), c.want) << c.effort << ": " << c.output;
}

TEST(AgentSearchPath, PutsTheCompanionsFolderFirst) {
  testing::TempDir dir;
  testing::write_executable(dir / "zor" / "brindlemor-zor", "#!/bin/sh\n");
  testing::ScopedEnv zor("BRINDLEMOR_ZOR", (dir / "zor" / "brindlemor-zor").c_str());
  // The folder of the running test program, which the search path must put right after the
  // companion's. Reading it from /proc ties the test to Linux.
  const std::string own = fs::read_symlink("/proc/self/exe").parent_path().string();
  const std::string zor_folder = (dir / "zor").string();
  // Both folders also stand in the input, so they must move to the front without appearing twice.
  // The empty entry between the two colons is dropped; in a PATH it would mean the current folder.
  EXPECT_EQ(agent_search_path("/usr/bin::" + zor_folder + ":/bin:" + own),
            zor_folder + ":" + own + ":/usr/bin:/bin");
}

TEST(EngineOnPath, LooksForEachEnginesProgram) {
  testing::TempDir dir;
  testing::write_executable(dir / "b" / "agy", "#!/bin/sh\n");
  testing::write_file(dir / "b" / "tav", "not executable");
  fs::create_directories(dir / "b" / "grok");
  // Folder "a" was never made and the middle entry is empty. The search must pass over both and
  // still reach "b".
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  // The engine id and the program name differ: "antigravity" finds the file agy, while "agy" is no
  // engine id and finds nothing although that file is there.
  EXPECT_TRUE(agent::engine_on_path(path, "antigravity"));
  EXPECT_FALSE(agent::engine_on_path(path, "agy"));
  EXPECT_FALSE(agent::engine_on_path(path, "tav"));
  EXPECT_FALSE(agent::engine_on_path(path, "grok")) << "a folder is no program";
}

// The pieces of the stand-in's script (see tests/support/fake_model).
Json says(std::string_view text) {
  // One conversation with a single text turn. It carries no "match" text, so the reply does not
  // hinge on the wording of the request.
  Json conversation = Json::object();
  conversation["turns"] = Json::array({Json::object({{"text", std::string(text)}})});
  return Json::object({{"conversations", Json::array({conversation})}});
}

// The command line run as a step process with the environment the stand-in needs.
workflow::StepOutput run_real(const Args& built, std::string_view cli, const fs::path& folder,
                    std::vector<std::pair<std::string, std::string>> env, const testing::ModelStandIn& model,
                    const fs::path& home) {
  workflow::StepCommand command;
  command.args = built;
  // The built line starts with a bare program name; it is replaced by the path of the real tool,
  // and the other arguments stay as built.
  command.args.front() = testing::agent_cli(cli).string();
  command.folder = folder;
  // Each entry has the form NAME=value and is split at the first "=", so a value may contain
  // further ones.
  for (const auto& entry : testing::agent_cli_env(model, home)) {
    auto eq = entry.find('=');
    command.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  command.env.insert(command.env.end(), env.begin(), env.end());
  // A tool that hangs is stopped after three minutes and cannot hold up the test run.
  command.stop_requested = workflow::stop_at(std::chrono::steady_clock::now() + std::chrono::minutes(3));
  auto result = workflow::spawn_step_process(command);
  // An ASSERT cannot be used in a function that returns a value. A failed start is therefore
  // recorded here, and the caller goes on with an empty output.
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : workflow::StepOutput{};
}

TEST(RealAgents, ClaudeTakesTheRulesAsItsSystemTextAndTheEffort) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  testing::ModelStandIn model(says("All done."));
  // The prompt starts with a hyphen, so the run shows that the real claude takes the guarded form
  // as a prompt and not as an option.
  auto built = build_agent_invocation("claude", "-Tidy the notes", "all", {"Never push.", false, false, false});
  ASSERT_TRUE(built);
  auto output = run_real(effort_args("high", *built), "claude", dir.path(), {}, model, home);
  EXPECT_EQ(output.exit_code, 0) << output.output;
  EXPECT_NE(output.output.find("All done."), std::string::npos) << output.output;
  auto turns = model.turns();
  ASSERT_FALSE(turns.empty());
  const std::string seen = testing::all_text(turns.front());
  EXPECT_NE(seen.find("Never push.\n\nWrite your report in English"), std::string::npos) << "the system text";
  EXPECT_NE(seen.find("BRINDLEMOR-STEP-FAILED"), std::string::npos);
  EXPECT_NE(seen.find(" -Tidy the notes"), std::string::npos) << "the guarded prompt reached the model";
}

TEST(RealAgents, CodexTakesTheFullPromptAndItsReasoningEffort) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path codex_home = home / ".codex";
  testing::ModelStandIn model(says("Report written."));
  testing::write_file(codex_home / "config.toml",
                      fmt::format("model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
                                  "name = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
                                  "wire_api = \"responses\"\n",
                                  model.base_url()));
  auto built = build_agent_invocation("codex", "Tidy the notes", "all", {"Never push.", false, false, false});
  ASSERT_TRUE(built);
  // The effort "max" becomes "xhigh" on the command line, and the request body must show that the
  // real codex understood the setting.
  auto output = run_real(effort_args("max", *built), "codex", dir.path(),
                         {{"CODEX_HOME", codex_home.string()}, {"CODEX_API_KEY", "test"}}, model, home);
  EXPECT_EQ(output.exit_code, 0) << output.output;
  EXPECT_NE(output.output.find("Report written."), std::string::npos) << output.output;
  auto turns = model.turns();
  ASSERT_FALSE(turns.empty());
  const Json& body = turns.front();
  const std::string seen = testing::all_text(body);
  EXPECT_NE(seen.find("Tidy the notes\n\nWrite your report in English"), std::string::npos) << "the full prompt";
  EXPECT_NE(seen.find("Never push."), std::string::npos) << "developer instructions";
  // The body is const, so looking up a missing key could not create it; its presence is settled
  // before the nested read.
  ASSERT_TRUE(body.contains("reasoning")) << body.dump();
  EXPECT_EQ(body["reasoning"]["effort"], "xhigh");
}

}  // namespace
}  // namespace bm::mission
