// The MCP servers page command against a real data folder and hub folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"
#include "system/unique_fd.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

class McpServersPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    fs::create_directories(bin);
  }
  shell::CommandResult page() { return dispatcher.call("mcp_servers_page", Json::object()); }
  bm::testing::TempDir data{"mcp-page"};
  bm::testing::TempDir hub{"mcp-hub"};
  fs::path bin = data.path() / "bin";
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv hub_home{"VELMORA_MCP_HOME", hub.path().c_str()};
  bm::testing::ScopedEnv path{"PATH", bin.c_str()};
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(McpServersPageTest, AnEmptyDataFolderShowsTheBuiltInServersAndAnIdleHub) {
  auto answer = page();
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"builtIn", "servers", "hub"}));
  EXPECT_EQ(system::json_text((*answer)["builtIn"]),
            R"([{"name":"brindlemor","mode":"perSession"},{"name":"brackenloom","mode":"off"}])");
  EXPECT_EQ((*answer)["servers"], Json::array());
  const Json& status = (*answer)["hub"];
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
  write_file(data.path() / "mcp" / "hub.json", R"({"enabled":true,"command":""})");
  write_file(data.path() / "mcp" / "ontology.json", R"({"url":"http://127.0.0.1:9/mcp"})");
  write_file(bin / "velmora-mcp", "#!/bin/sh\n");
  write_file(bin / "npx", "#!/bin/sh\n");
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
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  auto answer = page();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["builtIn"][1]["mode"], "shared");
  const Json& servers = (*answer)["servers"];
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(system::json_text(servers[0]),
            R"({"name":"docs","command":"","args":[],"env":{},"url":"https://docs.example.com/mcp",)"
            R"("headers":{"Authorization":"Bearer t"},"start":"","enabled":true,"isRemote":true,"isShared":false,)"
            R"("summary":"https://docs.example.com/mcp"})");
  EXPECT_EQ(servers[1]["summary"], " /opt/tool  --stdio -v");
  EXPECT_EQ(servers[1]["enabled"], false);
  EXPECT_EQ(servers[1]["isRemote"], false);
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

}  // namespace
}  // namespace bm::app::commands
