// The memory page's record from real session folders, a real stand-in host and the
// daily memory file in a temporary data folder.
#include "agent/memory_detail.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/session_record.h"
#include "support/env.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/daily_memory.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kNoon = 1'773'144'000.0;  // 2026-03-10 12:00:00 UTC
constexpr std::uint64_t kMiB = 1'048'576;

// The data folder holds both the session records and the daily memory, so what one build records
// is there for the next one in the same test. The time zone is fixed to UTC because days and clock
// times are shown in local time: `kNoon` has to read as 12:00 on 03-10 on any machine.
class MemoryDetail : public ::testing::Test {
 protected:
  fs::path folder(const std::string& id) { return data.path() / "sessions" / id; }
  // The assertion returns only from this helper, so a test goes on after a failed write, though it
  // is marked as failed.
  void session(const std::string& id, Json meta) {
    fs::create_directories(folder(id) / "ipc");
    ASSERT_TRUE(write_session_meta(folder(id), meta));
  }
  // Leaves `top` unset; a test that wants a largest process sets it on the row itself.
  static system::SessionMemory row(const std::string& id, std::uint64_t bytes) {
    system::SessionMemory r;
    r.id = id;
    r.name = id + " name";
    r.bytes = bytes;
    r.processes = 2;
    return r;
  }
  // `physical` is the memory of the machine and `total` the part counted for the app and its
  // sessions; the share is the second divided by the first.
  static system::MemorySnapshot machine(std::uint64_t physical, std::uint64_t total, const char* pressure = "normal") {
    system::MemorySnapshot s;
    s.info.total = physical;
    s.info.used = physical / 2;
    s.info.pressure = pressure;
    s.total = total;
    s.app_bytes = 10 * kMiB;
    return s;
  }
  bm::testing::ScopedEnv tz{"TZ", "UTC0"};
  bm::testing::TempDir data{"memory-detail"};
};

TEST_F(MemoryDetail, TheAlarmAndShareFollowTheMachine) {
  // 3.1 of 10 billion bytes is 31% and raises `heavy`, while 29% does not. A pressure of warning
  // or critical decides the alarm by itself, even at a total of 0, and carries no percentage. 25
  // million bytes are 0.25%, shown as `<1%`, but a true 0 is shown as `0%`. Without a known
  // physical size there is no share to compute, so its fields are absent and the large total
  // raises no alarm.
  struct {
    const char* pressure;
    std::uint64_t physical, total;
    const char* alarm;
    int percent;  // -1: none
    const char* share;
  } cases[] = {
      {"normal", 10'000'000'000, 3'100'000'000, "heavy", 31, "31%"},
      {"normal", 10'000'000'000, 2'900'000'000, "none", -1, "29%"},
      {"warning", 10'000'000'000, 1, "warning", -1, "<1%"},
      {"critical", 10'000'000'000, 0, "critical", -1, "0%"},
      {"normal", 10'000'000'000, 25'000'000, "none", -1, "<1%"},
      {"normal", 0, 3'100'000'000, "none", -1, nullptr},
  };
  for (const auto& c : cases) {
    Json detail = build_memory_detail(data.path(), machine(c.physical, c.total, c.pressure), 3, kNoon);
    EXPECT_EQ(detail["alarm"], c.alarm) << c.total;
    if (c.percent < 0) EXPECT_FALSE(detail.contains("alarmPercent")) << detail.dump();
    else EXPECT_EQ(detail["alarmPercent"], c.percent);
    if (c.share) EXPECT_EQ(detail["shareText"], c.share);
    else EXPECT_FALSE(detail.contains("shareText") || detail.contains("physicalGb") || detail.contains("macUsedAmount"));
    EXPECT_EQ(detail["awakePageCount"], 3);
  }
  Json detail = build_memory_detail(data.path(), machine(16ull << 30, kMiB), 0, kNoon);
  std::vector<std::string> keys;
  for (auto& [key, value] : detail.items()) keys.push_back(key);
  // The order of the keys is compared too. `alarmPercent` is missing from the list because the
  // alarm is `none` here.
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "totalAmount", "appBytes", "appAmount", "appProcesses", "sessions",
                                            "sleptTodayBytes", "sleptTodayAmount", "todayPeak", "bestWeek", "weekDays",
                                            "idleSessionCount", "awakePageCount", "physicalBytes", "physicalGb",
                                            "macUsedBytes", "macUsedAmount", "shareText", "alarm"}));
  // Sizes are counted in powers of two: 16 shifted by 30 bits is 17,179,869,184 bytes and still
  // reads as 16GB.
  EXPECT_EQ(detail["physicalGb"], "16GB");
}

TEST_F(MemoryDetail, SessionsSleepByKindAndCountAsIdleOnlyAfterRest) {
  fs::path transcripts = data.path() / "transcripts";
  fs::create_directories(transcripts);
  auto resting = [&](const std::string& id, const char* kind, std::chrono::seconds rested) {
    session(id, {{"desktop", true}, {"engine", "claude"}, {"kind", kind}});
    fs::path transcript = transcripts / (id + ".jsonl");
    std::ofstream(transcript) << "{}\n";
    // The age is set back from the real clock, not from `kNoon`, and only after the text is
    // written, since writing would renew the file time.
    fs::last_write_time(transcript, fs::file_time_type::clock::now() - rested);
    std::ofstream(folder(id) / "ipc" / "session.json") << Json{{"transcript_path", transcript.string()}}.dump();
    return std::make_unique<bm::testing::HostStandIn>(folder(id));
  };
  // 400 seconds of rest count as idle and 10 do not. The two kinds differ in their capital letter
  // as well, and both can sleep.
  auto idle = resting("idle", "Codex", 400s);
  auto fresh = resting("fresh", "claude", 10s);
  session("dadi", {{"kind", "dadi"}});
  session("shell", Json::object());

  system::MemorySnapshot snapshot = machine(16ull << 30, 900 * kMiB);
  // `no-record` has a row in the snapshot but no folder on disk. It must still be listed, as a
  // session that can neither sleep nor be idle.
  for (auto id : {"idle", "fresh", "dadi", "shell", "no-record"}) snapshot.sessions.push_back(row(id, 100 * kMiB));
  snapshot.sessions[0].top = std::pair{std::string("node"), 150 * kMiB};
  Json detail = build_memory_detail(data.path(), snapshot, 0, kNoon);
  std::vector<std::tuple<std::string, bool, bool>> rows;
  for (const auto& r : detail["sessions"]) rows.emplace_back(r["id"], r["canSleep"], r["idle"]);
  // The rows keep the order of the snapshot.
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, bool, bool>>{
                      {"idle", true, true}, {"fresh", true, false}, {"dadi", false, false}, {"shell", false, false},
                      {"no-record", false, false}}));
  EXPECT_EQ(detail["idleSessionCount"], 1);
  EXPECT_EQ(detail["sessions"][0]["topProcess"], "node");
  EXPECT_EQ(detail["sessions"][0]["topProcessAmount"], "150MB");
  EXPECT_FALSE(detail["sessions"][1].contains("topProcess"));
  // The largest session and its process became today's peak.
  EXPECT_EQ(detail["todayPeak"]["session"], "idle name");
  EXPECT_EQ(detail["todayPeak"]["process"], "node");
  EXPECT_EQ(detail["todayPeak"]["time"], "12:00");
}

TEST_F(MemoryDetail, TheDayAndTheWeek) {
  // One byte short of a MiB: the exact byte count is kept, but the amount to show is null because
  // it does not reach 1MB.
  system::record_session_sleep(data.path(), "s1", "Claude", kNoon, kMiB - 1);
  // Building the record also stores the day's peak. This 500 MiB is what the second day is
  // measured against below.
  Json first = build_memory_detail(data.path(), machine(16ull << 30, 500 * kMiB), 0, kNoon);
  EXPECT_EQ(first["sleptTodayBytes"], kMiB - 1);
  EXPECT_TRUE(first["sleptTodayAmount"].is_null());
  EXPECT_EQ(first["todayPeak"]["amount"], "500MB");
  EXPECT_TRUE(first["bestWeek"].is_null()) << "the first day has no week yet";
  EXPECT_TRUE(first["weekDays"].empty());

  // 86,400 seconds later is noon on 03-11. The record is then built another hour later, which is
  // why that day's peak carries the time 13:00.
  system::record_session_sleep(data.path(), "s1", "Claude", kNoon + 86'400, 3 * kMiB);
  Json second = build_memory_detail(data.path(), machine(16ull << 30, 250 * kMiB), 0, kNoon + 86'400 + 3600);
  EXPECT_EQ(second["sleptTodayAmount"], "3MB") << "yesterday's slept memory is not today's";
  EXPECT_EQ(second["bestWeek"]["day"], "03-10");
  ASSERT_EQ(second["weekDays"].size(), 2u);
  EXPECT_EQ(second["weekDays"][0]["day"], "03-11");
  EXPECT_EQ(second["weekDays"][0]["time"], "13:00");
  // Shares are relative to the week's highest day: 250 of 500 MiB is 0.5, and the highest day
  // itself is 1. The newest day comes first.
  EXPECT_EQ(second["weekDays"][0]["share"], 0.5);
  EXPECT_EQ(second["weekDays"][1]["share"], 1.0);
}

TEST_F(MemoryDetail, TheSnapshotCountsARunningHostAndLeavesSleepersOut) {
  session("live", {{"author", "Claude 1A2B"}});
  bm::testing::HostStandIn live(folder("live"));
  session("asleep", {{"slept", "conv"}});
  // This host runs as well, so it is the `slept` mark in the record, not a missing process, that
  // keeps the session out.
  bm::testing::HostStandIn asleep(folder("asleep"));
  session("gone", Json::object());
  // A process id far beyond what the system hands out, so the file names a host that cannot be
  // running.
  std::ofstream(folder("gone") / "host.pid") << 999'999'999;
  system::MemorySnapshot snapshot = system::memory_snapshot(data.path());
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].id, "live");
  EXPECT_EQ(snapshot.sessions[0].name, "Claude 1A2B");
  EXPECT_GT(snapshot.sessions[0].bytes, 0u);
  EXPECT_GE(snapshot.sessions[0].processes, 1u);
  EXPECT_GT(snapshot.app_bytes, 0u);
  EXPECT_GE(snapshot.total, snapshot.sessions[0].bytes);
}

}  // namespace
}  // namespace bm::agent
