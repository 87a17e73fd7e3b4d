// Session MCP configurations from real registry and hub files in a data folder, the
// Codex overrides made from them, and the session's hooks file.
#include "agent/mcp_config.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Each test gets its own data folder and an empty program folder that stands alone in PATH, so
// programs installed on the machine do not turn up there. Members are built in order and torn down
// in reverse: `bin` has to come before `path`, which reads its location, and PATH is put back
// before the folder goes.
class McpConfig : public ::testing::Test {
 protected:
  // Builds the configuration anew on each call, so a test can rewrite a file in `data` and call
  // again to see the effect.
  Json config() { return session_mcp_config(data.path(), "/opt/bm/brindlemor-zor", "/d/sessions/S/ipc", "claude"); }
  void hub(std::string_view json) { testing::write_file(data / "mcp" / "hub.json", json); }

  testing::LogWatch log;
  bm::testing::TempDir data;
  bm::testing::TempDir bin{"bm-bin"};
  bm::testing::ScopedEnv path{"PATH", bin.path().c_str()};
};

TEST_F(McpConfig, NamesTheCompanionFirstWithTheSessionsIpcFolder) {
  bm::testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", "ko");
  Json own = config()["mcpServers"]["brindlemor"];
  // Comparing the dumped text pins the key order as well as the values. The IPC folder, the engine
  // argument and the language from the environment all reach the companion through `env`.
  EXPECT_EQ(own.dump(), R"({"command":"/opt/bm/brindlemor-zor","args":["mcp"],"env":{"ZOR_IPC_DIR":)"
                        R"("/d/sessions/S/ipc","ZOR_ENGINE":"claude","BRINDLEMOR_LANGUAGE":"ko"}})");
}

TEST_F(McpConfig, WithoutTheHubListsRegistryServersThenTheOntologyServer) {
  // Three entries are dropped although they have a command: `off` is disabled, and `velmora-mcp`
  // and `brindlemor` carry names that the session configuration uses for its own entries.
  // `neither` is dropped because it has no url and no command. `both` stays, and its url decides
  // the type.
  testing::write_file(data / "mcp" / "servers.json", R"([
    {"name":"docs","url":"https://docs.example/mcp","headers":{"x-api-key":"k"}},
    {"name":"off","command":"x","enabled":false},
    {"name":"velmora-mcp","command":"v"},
    {"name":"brindlemor","command":"b"},
    {"name":"both","url":"http://u","command":"c"},
    {"name":"neither"},
    {"name":"tool","command":"/bin/tool","args":["-v"],"env":{"A":"1"}}
  ])");
  testing::write_file(data / "mcp" / "ontology.json", R"({"url":"http://127.0.0.1:9/mcp"})");
  Json servers = config()["mcpServers"];
  EXPECT_EQ(testing::json_keys(servers),
            (std::vector<std::string>{"brindlemor", "docs", "both", "tool", "brackenloom"}));
  EXPECT_EQ(servers["docs"].dump(), R"({"type":"http","url":"https://docs.example/mcp","headers":{"x-api-key":"k"}})");
  EXPECT_EQ(servers["both"]["type"], "http");
  EXPECT_EQ(servers["tool"].dump(), R"({"command":"/bin/tool","args":["-v"],"env":{"A":"1"}})");
  EXPECT_EQ(servers["brackenloom"].dump(), R"({"type":"http","url":"http://127.0.0.1:9/mcp"})");
  // The count leaves out the companion's own entry: docs, both, tool and brackenloom make 4.
  EXPECT_TRUE(log.has("attached 4 additional MCP server(s) for claude"));

  // A token turns into a bearer header. Without one, as in the dump above, the entry has no
  // `headers` key at all.
  testing::write_file(data / "mcp" / "ontology.json", R"({"url":"http://127.0.0.1:9/mcp","token":"t0k"})");
  EXPECT_EQ(config()["mcpServers"]["brackenloom"]["headers"]["Authorization"], "Bearer t0k");
}

// With the hub enabled, `docs` from the registry must not appear beside it: the hub takes the
// place of the separate servers, and only the companion's own entry stays next to it.
TEST_F(McpConfig, RoutesTheHubThroughTheCompanionsBridge) {
  testing::write_file(data / "mcp" / "servers.json", R"([{"name":"docs","url":"http://u"}])");
  // The command line is split into words first. With `serve` as its argument it is put behind
  // `hub-bridge --`; a program without arguments gets `serve` added and is bridged too, even when
  // quotes hide a blank in its path. Other arguments, here `run --stdio`, are launched directly
  // without the bridge.
  struct {
    const char* hub_json;
    std::vector<std::string> command;  // program, then arguments
  } cases[] = {
      {R"({"enabled":true,"command":"velmora-mcp serve"})",
       {"/opt/bm/brindlemor-zor", "hub-bridge", "--", "velmora-mcp", "serve"}},
      {R"({"enabled":true,"command":"'/my hub/velmora-mcp'"})",
       {"/opt/bm/brindlemor-zor", "hub-bridge", "--", "/my hub/velmora-mcp", "serve"}},
      {R"({"enabled":true,"command":"velmora-mcp run --stdio"})", {"velmora-mcp", "run", "--stdio"}},
  };
  for (const auto& c : cases) {
    hub(c.hub_json);
    Json servers = config()["mcpServers"];
    EXPECT_EQ(testing::json_keys(servers), (std::vector<std::string>{"brindlemor", "velmora-mcp"})) << c.hub_json;
    std::vector<std::string> command{servers["velmora-mcp"]["command"].get<std::string>()};
    for (const auto& arg : servers["velmora-mcp"]["args"]) command.push_back(arg.get<std::string>());
    EXPECT_EQ(command, c.command) << c.hub_json;
  }
  EXPECT_TRUE(log.has("attached velmora-mcp hybrid hub (velmora-mcp) for claude through brindlemor-zor hub-bridge"));
}

// The steps build on each other, since the program folder fills up as the test goes on: first
// nothing is found, then npx serves as the fallback, then an installed hub program is preferred to
// npx.
TEST_F(McpConfig, FindsTheHubOrNpxOnTheAgentPath) {
  // The missing folder comes first to show that the search passes over it and goes on to the next
  // one.
  std::string folders = "/no/such:" + bin.path().string();
  EXPECT_EQ(resolve_hub_launch("  ", folders), std::nullopt);
  testing::write_file(bin / "npx", "");
  EXPECT_EQ(resolve_hub_launch("", folders), (HubLaunch{(bin / "npx").string(), {"-y", "velmora-mcp", "serve"}}));
  testing::write_file(bin / "velmorin-mcp", "");
  EXPECT_EQ(resolve_hub_launch("", folders), (HubLaunch{(bin / "velmorin-mcp").string(), {"serve"}}));
  fs::create_directories(bin / "sub" / "velmora-mcp");
  EXPECT_EQ(resolve_hub_launch("", folders + ":" + (bin / "sub").string()),
            (HubLaunch{(bin / "velmorin-mcp").string(), {"serve"}}))
      << "a folder is no program";

  // The agent path starts with the inherited PATH, so the hub program there wins.
  hub(R"({"enabled":true,"command":"  "})");
  // Now `velmora-mcp` and `velmorin-mcp` lie in the same folder and the first name is taken. The
  // command of blanks counts as unset, which is what starts the search.
  testing::write_file(bin / "velmora-mcp", "");
  EXPECT_EQ(hub_launch(data.path()), (HubLaunch{(bin / "velmora-mcp").string(), {"serve"}}));
  // Being disabled outweighs both a given command and a program that could be found.
  hub(R"({"enabled":false,"command":"velmora-mcp"})");
  EXPECT_EQ(hub_launch(data.path()), std::nullopt);
}

TEST(CommandWords, SplitLikeAShell) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // The first line traces the main rules: runs of blanks and tabs separate words, single quotes
  // keep `b c` together, `\"` inside double quotes gives a plain quote, and an escaped blank joins
  // `f g`. Empty quotes still make one empty word, while a line of only white space makes none. A
  // quote left open runs to the end of the line.
  const Case cases[] = {
      {" a  'b c'\t\"d\\\"e\" f\\ g ", {"a", "b c", "d\"e", "f g"}},
      {"''", {""}},
      {" \n ", {}},
      {"node 'my server.js' --port 80", {"node", "my server.js", "--port", "80"}},
      {"a\\ b", {"a b"}},
      {"a\\\\ b", {"a\\", "b"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      // Backslashes before anything else stay whole: a Windows path keeps its separators.
      {"C:\\Tools\\mcp.exe --x", {"C:\\Tools\\mcp.exe", "--x"}},
      {"\"C:\\Program Files\\x\"", {"C:\\Program Files\\x"}},
      {"end\\", {"end\\"}},
      // An escaped quote outside quotes does not open a quoted part.
      {"it\\'s here", {"it's", "here"}},
      // Two backslashes before a closing quote: one backslash, and the quote closes.
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"'open", {"open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
}

TEST(ZorPath, IsRecordedOnlyWhenItChanged) {
  bm::testing::TempDir data;
  fs::path zor = data / "brindlemor-zor";
  testing::write_file(zor, "");
  // A program that does not exist is not recorded, so not even the file is created.
  record_zor_path(data.path(), data / "missing");
  fs::path file = data / "mcp" / "brindlemor-zor-path";
  EXPECT_FALSE(fs::exists(file));
  record_zor_path(data.path(), zor);
  EXPECT_EQ(testing::read_file(file), zor.string() + "\n");
  // The inode number tells whether the file was replaced by a new one in between. Comparing the
  // contents could not show that, as both writes would carry the same path.
  struct stat first {};
  ::stat(file.c_str(), &first);
  record_zor_path(data.path(), zor);
  struct stat second {};
  ::stat(file.c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino) << "rewritten though unchanged";
}

TEST(CodexOverrides, CarryTheServersAndTurnOffDirectOnes) {
  bm::testing::TempDir dir;
  // The values that are not strings, the argument 3 and the header `n`, are left out one by one
  // while the rest of their server stays. `has blank` is skipped whole, and `brindlemor` gets no
  // override here.
  testing::write_file(dir / "mcp.json", R"({"mcpServers":{
    "brindlemor":{"command":"/z","args":["mcp"]},
    "velmora-mcp":{"command":"/z","args":["hub-bridge","--","v",3,"serve"]},
    "docs":{"type":"http","url":"https://d","headers":{"x-api-key":"k","n":1}},
    "bare":{"type":"http","url":"https://b"},
    "has blank":{"command":"x"}}})");
  // `old` is configured directly but absent from mcp.json, so it is turned off. `docs` is in both
  // and keeps running with the session's url. `[other]` is no server table and is ignored.
  testing::write_file(dir / "config.toml",
                      "[mcp_servers.old]\ncommand = \"o\"\n[mcp_servers.docs]\n[mcp_servers.\"has blank\"]\n"
                      "[mcp_servers.brindlemor]\n[other]\n");
  EXPECT_EQ(codex_mcp_overrides(dir / "mcp.json", dir / "config.toml"),
            (std::vector<std::string>{
                R"(mcp_servers.velmora-mcp.command="/z")",
                R"(mcp_servers.velmora-mcp.args=["hub-bridge","--","v","serve"])",
                R"(mcp_servers.docs.url="https://d")",
                R"(mcp_servers.docs.env_http_headers={"x-api-key"="BRINDLEMOR_MCP_HDR_DOCS_X_API_KEY"})",
                R"(mcp_servers.bare.url="https://b")",
                "mcp_servers.old.enabled=false",
            }));
  // The override names only a variable, and the header's value travels in the environment under
  // that name. The name is made from server and header in capitals with dashes as underscores:
  // `docs` and `x-api-key` give `DOCS_X_API_KEY`.
  EXPECT_EQ(mcp_header_env(dir / "mcp.json"),
            (std::vector<std::pair<std::string, std::string>>{{"BRINDLEMOR_MCP_HDR_DOCS_X_API_KEY", "k"}}));
  // Without a readable mcp.json every valid direct server but our own is turned off.
  EXPECT_EQ(codex_mcp_overrides(dir / "none.json", dir / "config.toml"),
            (std::vector<std::string>{"mcp_servers.docs.enabled=false", "mcp_servers.old.enabled=false"}));
  EXPECT_EQ(toml_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(SessionHooksFile, HoldsActivityAndInboxHooksAndTurnsClaudePanesOff) {
  bm::testing::TempDir dir;
  fs::path session = dir / "S";
  // The session folder has to exist beforehand: writing the hooks does not create it, and the last
  // check expects an error for a missing one.
  fs::create_directories(session);
  ASSERT_TRUE(write_session_hooks("/z/brindlemor-zor", session, "claude").has_value());
  auto hooks = *parse_json(testing::read_file(session / "hooks.json"));
  EXPECT_EQ(hooks["enabledPlugins"]["cc-plugin-diff@builtin"], false);
  EXPECT_EQ(hooks["hooks"]["Stop"].size(), 2u) << "finished, then the inbox hook";
  EXPECT_NE(hooks["hooks"]["Stop"][1]["hooks"][0]["command"].get<std::string>().find("inbox-hook"), std::string::npos);
  // The second write goes to the same hooks.json, so it also shows that nothing of the claude
  // version is left behind.
  ASSERT_TRUE(write_session_hooks("/z/brindlemor-zor", session, "codex").has_value());
  EXPECT_FALSE(parse_json(testing::read_file(session / "hooks.json"))->contains("enabledPlugins"));
  EXPECT_FALSE(write_session_hooks("/z", dir / "missing", "claude").has_value());
}

}  // namespace
}  // namespace bm::agent
