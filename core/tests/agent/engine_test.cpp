/*
 * Checks how engines are named, ordered, found on disk and given a model, with real files in
 * temporary folders. The order lives in agent-priority.json in the data folder; a project under
 * hub/ can pin its own engine in agent-defaults.json or in the older plain file "agent". The two
 * are linked: saving an order whose first engine differs from the one before removes the pins to
 * that old first engine. Reading is forgiving and falls back to defaults, whereas saving project
 * defaults checks the input first and answers with an error sentence.
 */
#include "agent/engine.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "agent/engine_defaults.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;
using Ids = std::vector<std::string>;

// An id without a display name is returned as it is, but a command exists only for known ids, and
// those are case-sensitive: "Claude" has none.
TEST(EngineNames, DisplayNamesAndCommands) {
  EXPECT_EQ(engine_display_name("dadi"), "Voru");
  EXPECT_EQ(engine_display_name("tav"), "TAV");
  EXPECT_EQ(engine_display_name("gemini"), "gemini");
  EXPECT_EQ(engine_display_name(""), "");
  EXPECT_EQ(engine_command("antigravity"), "agy");
  EXPECT_FALSE(engine_command("Claude"));
}

// Known ids keep the file's order and the missing ones follow in the default order. Unknown,
// repeated and unpinnable ids such as "tav" are dropped one by one: with "codex" the only id left,
// codex leads and claude comes next. A wrong item type, text after the list or invalid UTF-8
// discards the whole list instead.
TEST(AgentPriority, ReadingNormalizesWhatTheFileHolds) {
  static const struct {
    const char* file;  // nullptr: no file
    Ids expected;
  } cases[] = {
      {nullptr, {"claude", "codex", "antigravity", "grok", "dadi"}},
      {R"(["grok"])", {"grok", "claude", "codex", "antigravity", "dadi"}},
      {R"(["Claude","tav","codex","codex","gemini"])", {"codex", "claude", "antigravity", "grok", "dadi"}},
      {R"([" claude","dadi"]  )"
       "\n",
       {"dadi", "claude", "codex", "antigravity", "grok"}},
      {R"({"order":["grok"]})", {"claude", "codex", "antigravity", "grok", "dadi"}},
      {R"(["grok",1])", {"claude", "codex", "antigravity", "grok", "dadi"}},
      {R"(["grok"] x)", {"claude", "codex", "antigravity", "grok", "dadi"}},
      {"[\"gr\xff\"]", {"claude", "codex", "antigravity", "grok", "dadi"}},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir dir;
    if (c.file) write_file(dir / "agent-priority.json", c.file);
    EXPECT_EQ(read_agent_priority(dir.path()), c.expected) << (c.file ? c.file : "(none)");
  }
}

TEST(AgentPriority, SavingWritesCompactJsonAndUnpinsProjectsOfTheOldFirstEngine) {
  bm::testing::TempDir dir;
  // Makes grok the old first engine, which decides whose pins are removed below.
  write_file(dir / "agent-priority.json", R"(["grok"])");
  write_file(dir / "hub/alpha-00000001/agent-defaults.json", R"({"agent":"grok"})");
  // This project is pinned through the older plain file, so both kinds of pin have to be found.
  write_file(dir / "hub/beta-00000002/agent", "grok\n");
  write_file(dir / "hub/gamma-00000003/agent-defaults.json", R"({"agent":"codex"})");

  LogWatch log;
  // An empty order is filled up with the defaults, so claude becomes the first engine in place of
  // grok.
  auto saved = save_agent_priority(dir.path(), {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Ids{"claude", "codex", "antigravity", "grok", "dadi"}));
  EXPECT_EQ(read_file(dir / "agent-priority.json"), R"(["claude","codex","antigravity","grok","dadi"])");
  EXPECT_TRUE(log.has("fallback: agent priority set: claude > codex > antigravity > grok > dadi"));
  EXPECT_TRUE(
      log.has("first priority changed from grok to claude: unpinned default agent on 2 project(s): "
              "alpha-00000001, beta-00000002"));
  EXPECT_FALSE(read_agent_defaults(dir / "hub/alpha-00000001").agent);
  EXPECT_FALSE(std::filesystem::exists(dir / "hub/beta-00000002/agent"));
  // A pin to an engine other than the old first one is a choice of its own and stays.
  EXPECT_EQ(read_agent_defaults(dir / "hub/gamma-00000003").agent, "codex");
}

TEST(AgentPriority, SavingWithTheSameFirstEngineTouchesNoProject) {
  bm::testing::TempDir dir;
  // There is no priority file, so the old first engine is the default one, claude, and the pin to
  // it must survive a save that keeps claude first.
  write_file(dir / "hub/alpha-00000001/agent-defaults.json", R"({"agent":"claude"})");
  LogWatch log;
  ASSERT_TRUE(save_agent_priority(dir.path(), {"claude", "grok"}));
  EXPECT_TRUE(log.has("agent priority set: claude > grok > codex > antigravity > dadi"));
  EXPECT_FALSE(log.has("first priority changed"));
  EXPECT_EQ(read_agent_defaults(dir / "hub/alpha-00000001").agent, "claude");

  // Now the first engine does change, and the same pin to claude is removed.
  ASSERT_TRUE(save_agent_priority(dir.path(), {"codex"}));
  EXPECT_TRUE(log.has("first priority changed from claude to codex: unpinned default agent on 1 project(s)"));
  // The pins to claude are gone and none was made to codex, so the log has a sentence of its own
  // for this case.
  ASSERT_TRUE(save_agent_priority(dir.path(), {"grok"}));
  EXPECT_TRUE(log.has("first priority changed from codex to grok: no projects were pinned to codex"));
}

TEST(AgentPriority, AFailedSaveReturnsTheSystemErrorAndKeepsTheFile) {
  bm::testing::TempDir dir;
  write_file(dir / "blocked", "a file where the folder should be");
  LogWatch log;
  // The data folder given here is a regular file, so nothing can be created below it and the save
  // has to fail.
  auto saved = save_agent_priority(dir / "blocked", {"grok"});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_TRUE(log.has("could not save the agent priority: " + saved.error()));
  EXPECT_FALSE(log.has("agent priority set"));
}

TEST(SearchPath, ProcessPathFirstThenToolFoldersThenSystemFolders) {
  bm::testing::TempDir home;
  std::filesystem::create_directories(home / ".cargo/bin");
  std::filesystem::create_directories(home / ".local/bin");
  bm::testing::ScopedEnv home_env("HOME", home.path().c_str());
  // The empty entry between the two colons and the second /usr/bin both have to disappear from the
  // result.
  bm::testing::ScopedEnv path_env("PATH", "/usr/bin::/opt/x:/usr/bin");
  std::string h = home.path().string();
  std::string expected = "/usr/bin:/opt/x:" + h + "/.local/bin:" + h + "/.cargo/bin:";
  std::string path = agent_search_path();
  // Only the start and the end are compared, because other tool folders may stand between them.
  ASSERT_TRUE(path.starts_with(expected)) << path;
  EXPECT_TRUE(path.ends_with(":/bin:/usr/sbin:/sbin")) << path;
  // The search starts at 1 to pass over the wanted /usr/bin at position 0.
  EXPECT_EQ(path.find("/usr/bin:", 1), std::string::npos) << "a repeated folder is dropped";
}

TEST(SearchPath, AgentChildrenFindTheirToolsOnIt) {
  bm::testing::TempDir home;
  testing::make_executable(home / ".local/bin/codex");
  bm::testing::ScopedEnv home_env("HOME", home.path().c_str());
  bm::testing::ScopedEnv path_env("PATH", "/usr/bin:/bin");
  // The shell itself reports where it finds codex. The tool's folder is not in PATH, so the child
  // can only know it from the longer search path.
  auto command = command_with_agent_path("sh", {"-c", "command -v codex"});
  auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(10), false);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_bytes, (home / ".local/bin/codex").string() + "\n");
}

// Links are followed and the target is judged, so a link to an executable counts. The name looked
// for is the engine's command, which is why antigravity is found as "agy".
TEST(SearchPath, OnlyExecutableRegularFilesCount) {
  bm::testing::TempDir dir;
  testing::make_executable(dir / "real/codex-bin");
  std::filesystem::create_directories(dir / "links");
  std::filesystem::create_symlink(dir / "real/codex-bin", dir / "links/codex");
  std::filesystem::create_directories(dir / "folder/claude");
  write_file(dir / "plain/grok", "");
  testing::make_executable(dir / "bin/agy");
  std::string path = (dir / "folder").string() + "::" + (dir / "plain").string() + ":" + (dir / "links").string() +
                     ":" + (dir / "bin").string();
  EXPECT_TRUE(engine_on_path(path, "codex")) << "a link to an executable";
  EXPECT_FALSE(engine_on_path(path, "claude")) << "a folder named like the command";
  EXPECT_FALSE(engine_on_path(path, "grok")) << "no execute bit";
  EXPECT_TRUE(engine_on_path(path, "antigravity"));
  EXPECT_FALSE(engine_on_path(path, "gemini"));
}

// The third argument lists engines to pass over, so without tav and codex the walk reaches grok.
// The walk for another engine also leaves out tav, even when tav is the only one the predicate
// accepts.
TEST(EngineWalk, FirstAllowedAndFirstOtherSkipTheCurrentEngine) {
  Ids order{"claude", "tav", "codex", "grok"};
  auto all = [](const std::string&) { return true; };
  EXPECT_EQ(first_allowed_engine("claude", order, {}, all), "tav");
  EXPECT_EQ(first_allowed_engine("claude", order, {"tav", "codex"}, all), "grok");
  EXPECT_EQ(first_other_engine("claude", order, all), "codex");
  EXPECT_FALSE(first_other_engine("claude", order, [](const std::string& id) { return id == "tav"; }));
}

// The older file is used when the JSON has no agent or cannot be read, and a repeated key makes it
// unreadable. The older file's text is trimmed and must be a known id, so "Grok" gives none, while
// the JSON value "gemini" is passed on unchecked.
TEST(AgentDefaults, ReadingPrefersTheJsonFileOverTheLegacyFile) {
  static const struct {
    const char* json;
    const char* legacy;
    std::optional<std::string> agent;
  } cases[] = {
      {R"({"agent":"claude"})", "codex", "claude"},
      {R"({"agents":{}})", "codex", "codex"},
      {nullptr, "  grok \n", "grok"},
      {nullptr, "Grok", std::nullopt},
      {R"({"agent":"gemini"})", nullptr, "gemini"},
      {R"({"agent":"claude","agent":"codex"})", "grok", "grok"},
      {R"({"agent":5})", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir hub;
    if (c.json) write_file(hub / "agent-defaults.json", c.json);
    if (c.legacy) write_file(hub / "agent", c.legacy);
    EXPECT_EQ(read_agent_defaults(hub.path()).agent, c.agent) << (c.json ? c.json : "") << " / " << c.legacy;
  }
}

TEST(AgentDefaults, SavingNormalizesAndWritesPrettyJson) {
  bm::testing::TempDir hub;
  write_file(hub / "agent", "grok");
  ProjectAgentDefaults given;
  // Blank text and "default" both mean not set, so the codex entry loses both halves and is left
  // out, and the file becomes "{}".
  given.agent = "  ";
  given.agents["codex"] = {" ", "default"};
  LogWatch log;
  auto saved = save_agent_defaults(hub.path(), given);
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(hub / "agent-defaults.json"), "{}");
  // The older file has to go as well: reading falls back to it when the JSON names no agent, so
  // the project would still be pinned to grok.
  EXPECT_FALSE(std::filesystem::exists(hub / "agent"));
  EXPECT_TRUE(log.has(": removed legacy agent file so project follows agent priority"));
  EXPECT_TRUE(log.has(": agent by priority, no model or effort"));

  given.agent = " codex ";
  given.agents["claude"] = {" opus[1m] ", "xhigh"};
  given.agents["grok"] = {std::nullopt, "low"};
  saved = save_agent_defaults(hub.path(), given);
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(hub / "agent-defaults.json"),
            "{\n  \"agent\": \"codex\",\n  \"agents\": {\n    \"claude\": {\n      \"model\": \"opus[1m]\",\n"
            "      \"effort\": \"xhigh\"\n    },\n    \"grok\": {\n      \"effort\": \"low\"\n    }\n  }\n}");
  EXPECT_TRUE(log.has(": agent codex, claude=opus[1m]/xhigh, grok=-/low"));
  // What comes back from the file equals the returned, normalized value and not the padded input.
  EXPECT_EQ(read_agent_defaults(hub.path()), *saved);
  EXPECT_EQ(default_model_for(hub.path(), "claude"), "opus[1m]");
  EXPECT_FALSE(default_model_for(hub.path(), "grok"));
}

// Text is trimmed before it is checked, so the sentences quote "gemini" and "gpt 5" without their
// outer spaces. Ids and efforts are case-sensitive, which is why "Codex" and "High" are refused.
TEST(AgentDefaults, BadInputIsRefusedWithItsSentenceAndNothingIsWritten) {
  static const struct {
    ProjectAgentDefaults given;
    const char* error;
  } cases[] = {
      {{" gemini ", {}}, "Unknown agent \"gemini\"."},
      {{std::nullopt, {{"Codex", {"gpt-5", std::nullopt}}}}, "Unknown agent \"Codex\"."},
      {{std::nullopt, {{"codex", {" gpt 5 ", std::nullopt}}}}, "\"gpt 5\" is not a model name."},
      {{std::nullopt, {{"codex", {std::nullopt, "High"}}}}, "Unknown effort \"High\"."},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir hub;
    LogWatch log;
    auto saved = save_agent_defaults(hub.path(), c.given);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_TRUE(log.has(": not saved: " + std::string(c.error)));
    EXPECT_FALSE(std::filesystem::exists(hub / "agent-defaults.json"));
  }
}

TEST(AgentDefaults, UnpinningWithoutAHubFolderChangesNothing) {
  bm::testing::TempDir dir;
  // A data folder with no hub in it gives an empty list of unpinned projects, not an error.
  EXPECT_TRUE(unpin_default_agent(dir.path(), "claude").empty());
}

TEST(ModelNames, ValidNames) {
  EXPECT_TRUE(valid_model_name("openai/gpt-5.1:latest[1m]_x"));
  EXPECT_FALSE(valid_model_name(""));
  // A name may have 100 characters at most; 101 is refused.
  EXPECT_TRUE(valid_model_name(std::string(100, 'a')));
  EXPECT_FALSE(valid_model_name(std::string(101, 'a')));
  EXPECT_FALSE(valid_model_name("gpt 5"));
  // An accented letter, here two UTF-8 bytes, is refused like a space or a semicolon.
  EXPECT_FALSE(valid_model_name("g\xc3\xa9nie"));
  EXPECT_FALSE(valid_model_name("a;b"));
}

// An existing flag has its value replaced, or added if the flag is the last argument. Otherwise
// the flag goes right after the command, except that codex takes it after "exec". An engine
// without a model flag, an invalid name or no model leaves the arguments as they were.
TEST(ModelNames, TheModelGoesWhereEachEngineTakesIt) {
  static const struct {
    Ids args;
    std::optional<std::string> model;
    Ids expected;
  } cases[] = {
      {{"codex", "exec", "-m", "old", "run"}, "gpt-5", {"codex", "exec", "-m", "gpt-5", "run"}},
      {{"claude", "--model"}, "opus", {"claude", "--model", "opus"}},
      {{"claude", "-p", "hi"}, "opus", {"claude", "--model", "opus", "-p", "hi"}},
      {{"agy", "chat"}, "gemini-3", {"agy", "--model", "gemini-3", "chat"}},
      {{"codex", "exec", "go"}, "gpt-5", {"codex", "exec", "-m", "gpt-5", "go"}},
      {{"codex", "resume"}, "gpt-5", {"codex", "-m", "gpt-5", "resume"}},
      {{"grok"}, "grok-4", {"grok", "-m", "grok-4"}},
      {{"dadi", "run"}, "x", {"dadi", "run"}},
      {{"claude", "-p"}, "bad model", {"claude", "-p"}},
      {{"claude", "-p"}, std::nullopt, {"claude", "-p"}},
  };
  for (const auto& c : cases) EXPECT_EQ(add_model_arg_if_valid(c.args, c.model), c.expected) << c.args.front();
}

}  // namespace
}  // namespace bm::agent
