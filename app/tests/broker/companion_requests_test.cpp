// The broker against the real companion: a session's `brindlemor-zor mcp` writes its
// request files and reads the desktop's answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "agent/ipc_owner.h"
#include "broker/session_requests.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "zor_process.h"

namespace bm::app::broker {
namespace {
namespace fs = std::filesystem;

struct CompanionBroker : ::testing::Test {
  bm::testing::TempDir data{"bm-broker-zor"};
  std::jthread broker;

  void SetUp() override {
    fs::create_directories(data.path() / "hub" / "alpha");
    broker = std::jthread([folder = data.path()](std::stop_token stop) { run_broker(folder, stop); });
  }

  fs::path session_folder(const std::string& name) {
    fs::path ipc = data.path() / "sessions" / name / "ipc";
    fs::create_directories(ipc / "requests");
    fs::create_directories(ipc / "responses");
    return ipc;
  }

  // One tool call through a fresh companion serving the session folder.
  Json call_tool(const fs::path& ipc, std::string_view tool, const Json& arguments,
                 std::optional<std::string> helper = std::nullopt) {
    mcp::testing::ZorProcess zor({{"mcp"},
                                  {{"BRINDLEMOR_HOME", data.path().string()},
                                   {"ZOR_IPC_DIR", ipc.string()},
                                   {"BRINDLEMOR_HELPER", helper}},
                                  {},
                                  false});
    Json call = {{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", arguments}}}};
    EXPECT_TRUE(zor.write(call.dump() + "\n"));
    auto line = zor.read_line();
    zor.close_input();
    EXPECT_EQ(zor.wait(), 0);
    if (!line) return Json();
    return Json::parse(*line)["result"];
  }
};

TEST_F(CompanionBroker, HelperAgentCallsReachTheHelperWorkerAndAHelperSessionIsKeptToTheBrowser) {
  fs::path owned = session_folder("s-owned");
  ASSERT_TRUE(agent::write_ipc_registration(
                  data.path(), owned, Json{{"directory", (data.path() / "hub" / "alpha").string()}, {"author", "ada"}})
                  .has_value());
  // An owner record without its author: the companion finds a file, the broker no owner.
  fs::path stray = session_folder("s-stray");
  fs::create_directories(agent::ipc_owner_path(data.path(), stray).parent_path());
  std::ofstream(agent::ipc_owner_path(data.path(), stray)) << R"({"directory":"x"})";

  struct Case {
    fs::path ipc;
    std::optional<std::string> helper;
    std::string text;
  };
  // A registered session's call reaches the helper worker, which finds no companion
  // program beside this test; the broker refuses the folder without an owner. A helper
  // session's own companion refuses every tool but the browser's before any request file
  // is written.
  const Case cases[] = {{owned, std::nullopt, "Helper agents need brindlemor-zor beside the Brindlemor app."},
                        {owned, "helper-0123456789ab-1", "Helper agent sessions may only use browser_* tools."},
                        {stray, std::nullopt, "IPC session is not registered by the Brindlemor app."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipc.string() + " " + c.helper.value_or("-"));
    Json result = call_tool(c.ipc, "agent_spawn", {{"name", "scout"}, {"task", "look around"}}, c.helper);
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.text);
    // Every request file was taken and every answer read.
    EXPECT_TRUE(fs::is_empty(c.ipc / "requests"));
    EXPECT_TRUE(fs::is_empty(c.ipc / "responses"));
  }
}

}  // namespace
}  // namespace bm::app::broker

namespace bm::app::broker {
namespace {

// A listed tool must have a body: whatever it answers (a result, or a refusal of its
// arguments or of the empty project), it is not the answer of a name nobody serves.
TEST_F(CompanionBroker, EveryListedToolAnswersOtherThanAnUnservedName) {
  fs::path owned = session_folder("s-lister");
  ASSERT_TRUE(agent::write_ipc_registration(
                  data.path(), owned, Json{{"directory", (data.path() / "hub" / "alpha").string()}, {"author", "ada"}})
                  .has_value());
  mcp::testing::ZorProcess zor(
      {{"mcp"}, {{"BRINDLEMOR_HOME", data.path().string()}, {"ZOR_IPC_DIR", owned.string()}}, {}, false});
  auto ask = [&](int id, std::string_view method, const Json& params) {
    EXPECT_TRUE(zor.write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n"));
    auto line = zor.read_line();
    return line ? Json::parse(*line) : Json();
  };
  Json tools = ask(1, "tools/list", Json::object())["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  ASSERT_FALSE(tools.empty());
  int id = 2;
  for (const auto& tool : tools) {
    std::string name = tool["name"].get<std::string>();
    SCOPED_TRACE(name);
    Json answer = ask(id++, "tools/call", {{"name", name}, {"arguments", Json::object()}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    std::string text = answer["result"]["content"][0].value("text", "");
    EXPECT_NE(text, "Unknown request.");
    EXPECT_NE(text, fmt::format("Unknown tool \"{}\".", name));
    EXPECT_EQ(text.find("not available in this build"), std::string::npos) << text;
  }
  zor.close_input();
  EXPECT_EQ(zor.wait(), 0);
}

}  // namespace
}  // namespace bm::app::broker
