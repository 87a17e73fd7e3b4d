/*
 * Gives the MCP tests a temporary data folder with a project and its hub, and talks to the real
 * server program over its standard input and output. A test first writes the records it needs
 * (owner, issues, missions) straight into files, then calls start(), then sends tool calls through
 * call(), which wraps request() and turns the reply into an Answer to compare. The hub paths, the
 * ipc folder and the server process are shared by these helpers, and TearDown() ends the server.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "agent/ipc_owner.h"
#include "hub/hub_folders.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "zor_process.h"

namespace bm::mcp::testing {
namespace fs = std::filesystem;

using bm::testing::write_file;

struct Answer {
  std::string text;
  bool error = false;
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.error ? "error: " : "ok: ") << a.text; }
inline Answer ok(std::string text) { return {std::move(text), false}; }
inline Answer err(std::string text) { return {std::move(text), true}; }

inline std::string read_file_text(const fs::path& path) { return bm::testing::read_text(path); }

// Runs git in the folder as a test user; the test fails when git does.
inline void git(const fs::path& folder, std::vector<std::string> args) {
  // These go in front because git takes -C and -c before the subcommand; the inline identity lets
  // a commit work on a machine with no git user configured.
  args.insert(args.begin(), {"-C", folder.string(), "-c", "user.name=t", "-c", "user.email=t@e"});
  auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

// A reply after the mission's label, which depends on the board ticket a save made.
inline std::string after_label(const Answer& a, std::string_view number = "mission 1") {
  auto at = a.text.find(number);
  if (at == std::string::npos) return "label not found in: " + a.text;
  std::size_t end = at + number.size();
  // Skips the bracket that closes a label: "saved (mission 1) now" gives " now".
  if (end < a.text.size() && a.text[end] == ')') ++end;
  return a.text.substr(end);
}

// A real hub for a project folder in this test's data folder, served by a real
// `brindlemor-zor mcp` whose session is owned by "ada" unless a test says otherwise.
class HubSession : public ::testing::Test {
  bm::testing::TempDir m_home;
  // Declared after m_home because the variable takes its value from that folder's path, and
  // members are built in this order.
  bm::testing::ScopedEnv m_home_env;

 protected:
  HubSession() : m_home_env("BRINDLEMOR_HOME", m_home.path().c_str()) {
    project = system::data_dir() / "repos" / "demo";
    fs::create_directories(project);
    // A name before :: is looked up among namespaces and types only, so the member hub does not
    // hide the namespace.
    hub = hub::hub_folder_name(project, system::data_dir());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
  }

  fs::path owner_path() const { return agent::ipc_owner_path(system::data_dir(), ipc.path()); }
  void own_session(const Json& record) { write_file(owner_path(), record.dump()); }
  void own_session() { own_session({{"directory", hub.string()}, {"author", "ada"}, {"project", project.string()}}); }

  ZorProcess& start(bool inside_app = true) {
    // An entry without a value removes the variable, so settings of the shell running the tests do
    // not reach the server.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"ZOR_IPC_DIR", inside_app ? std::optional(ipc.path().string()) : std::nullopt},
        {"BRINDLEMOR_HELPER", std::nullopt},
        {"BRINDLEMOR_APPROVAL", std::nullopt},
        {"TZ", "UTC"}};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    server = std::make_unique<ZorProcess>(ZorProcess::Options{{"mcp"}, env, {}, false});
    return *server;
  }

  Json request(const Json& message) {
    EXPECT_TRUE(server->write(message.dump() + "\n"));
    auto line = server->read_line();
    if (!line) {
      ADD_FAILURE() << "no answer to " << message.dump();
      return Json();
    }
    return Json::parse(*line);
  }

  Answer call(std::string_view name, Json arguments = Json::object()) {
    Json answer = request({{"jsonrpc", "2.0"}, {"id", ++next_id}, {"method", "tools/call"},
                           {"params", {{"name", name}, {"arguments", arguments}}}});
    // A tool's own failure is expected as a result with isError set, so both outcomes are read the
    // same way; a JSON-RPC error reply has no result to read here.
    const Json& result = answer["result"];
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
  }

  void put_issue(const Json& issue, bool archived = false) {
    fs::path folder = hub / "issues";
    if (archived) folder /= "archive";
    write_file(folder / (std::to_string(issue["id"].get<int>()) + ".json"), issue.dump());
  }

  fs::path mission_path(std::int64_t n) const { return hub / "missions" / (std::to_string(n) + ".json"); }
  void put_mission(const Json& mission) {
    write_file(mission_path(mission["id"].get<std::int64_t>()), mission.dump());
  }
  Json mission_json(std::int64_t n) const {
    std::ifstream in(mission_path(n), std::ios::binary);
    return Json::parse(in);
  }

  void TearDown() override {
    if (server) {
      // With its input closed the server must end by itself, with status 0; tests that never
      // called start() skip this.
      server->close_input();
      EXPECT_EQ(server->wait(), 0);
    }
  }

  bm::testing::TempDir ipc;
  fs::path project, hub;
  std::unique_ptr<ZorProcess> server;
  // Set (a value) or removed (none) for the server on top of the fixture's own.
  std::vector<std::pair<std::string, std::optional<std::string>>> extra_env;
  int next_id = 0;
};

}  // namespace bm::mcp::testing
