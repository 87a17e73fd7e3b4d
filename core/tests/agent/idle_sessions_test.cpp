// Which agent sessions may be put to sleep: real session folders with a stand-in host
// and transcripts of a chosen age.
#include "agent/idle_sessions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "agent/session_record.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop Claude session whose host runs and whose transcript was last written
// `rested` ago.
class IdleAgents : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(transcripts.path()); }
  fs::path folder(const std::string& id) { return data.path() / "sessions" / id; }
  // The `extra` members are merged over the defaults, so a test can replace one: `{"desktop",
  // nullptr}` stores a JSON null in place of true. The folder, its meta and its transcript are all
  // in place before the host is built on it.
  std::unique_ptr<bm::testing::HostStandIn> resting(const std::string& id, std::chrono::seconds rested,
                                                     Json extra = Json::object()) {
    Json meta = {{"desktop", true}, {"engine", "claude"}, {"started", now_since_2001() - 4000}};
    for (auto& [key, value] : extra.items()) meta[key] = value;
    fs::create_directories(folder(id) / "ipc");
    EXPECT_TRUE(write_session_meta(folder(id), meta));
    // The counter is padded to 12 digits and raised with each call, so every session gets a
    // transcript of its own and the ages cannot disturb each other.
    fs::path transcript = transcripts / fmt::format("0f3c2a1e-0000-4000-8000-{:012}.jsonl", next++);
    std::ofstream(transcript) << "{}\n";
    // The stream above is a temporary and has closed by now. Writing after this call would set the
    // file's time back to the present.
    fs::last_write_time(transcript, fs::file_time_type::clock::now() - rested);
    // This file ties the session to its transcript, which lies outside the session folder.
    std::ofstream(folder(id) / "ipc" / "session.json") << Json{{"transcript_path", transcript.string()}}.dump();
    return std::make_unique<bm::testing::HostStandIn>(folder(id));
  }
  bm::testing::TempDir data{"idle-data"};
  bm::testing::TempDir transcripts{"idle-transcripts"};
  int next = 1;
};

TEST_F(IdleAgents, OnlyAwakeDesktopSessionsThatRestedLongEnoughAreListed) {
  auto idle = resting("idle", 400s);
  auto busy = resting("busy", 10s);
  auto cli = resting("cli", 400s, {{"desktop", nullptr}});
  auto asleep = resting("asleep", 400s, {{"slept", "conv"}});
  // A null `slept` counts as awake, unlike the conversation name in the row above.
  auto awake_null = resting("slept-null", 400s, {{"slept", nullptr}});
  auto shell = resting("shell", 400s, {{"engine", "dadi"}});
  auto asking = resting("asking", 400s);
  std::ofstream(folder("asking") / "ipc" / "activity") << "asking\n";
  auto background = resting("background", 400s);
  // An empty `background` file is enough to keep the session off the list.
  std::ofstream(folder("background") / "ipc" / "background") << "";
  auto gone = resting("gone", 400s);
  gone->end();

  auto listed = list_idle_sessions(data.path(), 300s);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"idle", "slept-null"}));
  // With no rest required, `busy` joins the list. The others stay out even now, so it is not their
  // rest time that excludes them.
  auto all = list_idle_sessions(data.path(), 0s);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"busy", "idle", "slept-null"}));
}

TEST_F(IdleAgents, AFinishedAgentRestsByItsActivityFile) {
  // The transcript is only 10 s old and would miss the 300 s threshold. The session is listed
  // because its `finished` activity file is 400 s old.
  auto host = resting("done", 10s);
  fs::path activity = folder("done") / "ipc" / "activity";
  std::ofstream(activity) << "finished\n";
  fs::last_write_time(activity, fs::file_time_type::clock::now() - 400s);
  EXPECT_EQ(list_idle_sessions(data.path(), 300s), std::vector<std::string>{"done"});
}

}  // namespace
}  // namespace bm::agent
