// The memory page's commands through the real dispatcher, on session folders with a
// stand-in terminal host in the test's data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/session_record.h"
#include "commands/registry.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/memory_today.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a dispatcher with the commands registered and works on session folders under the
// data directory. Sessions are made by `resting`, commands go through `dispatcher.call`, and
// results are checked both in the reply and in what was written to disk.
class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    fs::create_directories(transcripts.path());
  }
  void TearDown() override {
    // The hosts go first, since each was built on a session folder that is about to be removed.
    // The folders and the day's memory record live in the data directory, outside this fixture, so
    // leaving them would carry sessions and sums into the next test. The `ec` overloads keep a
    // missing path from throwing.
    hosts.clear();
    std::error_code ec;
    fs::remove_all(system::data_dir() / "sessions", ec);
    fs::remove(system::memory_today_path(system::data_dir()), ec);
  }
  fs::path folder(const std::string& id) { return system::data_dir() / "sessions" / id; }
  // A desktop Claude session whose host runs and whose transcript was last written `rested` ago.
  void resting(const std::string& id, std::chrono::seconds rested) {
    fs::create_directories(folder(id) / "ipc");
    ASSERT_TRUE(agent::write_session_meta(
        folder(id), {{"desktop", true}, {"engine", "claude"}, {"kind", "Claude"}, {"author", "Claude " + id}}));
    fs::path transcript = transcripts.path() / (id + ".jsonl");
    std::ofstream(transcript) << "{}\n";
    // The age is set after the write, because writing would move the file time back to now. The
    // stream is a temporary, so it is closed before this line runs.
    fs::last_write_time(transcript, fs::file_time_type::clock::now() - rested);
    std::ofstream(folder(id) / "ipc" / "session.json") << Json{{"transcript_path", transcript.string()}}.dump();
    hosts.push_back(std::make_unique<bm::testing::HostStandIn>(folder(id)));
  }
  // Sorted, so that a comparison does not depend on the order of the rows.
  std::vector<std::string> session_ids(const Json& detail) {
    std::vector<std::string> ids;
    for (const auto& row : detail["sessions"]) ids.push_back(row["id"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Declared before the dispatcher that is built on it, and so destroyed after it.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
  bm::testing::TempDir transcripts{"memory-commands"};
  std::vector<std::unique_ptr<bm::testing::HostStandIn>> hosts;
};

TEST_F(MemoryCommands, TheDetailListsLiveSessionsAndSleepingOneFreesItsMemory) {
  resting("a1", 400s);
  resting("b2", 10s);
  auto detail = dispatcher.call("memory_detail", Json::object());
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(session_ids(*detail), (std::vector<std::string>{"a1", "b2"}));
  // Both sessions are listed, but 400 seconds of rest counts as idle and 10 seconds does not.
  EXPECT_EQ((*detail)["idleSessionCount"], 1);
  EXPECT_EQ((*detail)["awakePageCount"], 0);
  EXPECT_FALSE((*detail)["todayPeak"].is_null());
  EXPECT_TRUE(fs::exists(system::memory_today_path(system::data_dir()))) << "the first reading of a day is kept";

  // Naming a session puts it to sleep even though b2 rested only 10 seconds and was not counted as
  // idle.
  auto after = dispatcher.call("memory_sleep_session", Json{{"id", "b2"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(session_ids(*after), (std::vector<std::string>{"a1"}));
  EXPECT_GT((*after)["sleptTodayBytes"].get<std::uint64_t>(), 0u);
  auto meta = agent::read_session_meta(folder("b2"));
  ASSERT_TRUE(meta);
  EXPECT_TRUE((*meta)["slept"].is_string()) << meta->dump();
  auto today = system::read_memory_today(system::data_dir(), agent::now_since_2001() + 978307200.0);
  ASSERT_EQ(today.names.size(), 1u);
  // The day's record pairs the session id with the author that `resting` wrote to its metadata.
  EXPECT_EQ(today.names[0], (std::pair<std::string, std::string>{"b2", "Claude b2"}));

  // Sleeping the idle ones takes the rest whatever their rest.
  auto count = dispatcher.call("memory_sleep_idle_sessions", Json::object());
  ASSERT_TRUE(count) << count.error();
  // Only a1 is left to sleep; b2 already sleeps and is not counted again.
  EXPECT_EQ(*count, 1);
  EXPECT_TRUE((*agent::read_session_meta(folder("a1")))["slept"].is_string());
}

TEST_F(MemoryCommands, ASessionThatCannotSleepIsRefusedAndNothingIsCounted) {
  fs::create_directories(folder("shell1"));
  ASSERT_TRUE(agent::write_session_meta(folder("shell1"), {{"kind", "Shell"}}));
  auto refused = dispatcher.call("memory_sleep_session", Json{{"id", "shell1"}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  auto missing = dispatcher.call("memory_sleep_session", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("id"), std::string::npos) << missing.error();
  // Neither refusal may leave an entry in the day's record.
  EXPECT_TRUE(system::read_memory_today(system::data_dir(), agent::now_since_2001() + 978307200.0).slept.empty());
  auto none = dispatcher.call("memory_sleep_idle_sessions", Json::object());
  ASSERT_TRUE(none);
  // Nothing to sleep is a success with a count of zero, not an error.
  EXPECT_EQ(*none, 0);
}

}  // namespace
}  // namespace bm::app::commands
