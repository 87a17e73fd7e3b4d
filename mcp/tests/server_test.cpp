/*
 * Runs the real server program, writes JSON-RPC lines to its input and compares the answer lines
 * byte for byte. Most tests go through answer_to, which follows each line with a ping, so that
 * silence can be told from a slow answer. They end by closing the input and expecting exit code 0,
 * which also shows that none of the lines before brought the server down. Further tests look at
 * the libraries mapped into the process, the log and error results of tool calls in a session
 * inside the app. Keys in the expected answers are in sorted order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// The marker request. Its id "after" is used by no test case, so its answer cannot be mistaken for
// the answer to the line before it.
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":"after","method":"ping"})";
constexpr std::string_view kPong = R"({"id":"after","jsonrpc":"2.0","result":{}})";
// The id is null because no id can be taken from a line that does not parse.
constexpr std::string_view kParseError =
    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// The error answer for an invalid request, written with the JSON library's own
// writer (keys inserted in sorted order).
std::string invalid(Json id, std::string_view why) {
  // The id is passed on as JSON: 3 stays a number, "a" a string, and nullptr becomes null, which
  // is what a message without a usable id gets.
  return Json{{"error", {{"code", -32600}, {"message", "Invalid Request: " + std::string(why)}}},
              {"id", std::move(id)},
              {"jsonrpc", "2.0"}}
      .dump();
}

// The answer to a ping, an empty result object under the same id.
std::string pong(Json id) { return Json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", Json::object()}}.dump(); }

// Builds the options for an "mcp" process with the given environment changes. An entry without a
// value stands for a variable that is not to be set.
ZorProcess::Options mcp_options(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  // Outside the app and no helper, unless the test says otherwise.
  env.insert(env.begin(), {{"ZOR_IPC_DIR", std::nullopt}, {"BRINDLEMOR_HELPER", std::nullopt}});
  // The defaults were put in front, so a test's own entry for the same variable comes after them.
  // The helper test, for instance, passes BRINDLEMOR_HELPER twice, first without a value and then
  // as "1".
  return {{"mcp"}, std::move(env), {}, false};
}

// Sends one line and then a ping; the answer to the line (none when the ping's
// answer comes first).
std::optional<std::string> answer_to(ZorProcess& server, std::string_view line) {
  // Both lines go out in one write, and the server answers in order. So the first line read is
  // either the wanted answer or the marker's.
  std::string bytes(line);
  bytes += '\n';
  bytes += kPing;
  bytes += '\n';
  EXPECT_TRUE(server.write(bytes));
  auto first = server.read_line();
  if (!first) {
    // No line at all means that even the ping went unanswered. This is reported as a failure of
    // its own, because the nullopt returned would otherwise look like a permitted silence.
    ADD_FAILURE() << "no answer to " << line;
    return std::nullopt;
  }
  // The marker came first, so the line had no answer.
  if (*first == kPong) return std::nullopt;
  // After a real answer the marker has to be next, which proves that the line got one answer and
  // not two. It also leaves the pipe empty for the next call.
  EXPECT_EQ(server.read_line(), kPong) << line;
  return first;
}

// Opens and closes the given number of arrays: nested(2) is "[[]]".
std::string nested(int arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); }

// Covers a bad byte in a value and a cut-off sequence in a key. Either way the caller gets a fixed
// line that is valid JSON, not an exception or broken bytes.
TEST(JsonResponseLine, FallsBackToTheFixedInternalErrorWhenAStringIsNotUtf8) {
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"result", "ok\xff"}}), kInternalErrorLine);
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"bad\xc3", 1}}), kInternalErrorLine);
  // Pins the length, so that a change to the fixed text is noticed here.
  EXPECT_EQ(kInternalErrorLine.size(), 78u);
  // A good value is written with sorted keys, whatever order they were given in, and without a
  // line feed at the end.
  EXPECT_EQ(json_response_line(Json{{"result", Json::object()}, {"id", 1}}), R"({"id":1,"result":{}})");
}

// The whole answer to "initialize"; only the id and the protocol version vary. A new capability,
// server version or instruction text has to be entered here too.
std::string initialize_answer(int id, std::string_view version) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
         R"("instructions":"Project tools of Brindlemor, the cross-platform server.",)"
         R"("protocolVersion":")" + std::string(version) + R"(","serverInfo":{"name":"brindlemor","version":"0.1.0"}}})";
}

// Puts the version member in front; the caller supplies the other members and the closing brace.
// For example, request(R"("id":3})") is {"jsonrpc":"2.0","id":3}.
std::string request(std::string_view rest) { return R"({"jsonrpc":"2.0",)" + std::string(rest); }

// Besides good requests this covers lines to be ignored: blank ones and notifications, even for an
// unknown method. A carriage return before the line feed does no harm, method names are matched
// with their case, and a failing tool call is a result with isError, not a JSON-RPC error.
TEST(McpServer, AnswersEachRequestLineAsTheProtocolAsks) {
  struct {
    std::string line;
    std::optional<std::string> answer;
  } cases[] = {
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {request(R"(  "id":1,"method":"ping"}  )"), pong(1)},
      {request(R"("id":1,"method":"ping"})") + "\r", pong(1)},
      // Notifications get no answer, whatever their method.
      {request(R"("method":"notifications/initialized"})"), std::nullopt},
      {request(R"("method":"nothing/known","params":{"x":1}})"), std::nullopt},
      {request(R"("id":"x-1","method":"ping","params":[]})"), pong("x-1")},
      {request(R"("id":-7,"method":"ping"})"), pong(-7)},
      {request(R"("id":2,"method":"resources/list"})"),
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
      {request(R"("id":3,"method":"Ping"})"),
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":3,"jsonrpc":"2.0"})"},
      {request(R"("id":3,"method":"a\u0001\u001fb\n\t\"\\\/\u007fé"})"),
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: a\\u0001\\u001fb\\n\\t\\\"\\\\/\x7f\xc3\xa9\"},"
       "\"id\":3,\"jsonrpc\":\"2.0\"}"},
      // The version asked for when the server speaks it, else the newest it speaks.
      {request(R"("id":4,"method":"initialize"})"), initialize_answer(4, "2025-06-18")},
      {request(R"("id":4,"method":"initialize","params":{"protocolVersion":7}})"), initialize_answer(4, "2025-06-18")},
      {request(R"("id":5,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"),
       initialize_answer(5, "2024-11-05")},
      {request(R"("id":5,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"),
       initialize_answer(5, "2025-06-18")},
      {request(R"("id":6,"method":"initialize","params":{"protocolVersion":""}})"), initialize_answer(6, "2025-06-18")},
      {request(R"("id":7,"method":"tools/list"})"),
       R"({"id":7,"jsonrpc":"2.0","result":{"tools":[)" + std::string(tool_listing(SessionKind::outside_app)) + "]}}"},
      {request(R"("id":8,"method":"tools/call","params":{"name":"issue_list","arguments":{"project":"x"}}})"),
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"Project tools only work when the agent runs )"
       R"(inside the Brindlemor app.","type":"text"}],)"
       R"("isError":true}})"},
      {request(R"("id":9,"method":"tools/call"})"),
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"\".","type":"text"}],"isError":true}})"},
      {request(R"("id":9,"method":"tools/call","params":{"name":["issue_list"],"arguments":"x"}})"),
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \"\".","type":"text"}],"isError":true}})"},
      // Nesting: the request object, params and 126 arrays are 128 levels; one more is too deep.
      {request(R"("id":10,"method":"ping","params":{"deep":)" + nested(126) + "}}"), pong(10)},
      {request(R"("id":10,"method":"ping","params":{"deep":)" + nested(127) + "}}"), std::string(kParseError)},
      {request(R"("id":11,"method":"ping","params":{"text":"[[[[{{{{"}})"), pong(11)},
      // Longer than one read block.
      {request(R"("id":12,"method":"ping","params":{"pad":")" + std::string(20000, 'x') + "\"}}"), pong(12)},
  };
  // One process serves the whole table, so each case also shows that the ones before it left the
  // server in working order.
  ZorProcess server(mcp_options());
  for (const auto& c : cases) EXPECT_EQ(answer_to(server, c.line), c.answer) << c.line.substr(0, 200);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
  // Nothing may follow the last marker, which would otherwise hide a late or doubled answer.
  EXPECT_EQ(server.rest_of_output(), "");
}

// Every malformed line gets the JSON-RPC error it earns (or, for what is no request,
// nothing), and the server goes on serving: a real call after them all succeeds.
// The files mapped into the server's process.
std::string mapped_files(const ZorProcess& server) {
  // Read through iterators up to the end, because files under /proc do not report their size. If
  // the file cannot be opened, the result is an empty string.
  std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/maps");
  return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

// The HTTP library with the TLS, Kerberos and LDAP libraries it brings; GLib, GIO and
// libsecret; OpenSSL; SQLite, zlib, libjpeg, libqrencode and RE2: each is opened when a
// request needs it, never by a session that only starts and lists its tools.
TEST(McpServer, ASessionThatListsItsToolsMapsNoLibraryItHasNotUsed) {
  ZorProcess server(mcp_options());
  auto init = answer_to(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  ASSERT_TRUE(init);
  auto tools = answer_to(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_TRUE(tools);
  ASSERT_NE(tools->find("\"tools\""), std::string::npos);
  std::string text = mapped_files(server);
  // Guards the checks below: on an empty or unreadable map every library would seem absent and the
  // test would pass for nothing.
  ASSERT_NE(text.find("libc.so"), std::string::npos);
  // The names are matched as parts of the paths, so any version of a library counts.
  for (const char* library : {"libcurl", "libgnutls", "libkrb5", "libldap", "libssh2", "librtmp", "libglib", "libgio",
                              "libsecret", "libcrypto", "libssl", "libsqlite3", "libz.so", "libjpeg", "libqrencode", "libre2"})
    EXPECT_EQ(text.find(library), std::string::npos) << library;
}

TEST(McpServer, AnswersEveryMalformedLineAndKeepsServing) {
  const std::string not_json(kParseError);
  // No "initialize" comes before these cases, so the text also shows which version a fresh session
  // goes by.
  const std::string batch_refused = invalid(nullptr, "batches are not part of protocol version 2025-06-18");
  const std::string bad_version = R"("jsonrpc" must be "2.0")";
  const std::string bad_method = R"("method" must be a string)";
  const std::string bad_id = R"("id" must be a string or an integer)";
  // The expected answers also fix the order of the checks. A wrong "jsonrpc" is reported before a
  // missing method: {"foo":"boo"} gets the version error. A usable id is echoed even then, while
  // an id of the wrong type is answered with null. A message with "result" or "error" and no
  // method counts as a response and gets silence, not an error.
  struct {
    // Says in a failure message which case it was, since the lines themselves may hold unprintable
    // bytes.
    std::string name;
    std::string line;
    std::optional<std::string> answer;
  } cases[] = {
      {"invalid UTF-8 in the method", request("\"id\":1,\"method\":\"p\xffing\"}"), not_json},
      {"invalid UTF-8 in an argument",
       request("\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"polish\",\"arguments\":{\"text\":\"\xc3\"}}}"),
       not_json},
      {"an overlong encoding", request("\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"\xc0\xaf\"}}"), not_json},
      {"a lone high byte", "\xff", not_json},
      {"a NUL byte after the request", request(R"("id":1,"method":"ping"})") + std::string(1, '\0') + "x", not_json},
      {"cut off", "{\"id\":1,\"method\":", not_json},
      {"two requests on one line", request(R"("id":1,"method":"ping"} )") + request(R"("id":2,"method":"ping"})"),
       not_json},
      {"garbage after the request", request(R"("id":1,"method":"ping"} x)"), not_json},
      {"a batch", "[" + request(R"("id":1,"method":"ping"})") + "," + request(R"("id":2,"method":"ping"})") + "]",
       batch_refused},
      {"a batch of numbers", "[1,2]", batch_refused},
      {"an empty batch", "[]", invalid(nullptr, "an empty batch")},
      {"a number", "42", invalid(nullptr, "a message must be a JSON object")},
      {"a string", R"("ping")", invalid(nullptr, "a message must be a JSON object")},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", invalid(1, bad_version)},
      {"no jsonrpc", R"({"id":"a","method":"ping"})", invalid("a", bad_version)},
      {"jsonrpc as a number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", invalid(1, bad_version)},
      {"no jsonrpc and no id", R"({"foo":"boo"})", invalid(nullptr, bad_version)},
      {"no method", request(R"("id":3})"), invalid(3, bad_method)},
      {"a number for the method", request(R"("id":3,"method":7})"), invalid(3, bad_method)},
      {"a null method", request(R"("id":3,"method":null})"), invalid(3, bad_method)},
      {"a notification without method", request(R"("params":{}})"), invalid(nullptr, bad_method)},
      {"a null id", request(R"("id":null,"method":"ping"})"), invalid(nullptr, bad_id)},
      {"an object id", request(R"("id":{"a":1},"method":"ping"})"), invalid(nullptr, bad_id)},
      {"a boolean id", request(R"("id":false,"method":"ping"})"), invalid(nullptr, bad_id)},
      {"a fractional id", request(R"("id":1.5,"method":"ping"})"), invalid(nullptr, bad_id)},
      {"params as a string", request(R"("id":4,"method":"ping","params":"x"})"),
       invalid(4, R"("params" must be an object)")},
      // Responses from the client are not answered: nothing waits for them.
      {"a result", request(R"("id":5,"result":{}})"), std::nullopt},
      {"an error", request(R"("id":"srv-1","error":{"code":-32601,"message":"no"}})"), std::nullopt},
      {"a result with a null id", request(R"("id":null,"error":{"code":-32700,"message":"Parse error"}})"),
       std::nullopt},
  };
  ZorProcess server(mcp_options());
  for (const auto& c : cases) EXPECT_EQ(answer_to(server, c.line), c.answer) << c.name;

  // A tool that also works outside the app, so a successful result is possible in this session.
  auto answer = answer_to(
      server, request(R"("id":99,"method":"tools/call","params":{"name":"polish","arguments":{"text":"Hello."}}})"));
  ASSERT_TRUE(answer);
  Json reply = Json::parse(*answer);
  EXPECT_EQ(reply["id"], 99);
  EXPECT_EQ(reply["result"]["isError"], false) << *answer;
  // Looks for the given text inside the answer only, which leaves the wording around it free to
  // change.
  EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("Hello."), std::string::npos);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.rest_of_output(), "");
}

// Batches belong to protocol version 2025-03-26 only: in a session on it they are
// answered as one array, in a session on another version refused as a whole.
TEST(McpServer, AnswersBatchesOnlyUnderTheVersionThatHasThem) {
  ZorProcess server(mcp_options());
  // This has to come first: the version agreed here is what lets the batch below through.
  EXPECT_EQ(answer_to(server, request(R"("id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})")),
            initialize_answer(1, "2025-03-26"));
  // Five members but three answers: the notification and the response get none. The 7 is answered
  // with its own error and does not spoil the rest, and the answers keep the order of their
  // requests.
  const std::string batch = "[" + request(R"("id":1,"method":"ping"})") + "," +
                            request(R"("method":"notifications/initialized"})") + "," +
                            request(R"("id":5,"result":{}})") + ",7," + request(R"("id":"b","method":"nope"})") + "]";
  EXPECT_EQ(answer_to(server, batch),
            "[" + pong(1) + "," + invalid(nullptr, "a message must be a JSON object") + "," +
                R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":"b","jsonrpc":"2.0"})" + "]");
  // With no answer to give, the server stays silent and does not send an empty array.
  EXPECT_EQ(answer_to(server, "[" + request(R"("method":"notifications/initialized"})") + "]"), std::nullopt);
  // An empty batch is an error even in a session that has batches.
  EXPECT_EQ(answer_to(server, "[]"), invalid(nullptr, "an empty batch"));

  // A second "initialize" changes the version of the running session, and the next batch is
  // refused.
  EXPECT_EQ(answer_to(server, request(R"("id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})")),
            initialize_answer(2, "2025-06-18"));
  EXPECT_EQ(answer_to(server, "[" + request(R"("id":1,"method":"ping"})") + "]"),
            invalid(nullptr, "batches are not part of protocol version 2025-06-18"));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

// Inside the app a project tool's call asks the app through the IPC channel, whose ids
// take random bytes from OpenSSL: libcrypto is opened by that call and answers it.
TEST(McpServer, OpensOpenSslAtTheFirstCallThatNeedsIt) {
  // An empty folder, so the call counts as made inside the app but finds nobody to answer it.
  bm::testing::TempDir ipc;
  ZorProcess server(mcp_options({{"ZOR_IPC_DIR", ipc.path().string()}, {"ZOR_AGENT_ID", "a1"}}));
  ASSERT_TRUE(answer_to(server, request(R"("id":1,"method":"tools/list"})")));
  // Has to be checked before the tool call. Together with the check after the call it shows that
  // the call itself opened the library.
  EXPECT_EQ(mapped_files(server).find("libcrypto"), std::string::npos);
  // The call ends in a refusal, yet it gets far enough to need the library.
  EXPECT_EQ(answer_to(server, request(R"("id":2,"method":"tools/call","params":{"name":"mission_list"}})")),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Project tools only work when the agent runs )"
            R"(inside the Brindlemor app.","type":"text"}],"isError":true}})");
  EXPECT_NE(mapped_files(server).find("libcrypto.so.3"), std::string::npos);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

// The variable alone is not enough. No owner record is written for this folder, so the tool
// answers with the same text as outside the app.
TEST(McpServer, InsideTheAppWithoutAnOwnerRecordProjectToolsAreRefused) {
  bm::testing::TempDir ipc;
  ZorProcess server(mcp_options({{"ZOR_IPC_DIR", ipc.path().string()}, {"ZOR_AGENT_ID", "a1"}}));
  EXPECT_EQ(answer_to(server, request(R"("id":2,"method":"tools/call","params":{"name":"mission_list"}})")),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Project tools only work when the agent runs )"
            R"(inside the Brindlemor app.","type":"text"}],"isError":true}})");
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

// The process is outside the app as well, so both refusals would fit. The helper's text is the one
// expected, which puts that check first.
TEST(McpServer, RefusesEverythingButBrowserToolsInAHelperSession) {
  ZorProcess server(mcp_options({{"BRINDLEMOR_HELPER", "1"}}));
  EXPECT_EQ(answer_to(server, request(R"("id":1,"method":"tools/call","params":{"name":"issue_list"}})")),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Helper agent sessions may only use )"
            R"(browser_* tools.","type":"text"}],"isError":true}})");
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

// The end of the input ends a line as well. Without that, a last request sent without a line feed
// would be lost.
TEST(McpServer, AnswersALastLineWithoutLineEndAndExitsZeroWhenInputCloses) {
  ZorProcess server(mcp_options());
  ASSERT_TRUE(server.write(request(R"("id":1,"method":"ping"})")));
  server.close_input();
  EXPECT_EQ(server.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(server.wait(), 0);
}

// The bad line stands between two pings in a single write. The answers must come in that order, so
// the bad byte costs neither the line before it nor the one after.
TEST(McpServer, AnswersALineThatIsNotUtf8AndReadsOn) {
  ZorProcess server(mcp_options());
  std::string input(kPing);
  input += "\n" + request("\"id\":1,\"method\":\"p\xffing\"}") + "\n";
  input += kPing;
  input += "\n";
  ASSERT_TRUE(server.write(input));
  EXPECT_EQ(server.read_line(), kPong);
  EXPECT_EQ(server.read_line(), kParseError);
  EXPECT_EQ(server.read_line(), kPong);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.rest_of_output(), "");
}

// Many lines arrive in one block here, so the server has to split it itself and keep the rest for
// the following rounds.
TEST(McpServer, AnswersRequestsSentInOneWriteInTheirOrder) {
  ZorProcess server(mcp_options());
  std::string burst;
  for (int i = 0; i < 300; ++i)
    burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  ASSERT_TRUE(server.write(burst));
  for (int i = 0; i < 300; ++i) {
    // An assertion that stops the test, because after one answer out of place all later ones would
    // fail too.
    ASSERT_EQ(server.read_line(), R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})");
  }
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

TEST(McpServer, GoesOnReadingWhenItsOutputIsGone) {
  ZorProcess server(mcp_options());
  // From here on the server writes into a pipe without a reader, which by default ends a process
  // with SIGPIPE.
  server.close_output();
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += std::string(kPing) + "\n";
  ASSERT_TRUE(server.write(burst));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);  // not ended by a broken pipe
}

TEST(McpServer, LogsTheSizeOfABadLineButNeverItsText) {
  ZorProcess server(mcp_options());
  // The closing brace is left out, so the line does not parse. It has 22 bytes without the line
  // feed, the number expected in the log below.
  EXPECT_EQ(answer_to(server, "{\"token\":\"sekrit-4711\""), kParseError);
  server.close_input();
  EXPECT_EQ(server.wait(), 0);

  // Read after the process has ended, so that its last log line is there as well.
  std::ifstream file(system::data_dir() / "logs" / "brindlemor.log");
  std::stringstream log;
  log << file.rdbuf();
  EXPECT_NE(log.str().find("mcp: server started (outside the app)"), std::string::npos);
  EXPECT_NE(log.str().find("mcp: a request line of 22 bytes is not valid JSON"), std::string::npos);
  EXPECT_NE(log.str().find("mcp: server ended: the agent closed its input"), std::string::npos);
  // A line that fails to parse may still carry a password or token, so only its size may reach the
  // log.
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
  // A hub with an empty issues folder, so the issue tools get as far as their own answers: an
  // empty list or an issue that does not exist.
  fs::path hub = system::data_dir() / "hub" / "demo-0000abcd";
  fs::create_directories(hub / "issues");
  // The path is worked out from both the data folder and the IPC folder, so the record fits only a
  // server started with this same ZOR_IPC_DIR.
  fs::path owner = agent::ipc_owner_path(system::data_dir(), ipc.path());
  fs::create_directories(owner.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the record is complete
  // on disk before the server starts.
  std::ofstream(owner) << Json{{"directory", hub.string()}, {"author", "ada"}}.dump();
  ZorProcess server(mcp_options({{"ZOR_IPC_DIR", ipc.path().string()}}));

  // Two MiB, far more than one read block, used both for a call that succeeds and for one that is
  // refused.
  const std::string big(2 * 1024 * 1024, 'x');
  // Tools differ in how strict they are. "polish" and issue_get name an argument of the wrong
  // type, while issue_list passes over a status that is no text. The number 1e300 is held to the
  // largest 64-bit integer and then looked up like any other. hq_put is refused before its bad
  // name is looked at.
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
      {{{"name", "polish"}, {"arguments", {{"text", 42}}}}, "Argument \"text\" must be text, not a number.", true},
      {{{"name", "polish"}, {"arguments", "text"}}, "Missing argument \"text\".", true},
      {{{"name", "polish"}, {"arguments", {{"text", big}}}}, "Polished text (", false, true},
      {{{"name", "polish"}, {"arguments", {{"text", "ok"}, {"language", std::string(100000, 'q')}}}},
       "Polished text (English;", false, true},
      {{{"name", "issue_get"}, {"arguments", {{"id", "1"}}}}, "Argument \"id\" must be a number, not text.", true},
      {{{"name", "issue_get"}, {"arguments", {{"id", 1e300}}}}, "There is no issue #9223372036854775807.", true},
      {{{"name", "issue_list"}, {"arguments", {{"status", {1, 2}}}}}, "(no issues)", false},
      // Bad helper arguments are refused before anything is asked of the desktop program.
      {{{"name", "agent_stop"}, {"arguments", {{"agent", "2"}}}}, "agent_stop needs agent, the helper's number.", true},
      {{{"name", "agent_spawn"}, {"arguments", {{"name", true}, {"task", big}}}}, "agent_spawn needs name and task.",
       true},
  };
  int id = 0;
  for (const auto& c : cases) {
    // Each call has an id of its own and goes through the JSON writer, so a case needs only its
    // parameters.
    Json request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"}, {"params", c.params}};
    auto answer = answer_to(server, request.dump());
    ASSERT_TRUE(answer) << c.params.dump().substr(0, 200);
    Json result = Json::parse(*answer)["result"];
    std::string text = result["content"][0]["text"].get<std::string>();
    if (c.prefix) {
      // Used where the rest of the text depends on the input, such as the two MiB sent to
      // "polish". Failure output is cut to 200 characters for the same reason.
      EXPECT_TRUE(text.starts_with(c.text)) << text.substr(0, 200);
    } else {
      EXPECT_EQ(text, c.text) << c.params.dump().substr(0, 200);
    }
    // Checked for every case, since a right text with a wrong error flag would still mislead the
    // agent.
    EXPECT_EQ(result["isError"], c.error) << c.params.dump().substr(0, 200);
  }
  // A line of 5 MiB that is no JSON is one parse error, and serving goes on.
  EXPECT_EQ(answer_to(server, std::string(5 * 1024 * 1024, '{')), std::string(kParseError));
  server.close_input();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace bm::mcp
