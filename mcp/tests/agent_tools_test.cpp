/*
 * Checks how `agent_tool` turns a tool call's JSON arguments into the request the app receives.
 * Each call goes through a request folder to a `TestBroker`, which records the request and answers
 * it, so the tests compare what arrived and not only what came back. `sent` ties the two together:
 * it makes the call, checks the echoed answer and returns the recorded arguments. Calls refused
 * for bad arguments must leave no request behind.
 */
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "tools/agent_tools.h"
#include "store_fixture.h"
#include "test_broker.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using testing::TestBroker;

// A real request folder answered by a broker thread that echoes the op.
class HelperAgentTools : public testing::StoreTest {
 protected:
  fs::path ipc() const { return data() / "sessions" / "s1" / "ipc"; }
  IpcClient client() const { return make_ipc_client(ipc(), std::nullopt, std::nullopt); }
  // Built from `ipc()`, which needs the data folder of the base class; that base is constructed
  // before this member.
  TestBroker broker{ipc(), [](const Json& request) { return TestBroker::ok("app: " + request["op"].get<std::string>()); }};
  // Unset for each test, so `default_engine` turns up in the arguments only where a test sets the
  // variable itself.
  bm::testing::ScopedEnv engine{"ZOR_ENGINE", nullptr};

  // The arguments the app received for one call, or the call's error.
  std::expected<Json, std::string> sent(std::string_view name, const Json& arguments) {
    // Counted before the call, so that a call which sends two requests, or none, is caught below.
    std::size_t before = broker.requests().size();
    auto answer = agent_tool(name, arguments, client());
    if (!answer) return std::unexpected(answer.error());
    EXPECT_EQ(*answer, "app: " + std::string(name));
    auto requests = broker.requests();
    EXPECT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()["op"], name);
    return requests.back()["args"];
  }
};

TEST_F(HelperAgentTools, SpawnSendsTextArgumentsAndItsOwner) {
  // Numbers travel as text, so 3 arrives as "3" and 20 as "20". The blank model and the unknown
  // "extra" are left out, and the owner is the process id of the caller.
  auto args = sent("agent_spawn", {{"name", 3}, {"task", "Find the price"}, {"engine", "codex"}, {"model", " "},
                                   {"max_minutes", 20}, {"extra", "x"}});
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Json{{"engine", "codex"}, {"max_minutes", "20"}, {"name", "3"}, {"owner", std::to_string(::getpid())},
                         {"task", "Find the price"}}));

  bm::testing::ScopedEnv codex("ZOR_ENGINE", "codex");
  // 20.5 is no whole number, so the limit is left out rather than rounded.
  args = sent("agent_spawn", {{"name", " site "}, {"task", "t"}, {"max_minutes", 20.5}});
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)["name"], " site ");  // sent as given, not trimmed
  EXPECT_FALSE(args->contains("max_minutes"));
  EXPECT_EQ((*args)["default_engine"], "codex");
}

TEST_F(HelperAgentTools, SpawnWithoutNameOrTaskSendsNothing) {
  // A blank, missing, boolean or fractional value counts as no value. A whole number would pass,
  // as the name 3 does in the test above.
  for (const Json& arguments : {Json{{"name", "  "}, {"task", "t"}}, Json{{"name", "n"}}, Json{{"task", "t"}},
                                Json{{"name", true}, {"task", "t"}}, Json{{"name", "n"}, {"task", 1.5}}}) {
    EXPECT_EQ(sent("agent_spawn", arguments), std::unexpected(std::string("agent_spawn needs name and task.")))
        << arguments.dump();
  }
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(HelperAgentTools, WaitBoundsItsTimeoutAndGivesTheAppFifteenSecondsMore) {
  // The timeout is held between 0 and 50 and defaults to 40; `wait_seconds` is the result plus 15.
  // So 120 gives 50 and 65, and -5 gives 0 and 15. Fractions, text and a number too large for a
  // signed 64-bit integer fall back to 40 instead of being clamped. From a list of agents only the
  // whole numbers are kept, so 3, "x", 1.5 and 7 become "3,7"; an empty list or a plain string
  // sends no `agents`.
  static const struct {
    Json arguments;
    Json expected;
  } cases[] = {
      {Json::object(), {{"timeout_seconds", "40"}, {"wait_seconds", "55"}}},
      {{{"timeout_seconds", 0}}, {{"timeout_seconds", "0"}, {"wait_seconds", "15"}}},
      {{{"timeout_seconds", 120}}, {{"timeout_seconds", "50"}, {"wait_seconds", "65"}}},
      {{{"timeout_seconds", -5}}, {{"timeout_seconds", "0"}, {"wait_seconds", "15"}}},
      {{{"timeout_seconds", 7.5}}, {{"timeout_seconds", "40"}, {"wait_seconds", "55"}}},
      {{{"timeout_seconds", 18446744073709551615ull}}, {{"timeout_seconds", "40"}, {"wait_seconds", "55"}}},
      {{{"timeout_seconds", "10"}}, {{"timeout_seconds", "40"}, {"wait_seconds", "55"}}},
      {{{"agents", {3, "x", 1.5, 7}}, {"timeout_seconds", 1}},
       {{"agents", "3,7"}, {"timeout_seconds", "1"}, {"wait_seconds", "16"}}},
      {{{"agents", Json::array()}, {"timeout_seconds", 1}}, {{"timeout_seconds", "1"}, {"wait_seconds", "16"}}},
      {{{"agents", "3"}, {"timeout_seconds", 1}}, {{"timeout_seconds", "1"}, {"wait_seconds", "16"}}},
  };
  for (const auto& c : cases) {
    auto args = sent("agent_wait", c.arguments);
    ASSERT_TRUE(args) << c.arguments.dump();
    EXPECT_EQ(*args, c.expected) << c.arguments.dump();
  }
}

TEST_F(HelperAgentTools, StopNeedsTheHelpersNumber) {
  // Negative numbers pass through unchecked by the tool; only the type is tested, which is why "2"
  // and 2.0 are refused below.
  auto args = sent("agent_stop", {{"agent", -2}});
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Json{{"agent", "-2"}}));
  for (const Json& arguments : {Json{{"agent", "2"}}, Json::object(), Json{{"agent", 2.0}}}) {
    EXPECT_EQ(sent("agent_stop", arguments),
              std::unexpected(std::string("agent_stop needs agent, the helper's number.")));
  }
  EXPECT_EQ(sent("agent_pause", Json::object()), std::unexpected(std::string("Unknown tool \"agent_pause\".")));
}

TEST_F(HelperAgentTools, TheSessionsAgentIdNeverTakesThePlaceOfTheHelpersNumber) {
  // The client's own id travels under the same key, `agent`, as the number of the helper to stop.
  // The explicit 4 has to win, or the app would be asked to stop the wrong one; `agent_wait` names
  // no single helper, so there the id is what arrives.
  IpcClient with_id = make_ipc_client(ipc(), "agent-7", std::nullopt);
  ASSERT_TRUE(agent_tool("agent_stop", {{"agent", 4}}, with_id));
  EXPECT_EQ(broker.last_request()["args"], (Json{{"agent", "4"}}));
  ASSERT_TRUE(agent_tool("agent_wait", {{"timeout_seconds", 0}}, with_id));
  EXPECT_EQ(broker.last_request()["args"]["agent"], "agent-7");
}

TEST_F(HelperAgentTools, TheAppsRefusalComesBackUnchanged) {
  // A second broker in a folder of its own, because the fixture's broker answers every request
  // with success.
  TestBroker refusing(data() / "other" / "ipc",
                      [](const Json&) { return TestBroker::failed("Six helpers are already running."); });
  auto answer = agent_tool("agent_spawn", {{"name", "a"}, {"task", "b"}},
                           make_ipc_client(data() / "other" / "ipc", std::nullopt, std::nullopt));
  EXPECT_EQ(answer, std::unexpected(std::string("Six helpers are already running.")));
}

}  // namespace
}  // namespace bm::mcp
