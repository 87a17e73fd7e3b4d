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

#include <atomic>
#include <chrono>

#include "bodies/mission_services.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_moves.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::app::broker {
namespace {

// The app's start queue step, counted; the test puts the hooks back as they were.
struct CountedStartStep {
  bodies::MissionSessionHooks before = bodies::mission_session_hooks();
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  CountedStartStep() {
    bodies::MissionSessionHooks hooks = before;
    hooks.start_due_queued_missions = [runs = runs] { ++*runs; };
    bodies::set_mission_session_hooks(hooks);
  }
  ~CountedStartStep() { bodies::set_mission_session_hooks(before); }
  bool ran_once() const {
    for (int i = 0; i < 200 && *runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *runs == 1;
  }
};

// The numbers of the hub's mission files.
std::vector<std::int64_t> mission_ids(const fs::path& hub) {
  std::vector<std::int64_t> ids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(hub / "missions", error))
    if (entry.path().extension() == ".json") ids.push_back(std::stoll(entry.path().stem().string()));
  return ids;
}

void run_git(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string(), "-c", "user.name=t", "-c", "user.email=t@e"});
  auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

// An agent in the project's main checkout takes an issue: the companion sends the issue
// to the window, which makes it a mission queued for the agent's engine and wakes the queue.
TEST_F(CompanionBroker, AnIssueTakenInTheMainCheckoutBecomesAMissionOfItsOwn) {
  fs::path project = data.path() / "repos" / "demo";
  fs::create_directories(project);
  run_git(project, {"init", "-q", "-b", "main"});
  bm::testing::write_file(project / "README", "demo\n");
  run_git(project, {"add", "-A"});
  run_git(project, {"commit", "-q", "-m", "start"});
  fs::path hub = hub::hub_folder_name(project, data.path());
  ASSERT_TRUE(hub::create_hub_folder(hub, project));
  fs::path ipc = session_folder("s-main");
  ASSERT_TRUE(agent::write_ipc_registration(
                  data.path(), ipc,
                  Json{{"directory", hub.string()}, {"author", "ada"}, {"project", project.string()}})
                  .has_value());
  auto fix = hub::create_issue(hub, "Fix the login", "It fails.", "bo");
  ASSERT_TRUE(fix) << fix.error();
  auto reviewed = hub::create_issue(hub, "Check the page", "", "bo");
  ASSERT_TRUE(reviewed) << reviewed.error();
  ASSERT_TRUE(hub::change_issue_status(hub, reviewed->id, "review", "", hub::MoveReason::ByHand));
  const fs::path reviewed_file = hub / "issues" / fmt::format("{}.json", reviewed->id);
  const std::string reviewed_before = bm::testing::read_text(reviewed_file);

  CountedStartStep start_step;
  const fs::path here = fs::current_path();
  fs::current_path(project);
  mcp::testing::ZorProcess zor({{"mcp"},
                                {{"BRINDLEMOR_HOME", data.path().string()},
                                 {"ZOR_IPC_DIR", ipc.string()},
                                 {"ZOR_ENGINE", "codex"},
                                 {"BRINDLEMOR_HELPER", std::nullopt}},
                                {},
                                false});
  fs::current_path(here);
  int next_id = 0;
  auto call = [&](std::string_view tool, const Json& arguments) {
    EXPECT_TRUE(zor.write(Json{{"jsonrpc", "2.0"},
                               {"id", ++next_id},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}}
                              .dump() +
                          "\n"));
    auto line = zor.read_line();
    return line ? Json::parse(*line)["result"] : Json();
  };

  Json took = call("issue_take", {{"id", fix->id}});
  ASSERT_TRUE(took.is_object()) << took.dump();
  const std::string text = took["content"][0]["text"];
  EXPECT_EQ(took["isError"], false) << text;
  auto missions = mission_ids(hub);
  ASSERT_EQ(missions.size(), 1u) << text;
  auto mission = hub::read_mission_file(hub, missions.front());
  ASSERT_TRUE(mission.has_value());
  const Json* engine = mission->extra.find("engine");
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(*engine, "codex");
  EXPECT_EQ(mission->queued, true);
  EXPECT_FALSE(mission->directory && !mission->directory->empty()) << "the worktree comes with the start";
  auto linked = hub::read_hub_issue(hub, fix->id);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->mission, mission->id);
  const std::string prefix = fmt::format(
      "Issue #{} Fix the login is handed to a mission with a worktree of its own, since this folder is the "
      "project's main folder, where no issue is worked or committed directly: mission {}",
      fix->id, mission->id);
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_NE(text.find(fmt::format("\"{}\" is queued to start with codex. Do not change files here.", mission->title)),
            std::string::npos)
      << text;
  EXPECT_TRUE(start_step.ran_once());

  // Moving an issue that is not to do into doing here is refused by the window, unchanged.
  Json moved = call("issue_update", {{"id", reviewed->id}, {"status", "doing"}});
  ASSERT_TRUE(moved.is_object()) << moved.dump();
  EXPECT_EQ(moved["isError"], true);
  EXPECT_EQ(moved["content"][0]["text"], fmt::format("Issue #{} is Review, not to do.", reviewed->id));
  EXPECT_EQ(bm::testing::read_text(reviewed_file), reviewed_before);
  EXPECT_EQ(mission_ids(hub).size(), 1u);
  EXPECT_EQ(*start_step.runs, 1);

  zor.close_input();
  EXPECT_EQ(zor.wait(), 0);
  EXPECT_TRUE(fs::is_empty(ipc / "requests"));
}

}  // namespace
}  // namespace bm::app::broker
