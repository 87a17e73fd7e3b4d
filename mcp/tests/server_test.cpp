#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "agent/ipc_owner.h"
#include "server/server.h"
#include "server/tools.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

using testing::ZorProcess;
namespace fs = std::filesystem;

constexpr std::string_view kPing = R"({"id":"after","method":"ping"})";
constexpr std::string_view kPong = R"({"id":"after","jsonrpc":"2.0","result":{}})";
constexpr std::string_view kParseError =
    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

ZorProcess::Options mcp_options(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  // Outside the app and no helper, unless the test says otherwise.
  env.insert(env.begin(), {{"ZOR_IPC_DIR", std::nullopt}, {"BRINDLEMOR_HELPER", std::nullopt}});
  return {{"mcp"}, std::move(env), {}, false};
}

// Sends one line and then a ping; the answer to the line (none when the ping's
// answer comes first).
std::optional<std::string> answer_to(ZorProcess& server, std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  bytes += kPing;
  bytes += '\n';
  EXPECT_TRUE(server.write(bytes));
  auto first = server.read_line();
  if (!first) {
    ADD_FAILURE() << "no answer to " << line;
    return std::nullopt;
  }
  if (*first == kPong) return std::nullopt;
  EXPECT_EQ(server.read_line(), kPong) << line;
  return first;
}

std::string nested(int arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); }

TEST(JsonResponseLine, FallsBackToTheFixedInternalErrorWhenAStringIsNotUtf8) {
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"result", "ok\xff"}}), kInternalErrorLine);
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"bad\xc3", 1}}), kInternalErrorLine);
  EXPECT_EQ(kInternalErrorLine.size(), 78u);
  EXPECT_EQ(json_response_line(Json{{"result", Json::object()}, {"id", 1}}), R"({"id":1,"result":{}})");
}

TEST(McpServer, AnswersEachRequestLineAsTheProtocolAsks) {
  const std::string initialize =
      R"({"id":4,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
      R"("instructions":"Project tools of Brindlemor, the cross-platform server.",)"
      R"("protocolVersion":"2025-06-18","serverInfo":{"name":"brindlemor","version":"0.1.0"}}})";
  struct {
    std::string line;
    std::optional<std::string> answer;
  } cases[] = {
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"[1,2]", std::string(kParseError)},
      // A batch is not taken apart: it is not a request object.
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])", std::string(kParseError)},
      {"42", std::string(kParseError)},
      {R"("ping")", std::string(kParseError)},
      {"{\"id\":1,\"method\":", std::string(kParseError)},
      {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", std::string(kParseError)},
      {R"({"id":1,"method":"ping"} x)", std::string(kParseError)},
      {R"(  {"id":1,"method":"ping"}  )", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"ping"})"
       "\r",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // Notifications get no answer, whatever their method.
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":null,"method":"nothing/known"})", std::nullopt},
      {R"({"method":"ping"})", std::nullopt},
      {R"({"id":{"b":1,"a":[{"z":true,"y":null}],"B":0},"method":"ping"})",
       R"({"id":{"B":0,"a":[{"y":null,"z":true}],"b":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"x-1","method":"ping","params":[]})", R"({"id":"x-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":7})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"a\u0001\u001fb\n\t\"\\\/\u007fé"})",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: a\\u0001\\u001fb\\n\\t\\\"\\\\/\x7f\xc3\xa9\"},"
       "\"id\":3,\"jsonrpc\":\"2.0\"}"},
      {R"({"id":4,"method":"initialize"})", initialize},
      {R"({"id":4,"method":"initialize","params":{"protocolVersion":7}})", initialize},
      {R"({"id":5,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
       R"("instructions":"Project tools of Brindlemor, the cross-platform server.",)"
       R"("protocolVersion":"2024-11-05","serverInfo":{"name":"brindlemor","version":"0.1.0"}}})"},
      {R"({"id":6,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
       R"("instructions":"Project tools of Brindlemor, the cross-platform server.",)"
       R"("protocolVersion":"","serverInfo":{"name":"brindlemor","version":"0.1.0"}}})"},
      {R"({"id":7,"method":"tools/list"})",
       R"({"id":7,"jsonrpc":"2.0","result":{"tools":[)" + std::string(tool_listing(SessionKind::outside_app)) + "]}}"},
      {R"({"id":8,"method":"tools/call","params":{"name":"issue_list","arguments":{"project":"x"}}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"Project tools only work when the agent runs )"
       R"(inside the Brindlemor app.","type":"text"}],)"
       R"("isError":true}})"},
      {R"({"id":9,"method":"tools/call"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"\".","type":"text"}],"isError":true}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":["issue_list"],"arguments":"x"}})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"\".","type":"text"}],"isError":true}})"},
      // Nesting: the request object, params and 126 arrays are 128 levels; one more is too deep.
      {R"({"id":10,"method":"ping","params":{"deep":)" + nested(126) + "}}",
       R"({"id":10,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":10,"method":"ping","params":{"deep":)" + nested(127) + "}}", std::string(kParseError)},
      {R"({"id":11,"method":"ping","params":{"text":"[[[[{{{{"}})", R"({"id":11,"jsonrpc":"2.0","result":{}})"},
      // Longer than one read block.
      {R"({"id":12,"method":"ping","params":{"pad":")" + std::string(20000, 'x') + "\"}}",
       R"({"id":12,"jsonrpc":"2.0","result":{}})"},
  };
  ZorProcess server(mcp_options());
  for (const auto& c : cases) EXPECT_EQ(answer_to(server, c.line), c.answer) << c.line.substr(0, 200);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.rest_of_output(), "");
}

TEST(McpServer, InsideTheAppWithoutAnOwnerRecordProjectToolsAreRefused) {
  bm::testing::TempDir ipc;
  ZorProcess server(mcp_options({{"ZOR_IPC_DIR", ipc.path().string()}, {"ZOR_AGENT_ID", "a1"}}));
  EXPECT_EQ(answer_to(server, R"({"id":2,"method":"tools/call","params":{"name":"mission_list"}})"),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Project tools only work when the agent runs )"
            R"(inside the Brindlemor app.","type":"text"}],"isError":true}})");
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

TEST(McpServer, RefusesEverythingButBrowserToolsInAHelperSession) {
  ZorProcess server(mcp_options({{"BRINDLEMOR_HELPER", "1"}}));
  EXPECT_EQ(answer_to(server, R"({"id":1,"method":"tools/call","params":{"name":"issue_list"}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Helper agent sessions may only use )"
            R"(browser_* tools.","type":"text"}],"isError":true}})");
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

TEST(McpServer, AnswersALastLineWithoutLineEndAndExitsZeroWhenInputCloses) {
  ZorProcess server(mcp_options());
  ASSERT_TRUE(server.write(R"({"id":1,"method":"ping"})"));
  server.close_input();
  EXPECT_EQ(server.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(server.wait(), 0);
}

TEST(McpServer, EndsAtALineThatIsNotUtf8EvenWithInputStillOpen) {
  ZorProcess server(mcp_options());
  std::string input(kPing);
  input += "\n{\"id\":1,\"method\":\"p\xffing\"}\n";
  input += kPing;
  input += "\n";
  ASSERT_TRUE(server.write(input));
  EXPECT_EQ(server.read_line(), kPong);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.rest_of_output(), "");
}

TEST(McpServer, AnswersRequestsSentInOneWriteInTheirOrder) {
  ZorProcess server(mcp_options());
  std::string burst;
  for (int i = 0; i < 300; ++i)
    burst += R"({"id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  ASSERT_TRUE(server.write(burst));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(server.read_line(), R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})");
  }
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

TEST(McpServer, GoesOnReadingWhenItsOutputIsGone) {
  ZorProcess server(mcp_options());
  server.close_output();
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += std::string(kPing) + "\n";
  ASSERT_TRUE(server.write(burst));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);  // not ended by a broken pipe
}

TEST(McpServer, LogsTheSizeOfABadLineButNeverItsText) {
  ZorProcess server(mcp_options());
  EXPECT_EQ(answer_to(server, "{\"token\":\"sekrit-4711\""), kParseError);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);

  std::ifstream file(system::data_dir() / "logs" / "brindlemor.log");
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find("mcp: server started (outside the app)"), std::string::npos);
  EXPECT_NE(log.str().find("mcp: a request line of 22 bytes is not valid JSON"), std::string::npos);
  EXPECT_NE(log.str().find("mcp: server ended: the agent closed its input"), std::string::npos);
  EXPECT_EQ(log.str().find("sekrit-4711"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp

namespace bm::mcp {
namespace {

// Tool calls that go wrong in an agent session get the tool's own error text as an
// error result, and the server answers the next request as before.
TEST(McpServer, BadToolCallsGetTheirErrorTextsAndTheServerKeepsServing) {
  bm::testing::TempDir ipc;
  fs::path hub = system::data_dir() / "hub" / "demo-0000abcd";
  fs::create_directories(hub / "issues");
  fs::path owner = agent::ipc_owner_path(system::data_dir(), ipc.path());
  fs::create_directories(owner.parent_path());
  std::ofstream(owner) << Json{{"directory", hub.string()}, {"author", "ada"}}.dump();
  ZorProcess server(mcp_options({{"ZOR_IPC_DIR", ipc.path().string()}}));

  const std::string big(2 * 1024 * 1024, 'x');
  struct {
    Json params;
    std::string text;  // the result's text, or its start when `prefix`
    bool error;
    bool prefix = false;
  } cases[] = {
      {{{"name", "no_such_tool"}}, "Unknown tool \"no_such_tool\".", true},
      {{{"name", 7}, {"arguments", {{"text", "x"}}}}, "Unknown tool \"\".", true},
      {{{"name", "bot_nonsense"}}, "Unknown tool \"bot_nonsense\".", true},
      {{{"name", "hq_order"}, {"arguments", {{"order", "ship it"}}}},
       "HQ tools span multiple projects and require approval level \"all\".", true},
      {{{"name", "hq_put"}, {"arguments", {{"name", 5}}}},
       "Only the user can change the HQs and what the Zoderiz UD remembers, on the HQ page or the phone. Tell the user "
       "what to change instead.",
       true},
      {{{"name", "polish"}, {"arguments", {{"text", 42}}}}, "Missing argument \"text\".", true},
      {{{"name", "polish"}, {"arguments", "text"}}, "Missing argument \"text\".", true},
      {{{"name", "polish"}, {"arguments", {{"text", big}}}}, "Polished text (", false, true},
      {{{"name", "polish"}, {"arguments", {{"text", "ok"}, {"language", std::string(100000, 'q')}}}},
       "Polished text (English;", false, true},
      {{{"name", "issue_get"}, {"arguments", {{"id", "1"}}}}, "Missing argument \"id\".", true},
      {{{"name", "issue_get"}, {"arguments", {{"id", 1e300}}}}, "There is no issue #9223372036854775807.", true},
      {{{"name", "issue_list"}, {"arguments", {{"status", {1, 2}}}}}, "(no issues)", false},
      // Bad helper arguments are refused before anything is asked of the desktop program.
      {{{"name", "agent_stop"}, {"arguments", {{"agent", "2"}}}}, "agent_stop needs agent, the helper's number.", true},
      {{{"name", "agent_spawn"}, {"arguments", {{"name", true}, {"task", big}}}}, "agent_spawn needs name and task.",
       true},
  };
  int id = 0;
  for (const auto& c : cases) {
    Json request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"}, {"params", c.params}};
    auto answer = answer_to(server, request.dump());
    ASSERT_TRUE(answer) << c.params.dump().substr(0, 200);
    Json result = Json::parse(*answer)["result"];
    std::string text = result["content"][0]["text"].get<std::string>();
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.text)) << text.substr(0, 200);
    } else {
      EXPECT_EQ(text, c.text) << c.params.dump().substr(0, 200);
    }
    EXPECT_EQ(result["isError"], c.error) << c.params.dump().substr(0, 200);
  }
  // A line of 5 MiB that is no JSON is one parse error, and serving goes on.
  EXPECT_EQ(answer_to(server, std::string(5 * 1024 * 1024, '{')), std::string(kParseError));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace bm::mcp
