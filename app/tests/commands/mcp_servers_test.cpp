// The MCP servers page command against a real data folder and hub folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "agent/mcp_servers.h"
#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"
#include "system/version.h"
#include "system/unique_fd.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// Tests drive the MCP server commands by name through a dispatcher, the way the page calls them,
// and check the JSON answer, the files written and the log. The fixture gives each test its own
// data folder, hub folder and PATH through environment variables, so files a test writes there are
// what the commands read back. Tests that edit compare the raw file text before and after a call,
// which tells a real change from a call that succeeds and writes nothing. A derived fixture adds
// helpers for the registry file and is used by the tests that add, switch, remove and check
// servers.
class McpServersPageTest : public ::testing::Test {
 protected:
  // The folder variables and PATH are already set when this runs, because they are members. PATH
  // names the bin folder before it exists, so the folder is made here for tests that put programs
  // in it.
  void SetUp() override {
    register_all(dispatcher);
    fs::create_directories(bin);
  }
  shell::CommandResult page() { return dispatcher.call("mcp_servers_page", Json::object()); }
  bm::testing::TempDir data{"mcp-page"};
  bm::testing::TempDir hub{"mcp-hub"};
  // Member order matters from here on: this path is built from the data folder, and PATH below is
  // built from this path. Members are destroyed in reverse, so the variables are restored before
  // the temporary folders go.
  fs::path bin = data.path() / "bin";
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv hub_home{"VELMORA_MCP_HOME", hub.path().c_str()};
  // PATH is this one folder, so a lookup by name finds just the programs a test has put there, and
  // a hub or npx installed on the machine does not change the result.
  bm::testing::ScopedEnv path{"PATH", bin.c_str()};
  // The dispatcher is constructed with this pool, so the pool has to be declared first; it is then
  // also destroyed last.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(McpServersPageTest, AnEmptyDataFolderShowsTheBuiltInServersAndAnIdleHub) {
  auto answer = page();
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  // The keys are gathered in the order the answer holds them, so the check fails if the sections
  // are reordered. Sorted by name, hub would come before servers.
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"builtIn", "servers", "hub"}));
  EXPECT_EQ(system::json_text((*answer)["builtIn"]),
            R"([{"name":"brindlemor","mode":"perSession"},{"name":"brackenloom","mode":"off"}])");
  EXPECT_EQ((*answer)["servers"], Json::array());
  const Json& status = (*answer)["hub"];
  // With no hub.json the hub is off, with an empty bin folder it is not installed, and with no
  // daemon files in the hub folder it is not running.
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["daemonRunning"], false);
  EXPECT_EQ(status["configPath"], (hub.path() / "config.json").string());
  EXPECT_EQ(status["subMcps"], Json::array());
}

TEST_F(McpServersPageTest, RegistryHubProgramAndDaemonShowAsTheyAre) {
  write_file(data.path() / "mcp" / "servers.json", R"([
    {"name":"docs","url":"https://docs.example.com/mcp","headers":{"Authorization":"Bearer t"}},
    {"name":"local","command":" /opt/tool ","args":["--stdio","-v"],"env":{"K":"v"},"enabled":false},
    {"name":"shared","url":"http://127.0.0.1:7000/mcp","start":"serve --port 7000"}
  ])");
  // The empty command makes the hub fall back to the program found on PATH, which is why the
  // command summary below is the bin path of velmora-mcp followed by serve.
  write_file(data.path() / "mcp" / "hub.json", R"({"enabled":true,"command":""})");
  // This file is what moves the second built-in server, brackenloom, from off to shared.
  write_file(data.path() / "mcp" / "ontology.json", R"({"url":"http://127.0.0.1:9/mcp"})");
  write_file(bin / "velmora-mcp", "#!/bin/sh\n");
  write_file(bin / "npx", "#!/bin/sh\n");
  // The entries are written out of order and with gaps on purpose. The page lists them as alpha,
  // mid, zeta; drops the number from the args, giving "z a b"; trims the spaces round the URL; and
  // fills in transport, session mode, enabled and autoUpdate where they are absent.
  write_file(hub.path() / "config.json", R"({"mcps":{
    "zeta":{"command":"z","args":["a",1,"b"],"autoUpdate":true},
    "alpha":{"url":" https://a.example.com ","sessionMode":"per-session","enabled":false},
    "mid":{"transport":"sse","url":"https://m.example.com"}}})");
  // A daemon answering on its socket (the pid file names no live process).
  write_file(hub.path() / "daemon.pid", "0\n");
  system::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (hub.path() / "daemon.sock").string();
  // The address holds the path in a fixed array. Strictly less leaves room for the ending zero,
  // which the copy below includes by taking size plus one bytes. A very long temporary folder name
  // stops the test here instead of overrunning the array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Without listen a connection to the socket would be refused. Nothing here accepts: the kernel
  // queues the connection in the backlog, which is enough for a client's connect to succeed.
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  auto answer = page();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["builtIn"][1]["mode"], "shared");
  const Json& servers = (*answer)["servers"];
  ASSERT_EQ(servers.size(), 3u);
  // The whole text is compared, so it fixes the field order and the defaults: the registry entry
  // gave just a name, a URL and headers, and the rest is filled in. For a remote server the
  // summary is its URL.
  EXPECT_EQ(system::json_text(servers[0]),
            R"({"name":"docs","command":"","args":[],"env":{},"url":"https://docs.example.com/mcp",)"
            R"("headers":{"Authorization":"Bearer t"},"start":"","enabled":true,"isRemote":true,"isShared":false,)"
            R"("summary":"https://docs.example.com/mcp"})");
  // The command keeps the spaces it has in the file: " /opt/tool " joined by a space to "--stdio"
  // gives two spaces in the middle.
  EXPECT_EQ(servers[1]["summary"], " /opt/tool  --stdio -v");
  EXPECT_EQ(servers[1]["enabled"], false);
  EXPECT_EQ(servers[1]["isRemote"], false);
  // Shared here goes with having both a URL and a start command. The docs entry has a URL without
  // one and is remote but not shared.
  EXPECT_EQ(servers[2]["isShared"], true);
  EXPECT_EQ(servers[2]["isRemote"], true);

  const Json& status = (*answer)["hub"];
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["npxAvailable"], true);
  EXPECT_EQ(status["daemonRunning"], true);
  EXPECT_EQ(status["commandSummary"], (bin / "velmora-mcp").string() + " serve");
  EXPECT_EQ(system::json_text(status["subMcps"]),
            R"([{"name":"alpha","transport":"http","enabled":false,"sessionMode":"per-session",)"
            R"("summary":"https://a.example.com","autoUpdate":false},{"name":"mid","transport":"sse","enabled":true,)"
            R"("sessionMode":"shared","summary":"https://m.example.com","autoUpdate":false},{"name":"zeta",)"
            R"("transport":"stdio","enabled":true,"sessionMode":"shared","summary":"z a b","autoUpdate":true}])");

  // A broken registry shows no servers, and the page still answers.
  write_file(data.path() / "mcp" / "servers.json", "{");
  auto broken = page();
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ((*broken)["servers"], Json::array());
}

// The registry's edits and checks go through the page's commands and land in servers.json.
class McpRegistryCommandsTest : public McpServersPageTest {
 protected:
  // All four arguments are sent on each call, empty ones included. A successful answer has the
  // page's shape, so tests read the new server list from it directly.
  shell::CommandResult add(std::string name, std::string target, std::string extra = "", std::string start = "") {
    return dispatcher.call("mcp_server_add", {{"name", name}, {"target", target}, {"extra", extra}, {"start", start}});
  }
  // The raw text is returned, not parsed JSON, so a rewrite that changed just spacing or key order
  // would still show as a difference.
  std::string registry() { return bm::testing::read_text(data.path() / "mcp" / "servers.json"); }
  fs::path file = data.path() / "mcp" / "servers.json";
};

TEST_F(McpRegistryCommandsTest, AddedServersAreWrittenAndShownOnThePage) {
  bm::testing::LogSince log;
  // The target is a command line, so the quotes keep "my server.js" as one argument, and the extra
  // lines become environment variables. Names and values are trimmed, the carriage return is
  // dropped, and the lines "=x" and "C" are skipped, as one has no name and the other no equals
  // sign.
  auto answer = add(" tools ", "node 'my server.js' --port 80", "A=1\r\n B = two words \n=x\nC", "");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["servers"].size(), 1u);
  EXPECT_EQ(system::json_text((*answer)["servers"][0]["args"]), R"(["my server.js","--port","80"])");
  // The scheme is recognised in capitals, and the URL is stored as typed. For a URL the extra
  // lines are read as headers split at the colon, and a header with nothing after it is kept with
  // an empty value.
  answer = add("Docs", "HTTPS://Docs.example.com/mcp", "Authorization: Bearer t\nX-Empty:");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["servers"][1]["isRemote"], true);
  EXPECT_EQ(registry(), R"([
  {
    "name": "tools",
    "command": "node",
    "args": [
      "my server.js",
      "--port",
      "80"
    ],
    "env": {
      "A": "1",
      "B": "two words"
    },
    "url": "",
    "headers": {},
    "start": "",
    "enabled": true
  },
  {
    "name": "Docs",
    "command": "",
    "args": [],
    "env": {},
    "url": "HTTPS://Docs.example.com/mcp",
    "headers": {
      "Authorization": "Bearer t",
      "X-Empty": ""
    },
    "start": "",
    "enabled": true
  }
])");
  // The file is read again through the agent's own reader, so the text the page writes is also
  // shown to be what the agent understands.
  auto stored = agent::read_mcp_servers(data.path());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].command, "node");
  EXPECT_EQ(stored[0].env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "two words"}}));
  EXPECT_EQ(stored[1].url, "HTTPS://Docs.example.com/mcp");
  EXPECT_TRUE(stored[1].command.empty());
  EXPECT_EQ(stored[1].headers, (std::map<std::string, std::string>{{"Authorization", "Bearer t"}, {"X-Empty", ""}}));
  EXPECT_TRUE(log.has("server 'tools' added (local program)")) << log.text();
  EXPECT_TRUE(log.has("server 'Docs' added (remote)")) << log.text();

  // Refusals leave the file as it was and answer the page's sentence.
  std::string before = registry();
  // The error is matched as a prefix, since the blocked URL sentence goes on with a reason; the
  // word is the short cause in the log. Reserved and taken names are compared without regard to
  // case. In the "started" row the start command is what makes "serve" have to be a URL: with no
  // start command it would be taken as a program.
  struct Case {
    std::string name, target, start, error, word;
  } refused[] = {
      {"1tools", "x", "", "A name starts with a letter and has only letters, digits, - and _.", "badName"},
      {"a__b", "x", "", "A name starts with a letter and has only letters, digits, - and _.", "badName"},
      {"BrindleMor", "x", "", "The app uses this name. Pick another.", "reserved"},
      {"TOOLS", "x", "", "A server with this name is already there.", "taken"},
      {"empty", "   ", "", "Enter a command to run or a URL.", "nothingToRun"},
      {"started", "serve", "serve --port 1", "A URL starts with http:// or https://.", "badUrl"},
      {"near", "http://127.0.0.1:9/mcp", "", "Remote MCP URL blocked: ", "blockedUrl"},
  };
  for (const auto& c : refused) {
    auto result = add(c.name, c.target, "", c.start);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    EXPECT_TRUE(log.has(fmt::format("server '{}' not added: {}", c.name, c.word))) << c.name;
  }
  EXPECT_EQ(registry(), before);
}

TEST_F(McpRegistryCommandsTest, SwitchingAndRemovingChangeOnlyWhatIsThere) {
  ASSERT_TRUE(add("tools", "tool --stdio"));
  ASSERT_TRUE(add("other", "other"));
  bm::testing::LogSince log;
  // The name is matched exactly, unlike the check for taken names when a server is added.
  auto toggle = [&](std::string name, bool on) {
    return dispatcher.call("mcp_server_toggle", {{"name", name}, {"enabled", on}});
  };
  auto remove = [&](std::string name) { return dispatcher.call("mcp_server_remove", {{"name", name}}); };

  auto answer = toggle("tools", false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["servers"][0]["enabled"], false);
  EXPECT_FALSE(agent::read_mcp_servers(data.path())[0].enabled);
  std::string off = registry();
  // The state it has, a name in another case and an unknown name: nothing written.
  for (auto [name, on] : {std::pair{"tools", false}, {"TOOLS", true}, {"nobody", true}}) {
    answer = toggle(name, on);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(registry(), off) << name;
  }
  // One line in total shows that the repeated switch to off was not logged as a change.
  EXPECT_EQ(log.count("server 'tools' turned off"), 1u) << log.text();
  EXPECT_FALSE(log.has("turned on"));

  answer = remove("tools");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["servers"].size(), 1u);
  EXPECT_EQ((*answer)["servers"][0]["name"], "other");
  std::string left = registry();
  // Removing a server that is already gone is a success that changes nothing, and the single log
  // line checked below comes from the first removal.
  ASSERT_TRUE(remove("tools"));
  EXPECT_EQ(registry(), left);
  EXPECT_EQ(log.count("server 'tools' removed; 1 left"), 1u) << log.text();

  // Wrong kinds of arguments are refused before any work.
  auto bad = dispatcher.call("mcp_server_toggle", {{"name", "other"}, {"enabled", "yes"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `enabled` for command `mcp_server_toggle`")) << bad.error();
  EXPECT_EQ(registry(), left);
}

TEST_F(McpRegistryCommandsTest, TheHubSwitchWritesItsFileOnlyWhenItChanges) {
  fs::path hub_file = data.path() / "mcp" / "hub.json";
  auto toggle = [&](bool on) { return dispatcher.call("mcp_hub_toggle", {{"enabled", on}}); };
  bm::testing::LogSince log;
  // No file is the hub off: switching it off writes nothing.
  auto answer = toggle(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["hub"]["enabled"], false);
  EXPECT_FALSE(fs::exists(hub_file));

  // The command comes first here and second in the text written back, so the switch sets its own
  // key order while keeping the command's value.
  write_file(hub_file, R"({"command":"velmora-mcp serve","enabled":false})");
  answer = toggle(true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["hub"]["enabled"], true);
  EXPECT_EQ(bm::testing::read_text(hub_file), "{\n  \"enabled\": true,\n  \"command\": \"velmora-mcp serve\"\n}");
  std::string on = bm::testing::read_text(hub_file);
  ASSERT_TRUE(toggle(true));
  EXPECT_EQ(bm::testing::read_text(hub_file), on);
  answer = toggle(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["hub"]["enabled"], false);
  // The counts cover the calls that changed nothing: two switches to on and two to off were made,
  // and one of each is logged.
  EXPECT_EQ(log.count("velmorin-mcp hub turned on"), 1u) << log.text();
  EXPECT_EQ(log.count("velmorin-mcp hub turned off"), 1u) << log.text();

  // Keys of a newer version are written back after the two it knows.
  write_file(hub_file, R"({"command":"hub serve","enabled":false,"port":7400,"later":{"x":[1]}})");
  ASSERT_TRUE(toggle(true));
  EXPECT_EQ(bm::testing::read_text(hub_file),
            "{\n  \"enabled\": true,\n  \"command\": \"hub serve\",\n  \"port\": 7400,\n  \"later\": {\n"
            "    \"x\": [\n      1\n    ]\n  }\n}");

  // A hub file that does not read is the hub off for readers, with the reason logged; the
  // switch names the file and leaves it as it is.
  write_file(hub_file, "{not json");
  auto refused_damaged = toggle(true);
  ASSERT_FALSE(refused_damaged);
  EXPECT_EQ(refused_damaged.error(), hub_file.string() + " does not read as the hub's settings, so it is left as it is.");
  EXPECT_EQ(bm::testing::read_text(hub_file), "{not json");
  auto shown = page();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["hub"]["enabled"], false);
  EXPECT_TRUE(log.has("could not read " + hub_file.string())) << log.text();
  EXPECT_TRUE(log.has("; using default velmorin-mcp hub config")) << log.text();

  // A write that cannot happen leaves the file and answers the error's text.
  fs::remove(hub_file);
  // A folder at the file's path cannot be replaced by a file, so the write fails while reading
  // still counts as having no settings.
  fs::create_directory(hub_file);
  auto refused = toggle(false);
  ASSERT_TRUE(refused);  // a folder reads as no file: the hub is off already
  auto failed = toggle(true);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(fs::is_directory(hub_file));
  auto bad = dispatcher.call("mcp_hub_toggle", {{"enabled", "on"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `enabled` for command `mcp_hub_toggle`")) << bad.error();
}

TEST_F(McpRegistryCommandsTest, AnUnreadableRegistryIsNeverReplaced) {
  // One bad entry, the number used as a name, makes the whole list invalid, even though the entry
  // before it is well formed.
  write_file(file, R"([{"name": "kept", "command": "tool"}, {"name": 5}])");
  std::string broken = registry();
  auto added = add("fresh", "tool");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().find("is not a valid server list, so it is left as it is") != std::string::npos)
      << added.error();
  // Adding has to write and so reports the damage, while switching and removing find no such
  // server in the unreadable list and succeed without writing, as they do for an unknown name.
  EXPECT_TRUE(dispatcher.call("mcp_server_toggle", {{"name", "kept"}, {"enabled", false}}));
  EXPECT_TRUE(dispatcher.call("mcp_server_remove", {{"name", "kept"}}));
  EXPECT_EQ(registry(), broken);
}

TEST_F(McpRegistryCommandsTest, ACheckProbesTheRegisteredServer) {
  // The companion's own MCP server over stdio, and a program that ends without a word.
  write_file(file, Json::array({{{"name", "own"},
                                 {"command", bm::testing::built_program("brindlemor-zor").string()},
                                 {"args", {"mcp"}},
                                 {"env", {{"BRINDLEMOR_HOME", data.path().string()}}}},
                                {{"name", "quiet"}, {"command", "/bin/true"}}})
                        .dump());
  bm::testing::LogSince log;
  auto check = [&](std::string name) { return dispatcher.call("mcp_server_check", {{"name", name}}); };
  auto own = check("own");
  ASSERT_TRUE(own) << own.error();
  // The doubled braces are fmt's way to write literal ones; the single pair is filled with the
  // version, which the running server must report as its own.
  EXPECT_EQ(system::json_text(*own),
            fmt::format(R"({{"state":"connected","server":"brindlemor {}"}})", system::kVersion));
  EXPECT_TRUE(log.has("check of 'own': Connected")) << log.text();

  auto quiet = check("quiet");
  // A server that fails its check is still a successful command: the failure is carried in the
  // state and the reason. An error is kept for a name that is not in the registry.
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ((*quiet)["state"], "failed");
  EXPECT_TRUE((*quiet)["reason"].get<std::string>().starts_with("it ended without answering")) << *quiet;

  // The capital letter is enough to make this name unknown, and no result is logged because no
  // check was made.
  auto unknown = check("Own");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No MCP server named 'Own'.");
  EXPECT_FALSE(log.has("check of 'Own'"));
}

}  // namespace
}  // namespace bm::app::commands
