// The 30 s tick's care of agent sessions: dead folders removed, idle agents put to sleep.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/host_stand_in.h"
#include "agent/dead_sessions.h"
#include "agent/inbox.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/memory_today.h"
#include "timers/idle_agents.h"

namespace bm::app::timers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SessionUpkeep : public ::testing::Test {
 protected:
  fs::path folder(const std::string& id) { return data.path() / "sessions" / id; }
  // Makes a session folder with a record but no host, which is what a dead session looks like.
  void session(const std::string& id, Json meta) {
    fs::create_directories(folder(id) / "ipc");
    ASSERT_TRUE(agent::write_session_meta(folder(id), meta));
  }
  double now_2001() { return agent::now_since_2001(); }

  bm::testing::TempDir data{"upkeep-data"};
};

TEST_F(SessionUpkeep, DeadFoldersGoUnlessTheyWaitSleepOrAreYoung) {
  // The ages are measured against the 360 s passed below: 1000 s is too old, 100 s is not. A start
  // of 1.0 lies in 2001, so such a folder can be kept only for another reason in its record. An
  // empty "slept" is no such reason, while "usageLimitResume" counts even when null. The workflow
  // pid 999999999 is above Linux's highest possible pid, so that workflow cannot be running.
  struct {
    const char* id;
    Json meta;
    bool kept;
  } cases[] = {
      {"old", {{"started", now_2001() - 1000}}, false},
      {"young", {{"started", now_2001() - 100}}, true},
      {"active-recently", {{"lastActive", now_2001() - 10}}, true},
      {"no-stamp", Json::object(), false},
      {"asleep", {{"slept", "conv-1"}, {"started", 1.0}}, true},
      {"empty-slept", {{"slept", ""}, {"started", 1.0}}, false},
      {"limit-resume", {{"usageLimitResume", nullptr}, {"started", 1.0}}, true},
      {"workflow-starting", {{"workflow", "w1"}, {"workflowRunning", true}, {"started", 1.0}}, true},
      {"workflow-ended", {{"workflow", "w1"}, {"workflowRunning", true}, {"workflowPid", 999999999}, {"started", 1.0}},
       false},
  };
  for (const auto& c : cases) session(c.id, c.meta);
  // Has no record at all, unlike "no-stamp", whose record is merely empty and which goes at once.
  fs::create_directories(folder("no-meta-fresh"));
  // Its start is as old as can be, so the running host is the one thing that keeps it.
  session("live", {{"started", 1.0}});
  bm::testing::HostStandIn host(folder("live"));
  ASSERT_TRUE(host.running());
  // The owner file lies outside the session's folder, so it has to be removed along with "old".
  fs::path owner = agent::ipc_owner_path(data.path(), folder("old") / "ipc");
  fs::create_directories(owner.parent_path());
  std::ofstream(owner) << "{}";

  bm::testing::LogSince log;
  // The four are "old", "no-stamp", "empty-slept" and "workflow-ended". The log line below counts
  // 11 folders: the nine cases, "no-meta-fresh" and "live".
  EXPECT_EQ(agent::clean_dead_sessions(data.path(), 360), 4u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder(c.id)), c.kept) << c.id;
  EXPECT_TRUE(fs::exists(folder("live")));
  EXPECT_TRUE(fs::exists(folder("no-meta-fresh"))) << "a folder without a record is kept for the age";
  EXPECT_FALSE(fs::exists(owner));
  EXPECT_TRUE(log.has("session: cleanup: removed dead session folder old (host is no longer running)")) << log.text();
  EXPECT_TRUE(log.has(fmt::format("session: cleanup: 11 folder(s) under {}, 4 dead removed",
                                  (data.path() / "sessions").string())))
      << log.text();

  // With no age at all a folder without a record goes at once.
  bm::testing::LogSince again;
  // Seven folders were left after the first pass. Four go now, and among the three that stay are
  // the running one and the sleeping one.
  EXPECT_EQ(agent::clean_dead_sessions(data.path(), 0), 4u);
  EXPECT_TRUE(again.has("cleanup: removed dead session folder no-meta-fresh (no readable meta.json)")) << again.text();
  EXPECT_TRUE(fs::exists(folder("live")));
  EXPECT_TRUE(fs::exists(folder("asleep")));
}

TEST_F(SessionUpkeep, NoSessionsFolderRemovesNothing) {
  bm::testing::LogSince log;
  EXPECT_EQ(agent::clean_dead_sessions(data.path() / "elsewhere", 360), 0u);
  // Without a sessions folder not even the summary line is logged.
  EXPECT_FALSE(log.has("cleanup:"));
}

// A desktop Claude session whose host runs and whose transcript was last written
// `rested` ago.
class IdleAgents : public SessionUpkeep {
 protected:
  void SetUp() override { fs::create_directories(transcripts.path()); }
  std::unique_ptr<bm::testing::HostStandIn> resting(const std::string& id, std::chrono::seconds rested,
                                                     Json extra = Json::object()) {
    Json meta = {{"desktop", true}, {"engine", "claude"}, {"started", now_2001() - 4000}};
    // Values in extra replace the defaults of the same name.
    for (auto& [key, value] : extra.items()) meta[key] = value;
    session(id, meta);
    // The counter, padded to 12 digits, gives each session its own transcript: the first ends in
    // 000000000001.jsonl.
    fs::path transcript = transcripts / fmt::format("0f3c2a1e-0000-4000-8000-{:012}.jsonl", next++);
    std::ofstream(transcript) << "{}\n";
    // Set after the stream has closed at the end of its statement; a later write would make the
    // transcript look fresh again.
    fs::last_write_time(transcript, fs::file_time_type::clock::now() - rested);
    // This file ties the session to its transcript, whose age tells how long the agent has rested.
    std::ofstream(folder(id) / "ipc" / "session.json") << Json{{"transcript_path", transcript.string()}}.dump();
    return std::make_unique<bm::testing::HostStandIn>(folder(id));
  }
  bm::testing::TempDir transcripts{"upkeep-transcripts"};
  int next = 1;
};

TEST_F(IdleAgents, SleepingSkipsSessionsWithMailWaiting) {
  // Both sessions have rested 400 s, past the limit of 300 s, so the waiting message is the only
  // difference between them.
  auto idle = resting("idle", 400s);
  auto mail = resting("mail", 400s);
  ASSERT_TRUE(agent::queue_inbox_message(folder("mail"), 1, "hello"));
  EXPECT_EQ(sleep_idle_agents(data.path(), 300s), 1u);
  auto idle_meta = agent::read_session_meta(folder("idle"));
  ASSERT_TRUE(idle_meta);
  EXPECT_TRUE((*idle_meta)["slept"].is_string()) << idle_meta->dump();
  auto mail_meta = agent::read_session_meta(folder("mail"));
  EXPECT_FALSE(mail_meta->contains("slept") && (*mail_meta)["slept"].is_string()) << "kept awake for its mail";
  // What the slept session held is today's freed memory; the one kept awake freed nothing.
  auto today = system::read_memory_today(data.path(), agent::now_since_2001() + 978307200.0);
  ASSERT_EQ(today.slept.size(), 1u);
  EXPECT_EQ(today.slept[0].first, "idle");
  EXPECT_GT(today.slept[0].second, 0u);
  // The record made by resting() has no name, and the id appears in its place.
  EXPECT_EQ(today.names, (std::vector<std::pair<std::string, std::string>>{{"idle", "idle"}}));
}

}  // namespace
}  // namespace bm::app::timers
