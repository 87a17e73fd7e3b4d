/*
 * Tests the bridge that carries a session's lines between its standard input and output and a hub
 * daemon's socket. The first tests call its functions directly, for the choice of socket path and
 * for the queue that holds lines while no daemon is connected. The others run the bridge as a
 * process in front of a fake hub, which leaves its starts, process ids and received lines as files
 * in the hub folder. The tests follow progress through those files and the app log, so several
 * wait for a log line before they take the next step.
 */
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "store_fixture.h"
#include "subcommands/hub_bridge.h"
#include "support/env.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

std::string fake_hub() { return bm::testing::built_program("bm-fake-hub").string(); }

// A line break at the end adds no empty entry and an empty text gives no lines, so the size of the
// result can be used as a count of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A missing file, text that is not JSON, a "daemon" that is no object, and a path that is blank or
// not text all give the default path.
TEST(HubSocket, ConfigNamesItElseDaemonSockInTheHubFolder) {
  bm::testing::TempDir home;
  EXPECT_EQ(hub_socket_path(home.path()), home.path() / "daemon.sock");
  static const struct {
    const char* config;
    const char* socket;  // empty: the default
  } cases[] = {
      {R"({"daemon":{"socketPath":"/run/hub.sock"}})", "/run/hub.sock"},
      {R"({"daemon":{"socketPath":"  "}})", ""},
      {R"({"daemon":{"socketPath":7}})", ""},
      {R"({"daemon":"x"})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    write_text(home.path() / "config.json", c.config);
    fs::path expected = *c.socket ? fs::path(c.socket) : home.path() / "daemon.sock";
    EXPECT_EQ(hub_socket_path(home.path()), expected) << c.config;
  }
}

// The state is never connected to a daemon, so every forwarded line takes the path into the queue.
class DisconnectQueue : public testing::StoreTest {
 protected:
  BridgeState state;
};

TEST_F(DisconnectQueue, KeepsTheNewest512LinesAndLogsWhatItDrops) {
  for (int i = 0; i < 513; ++i) bridge_forward_line(state, "line " + std::to_string(i));
  ASSERT_EQ(state.queue.size(), 512u);
  EXPECT_EQ(state.queue.front(), "line 1");
  EXPECT_EQ(state.queue.back(), "line 512");
  EXPECT_NE(log().find("hub-bridge: disconnect queue hit cap (512 entries / 4194304 bytes): dropped 1 oldest "
                       "message(s)"),
            std::string::npos);
}

TEST_F(DisconnectQueue, BytesAreCappedAndAnOversizedLineIsNeverQueued) {
  std::string big(3 * 1024 * 1024, 'a');
  bridge_forward_line(state, big);
  // 3 MiB and 2 MiB make 5 MiB, over the cap of 4, so the older line goes and the newer one stays.
  bridge_forward_line(state, std::string(2 * 1024 * 1024, 'b'));  // both together pass 4 MiB
  ASSERT_EQ(state.queue.size(), 1u);
  EXPECT_EQ(state.queue.front()[0], 'b');
  // The byte count has to fall by the size of a dropped line; otherwise later lines would be
  // dropped too early.
  EXPECT_EQ(state.queued_bytes, 2u * 1024 * 1024);
  // A line of 5 MiB can never fit, so it is turned away before anything is removed to make room,
  // and the 2 MiB line survives.
  bridge_forward_line(state, std::string(5 * 1024 * 1024, 'c'));
  EXPECT_EQ(state.queue.size(), 1u);
  EXPECT_NE(log().find("dropping oversized message (5242880 bytes > 4194304 bytes cap) while disconnected"),
            std::string::npos);
}

// A real `brindlemor-zor hub-bridge` in front of the hub stand-in, with the hub
// folder in this test's data folder. Daemons the bridge started are ended after.
class HubBridge : public testing::StoreTest {
 protected:
  // The variable is set before any bridge is started, so the bridge and the hub processes it
  // starts inherit the folder.
  HubBridge() : hub_env("VELMORA_MCP_HOME", (data() / "hub-home").c_str()) { fs::create_directories(hub_home()); }
  // A daemon outlives the bridge that started it, so closing the bridge is not enough; each line
  // of the file holds one process id.
  ~HubBridge() override {
    for (const auto& pid : lines_of(read_text(hub_home() / "daemon.pid"))) ::kill(std::stoi(pid), SIGKILL);
  }

  fs::path hub_home() const { return data() / "hub-home"; }
  std::unique_ptr<ZorProcess> start(std::vector<std::string> args,
                                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    args.insert(args.begin(), "hub-bridge");
    return std::make_unique<ZorProcess>(ZorProcess::Options{args, env, {}, false});
  }
  // Reads exactly one line per request, so use it only for messages that get an answer: after a
  // notification it would wait for a line that does not come. Gives a null Json if the output ends
  // first.
  Json ask(ZorProcess& bridge, const Json& request) {
    EXPECT_TRUE(bridge.write(request.dump() + "\n"));
    auto line = bridge.read_line();
    if (!line) return Json();
    return Json::parse(*line);
  }
  // Waits for a line in the app log; the bridge's state changes are seen there.
  bool wait_for_log(std::string_view text) {
    // 1000 rounds of 20 ms are at least 20 s, which leaves room for the 10 s the bridge waits for
    // a daemon. The whole log is searched, so text from an earlier event also matches.
    for (int i = 0; i < 1000; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::vector<std::string> received() const { return lines_of(read_text(hub_home() / "received.log")); }

  bm::testing::ScopedEnv hub_env;
};

TEST_F(HubBridge, WithoutAHubCommandItPrintsItsUsage) {
  // A second separator does not count as a hub command, so both argument lists end with status 2.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--", "--"}}) {
    auto bridge = start(args);
    EXPECT_EQ(bridge->wait(), 2);
    EXPECT_EQ(bridge->rest_of_errors(), "usage: brindlemor-zor hub-bridge -- <hub command> [args...] serve\n");
  }
}

TEST_F(HubBridge, StartsTheDaemonAndRelaysLinesBothWays) {
  // The last argument "serve" is replaced by "daemon start" when the daemon is launched, while
  // "--flag" before it is kept.
  auto bridge = start({"--", fake_hub(), "--flag", "serve"});
  Json answer = ask(*bridge, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}});
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["method"], "initialize");
  // If these lines were passed on and answered, the next ask() would read the wrong answer.
  ASSERT_TRUE(bridge->write("\n   \n"));
  EXPECT_EQ(ask(*bridge, {{"jsonrpc", "2.0"}, {"id", "t"}, {"method", "tools/list"}})["result"]["method"], "tools/list");
  bridge->close_input();
  EXPECT_EQ(bridge->wait(), 0);
  EXPECT_EQ(bridge->rest_of_errors(), "");

  EXPECT_EQ(lines_of(read_text(hub_home() / "starts.log")),
            (std::vector<std::string>{"--flag daemon start"}));
  // Blank lines never reach the daemon.
  EXPECT_EQ(received().size(), 2u);
  std::string socket = (hub_home() / "daemon.sock").string();
  EXPECT_NE(log().find("hub-bridge: no hub daemon at " + socket + ": starting one with " + fake_hub() +
                       " --flag daemon start"),
            std::string::npos);
  EXPECT_NE(log().find("hub-bridge: session bridge connected to the hub daemon at " + socket), std::string::npos);

  // A second session finds the daemon running and starts none.
  auto second = start({"--", fake_hub(), "serve"});
  EXPECT_EQ(ask(*second, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}})["result"]["method"], "ping");
  second->close_input();
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(lines_of(read_text(hub_home() / "starts.log")).size(), 1u);
}

TEST_F(HubBridge, ADroppedDaemonIsReconnectedWithTheSessionReplayed) {
  // Written before the bridge starts, since it moves the socket out of the hub folder for both the
  // bridge and the fake hub.
  write_text(hub_home() / "config.json", Json{{"daemon", {{"socketPath", (data() / "hub.sock").string()}}}}.dump());
  auto bridge = start({"--", fake_hub(), "serve"});
  ask(*bridge, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"v", 1}}}});
  ask(*bridge, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}, {"params", {{"v", 2}}}});
  ASSERT_TRUE(bridge->write(R"({"jsonrpc":"2.0","method":"test/restart"})" "\n"));
  // Without this wait the next lines could still go out on the old connection and would not test
  // the queue.
  ASSERT_TRUE(wait_for_log("the hub daemon closed the connection: reconnecting"));

  // Sent while the daemon is away: queued, then delivered in order.
  ASSERT_TRUE(bridge->write(R"({"jsonrpc":"2.0","method":"notifications/a"})" "\n"));
  ASSERT_TRUE(bridge->write(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n"));
  // The signal for the fake hub to listen again, given only after both lines have been written.
  write_text(hub_home() / "relisten", "");
  auto line = bridge->read_line();
  ASSERT_TRUE(line);
  // The daemon's answer to the replayed initialize is not passed on.
  EXPECT_EQ(Json::parse(*line)["id"], 3);
  ASSERT_TRUE(wait_for_log("reconnected to the hub daemon after "));
  bridge->close_input();
  EXPECT_EQ(bridge->wait(), 0);

  auto got = received();
  // Two initialize requests, the restart, the replayed initialize, then the two queued lines. The
  // replay has to come before the queue, because a new connection starts without a session.
  ASSERT_EQ(got.size(), 6u);
  Json replay = Json::parse(got[3]);
  EXPECT_EQ(replay["id"], "__bridge_reinit__");
  EXPECT_EQ(replay["params"]["v"], 2);  // only the later initialize
  EXPECT_EQ(Json::parse(got[4])["method"], "notifications/a");
  EXPECT_EQ(Json::parse(got[5])["id"], 3);
}

TEST_F(HubBridge, AHubCommandThatCannotRunEndsWithStatusOne) {
  // Nothing creates this path, so both attempts fail in turn: first starting the daemon, then
  // running the hub's own bridge with the original arguments.
  auto bridge = start({"--", (data() / "no-such-hub").string(), "serve"});
  EXPECT_EQ(bridge->wait(), 1);
  EXPECT_NE(log().find("hub-bridge: could not start the hub daemon: "), std::string::npos);
  EXPECT_NE(log().find("hub-bridge: no hub daemon answered in 10 s: running the hub's own bridge (" +
                       (data() / "no-such-hub").string() + " serve)"),
            std::string::npos);
  EXPECT_NE(log().find("hub-bridge: could not run the hub's own bridge: "), std::string::npos);
}

TEST_F(HubBridge, WhenNoDaemonComesUpTheHubServesTheSessionItself) {
  auto bridge = start({"--", fake_hub(), "serve"}, {{"FAKE_HUB_NO_LISTEN", "1"}});
  // Sent while the bridge may still be waiting for a daemon; the answer below shows that the line
  // is not lost when the hub takes over.
  ASSERT_TRUE(bridge->write(Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}.dump() + "\n"));
  // The bridge gives the daemon 10 s before it hands the session to the hub.
  ASSERT_TRUE(wait_for_log("no hub daemon answered in 10 s: running the hub's own bridge (" + fake_hub() + " serve)"));
  auto line = bridge->read_line();
  ASSERT_TRUE(line);
  Json answer = Json::parse(*line);
  // This value marks an answer given by the hub process over its standard streams, not by a
  // daemon.
  EXPECT_EQ(answer["result"]["served"], "stdio");
  bridge->close_input();
  EXPECT_EQ(bridge->wait(), 0);
}

}  // namespace
}  // namespace bm::mcp
