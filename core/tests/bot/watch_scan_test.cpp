/*
 * Checks the scan that reads a project's hub folder into a snapshot and rereads a source only when
 * its fingerprint has moved or its data is gone. ProjectWatchState lives across scans and holds
 * the snapshot, the fingerprints and the counters, while a WatchPassCache serves a single pass.
 * The tests change files between passes and compare the list of sources read with what should have
 * moved. The later ones call the helpers for sizes, channels and alerts directly.
 */
#include "bot/watch_scan.h"

#include <gtest/gtest.h>
#include <utime.h>

#include "hub/channel_post.h"
#include "hub/issue_store.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using bm::testing::write_file;

class SourceScan : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-scan"};
  ProjectWatchState state;
  void SetUp() override {
    state.data_dir = root / "data";
    // The last folder name is the one the scan's log line shows, so the log checks below depend on
    // it.
    state.hub_dir = root / "data" / "hub" / "shop-1a2b3c4d";
    fs::create_directories(state.hub_dir);
  }
  // One pass: a fresh pass cache, the state's read list since the last call.
  Names pass(const std::set<std::string>& watched, double now = 100) {
    // sources_read keeps growing over the life of the state. Its size before the scan marks where
    // this pass's own entries begin.
    std::size_t before = state.sources_read.size();
    WatchPassCache cache;
    scan_project_sources(state, watched, cache, now);
    return Names(state.sources_read.begin() + static_cast<std::ptrdiff_t>(before), state.sources_read.end());
  }
};

TEST_F(SourceScan, RereadsOnlySourcesWhoseFingerprintMoved) {
  ASSERT_TRUE(hub::create_issue(state.hub_dir, "First", "body", "Me"));
  write_file(state.hub_dir / "docs" / "plan.md", "# Plan\n");
  ASSERT_TRUE(hub::post_channel_message(state.hub_dir, "general", "Me", "hello"));
  const std::set<std::string> watched{"issues", "docs", "channels"};

  bm::testing::LogSince log;
  // Missions are read although nobody asked for them, because watching issues brings them along.
  // The log line still speaks of 3 sources, the number watched.
  EXPECT_EQ(pass(watched), (Names{"channels", "missions", "issues", "docs"}));
  EXPECT_TRUE(log.has("pulse of shop-1a2b3c4d: read channels, missions, issues, docs of 3 sources (")) << log.text();
  // This is a reference into the state, not a copy, so after a later pass it shows the newer data.
  const SourceSnapshot& first = state.snapshot;
  ASSERT_TRUE(first.issues && first.docs && first.channels && first.missions);
  EXPECT_EQ((*first.issues)->size(), 1u);
  EXPECT_TRUE((*first.issues)->front().key.ends_with("-1")) << (*first.issues)->front().key;
  EXPECT_EQ((*first.docs)->count("plan"), 1u);
  EXPECT_EQ((*first.channels)->front().messages.back().text, "hello");
  EXPECT_EQ(first.hub_text, state.hub_dir.string());
  // The raw address is kept to prove that a quiet pass leaves the very same object in place. Equal
  // contents would not show that.
  auto* issues_before = first.issues->get();

  // A second log capture starts here because the first already contains a pulse line.
  bm::testing::LogSince quiet;
  EXPECT_EQ(pass(watched), Names{}) << "nothing moved, nothing read";
  EXPECT_FALSE(quiet.has("pulse of")) << "a scan that read nothing logs nothing";
  EXPECT_EQ(state.scan_skip_counts["issues"], 1u);
  EXPECT_EQ(state.snapshot.issues->get(), issues_before) << "the data is kept, shared";

  write_file(state.hub_dir / "docs" / "notes.md", "n");
  EXPECT_EQ(pass(watched), Names{"docs"});
  EXPECT_EQ((*state.snapshot.docs)->size(), 2u);
  ASSERT_TRUE(hub::post_channel_message(state.hub_dir, "general", "Me", "again"));
  EXPECT_EQ(pass(watched), Names{"channels"});
  EXPECT_EQ((*state.snapshot.channels)->front().messages.back().text, "again");
  // Four passes have run, and the one that read nothing counts too. Docs were read in the first
  // and again after notes.md appeared, hence 2.
  EXPECT_EQ(state.scans, 4u);
  EXPECT_EQ(state.scan_read_counts["docs"], 2u);
  EXPECT_GT(state.bytes_read_a, 0u);
  EXPECT_EQ(state.bytes_read_a, state.bytes_read_b);
}

TEST_F(SourceScan, WhichWatchedNamesStartWhichRows) {
  // Merges have no row of their own in the read list. They are worked out from missions and
  // issues, so both are read.
  EXPECT_EQ(pass({"merges"}), (Names{"missions", "issues"}));
  // The copy keeps the folders but loses its snapshot, fingerprints and counters, so its first
  // scan starts cold. A leftover fingerprint with its data would let the scan skip the read.
  ProjectWatchState other = state;
  other.snapshot = {};
  other.scan_fingerprints.clear();
  other.sources_read.clear();
  other.missions_reads = 0;
  WatchPassCache cache;
  scan_project_sources(other, {"missions"}, cache, 1);
  EXPECT_EQ(other.sources_read, Names{"missions"});
  EXPECT_EQ(other.missions_reads, 1u);
  // The pass reads the missions list from disk once, whoever asks first.
  scan_project_sources(other, {"missions"}, cache, 2);
  EXPECT_EQ(other.missions_reads, 1u);
}

TEST_F(SourceScan, AFieldWithoutDataIsReadAgainAndUnwatchedDataStays) {
  fs::create_directories(state.hub_dir / "docs");
  EXPECT_EQ(pass({"docs"}), Names{"docs"});
  // Only the data is dropped and the fingerprint stays, so the read that follows can only come
  // from the missing data.
  state.snapshot.docs.reset();
  EXPECT_EQ(pass({"docs"}), Names{"docs"}) << "same fingerprint, but no data";
  EXPECT_EQ(pass({"issues"}), (Names{"missions", "issues"}));
  EXPECT_TRUE(state.snapshot.docs) << "a source no bot watches any more keeps its last data";
}

TEST_F(SourceScan, EmptyWatchedSetStillStampsTheSnapshot) {
  bm::testing::LogSince log;
  WatchPassCache cache;
  auto old_wanted = state.snapshot.wanted_background;
  // With nothing watched no source is read or logged, yet the snapshot still gets the time passed
  // in and the hub folder.
  auto snapshot = scan_project_sources(state, {}, cache, 42.5);
  EXPECT_EQ(snapshot.scanned_at, 42.5);
  EXPECT_EQ(snapshot.hub_text, state.hub_dir.string());
  EXPECT_NE(snapshot.wanted_background, old_wanted) << "fresh sets every scan";
  EXPECT_TRUE(state.sources_read.empty());
  EXPECT_FALSE(log.has("pulse of"));
}

TEST_F(SourceScan, SizeTexts) {
  EXPECT_EQ(scan_size_text(1023), "1023 B");
  EXPECT_EQ(scan_size_text(1024), "1.0 KB");
  // The unit is chosen before rounding. 1048575 bytes is one short of a megabyte, so it stays in
  // KB, and 1023.999 is then shown as 1024.0.
  EXPECT_EQ(scan_size_text(1048575), "1024.0 KB");
  EXPECT_EQ(scan_size_text(1048576), "1.0 MB");
  write_file(root / "f" / "a", "12345");
  write_file(root / "f" / "sub" / "b", "123");
  // Only files directly in the folder count: the 5 bytes of a, without the 3 bytes in sub. A
  // folder that does not exist gives 0.
  EXPECT_EQ(folder_file_bytes(root / "f"), 5u);
  EXPECT_EQ(folder_file_bytes(root / "none"), 0u);
}

TEST_F(SourceScan, ChannelsKeepMessagesWhileTheFileKeepsItsSize) {
  ASSERT_TRUE(hub::post_channel_message(state.hub_dir, "team", "Kim", "abc"));
  ASSERT_TRUE(hub::post_channel_message(state.hub_dir, "@kim", "Me", "direct"));
  auto first = read_channel_entries(state.hub_dir, nullptr);
  ASSERT_EQ(first.size(), 2u);  // general and team; never a direct channel
  EXPECT_EQ(first[0].name, "general");
  EXPECT_EQ(first[1].name, "team");
  // The file is edited directly, not through the hub, and abc is replaced by a text of equal
  // length so that its size stays the same.
  fs::path file = *hub::channel_file(state.hub_dir, "team");
  std::string text = bm::testing::read_text(file);
  auto at = text.find("abc");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 3, "xyz");
  write_file(file, text);
  // Given the previous entries, the reader takes file size as the sign of change, so an edit that
  // keeps the length is not seen. Passing null for the previous entries forces a full read.
  auto kept = read_channel_entries(state.hub_dir, &first);
  EXPECT_EQ(kept[1].messages.back().text, "abc") << "same size: the previous messages stay";
  EXPECT_EQ(read_channel_entries(state.hub_dir, nullptr)[1].messages.back().text, "xyz");
}

TEST_F(SourceScan, AlertsOldestFirstWithTiesById) {
  write_file(state.hub_dir / "alerts" / "b.json", R"({"id":"b","created":5,"bot":"scout","title":"B","level":"high"})");
  write_file(state.hub_dir / "alerts" / "a.json", R"({"id":"a","created":5})");
  write_file(state.hub_dir / "alerts" / "c.json", R"({"id":"c","created":1})");
  // This file and the three after it with odd names or contents must be left out: no id, a name
  // that is only the extension, a wrong ending, and a list where an object is expected. With
  // created 0 this one would sort first if it were let in.
  write_file(state.hub_dir / "alerts" / "noid.json", R"({"created":0})");
  write_file(state.hub_dir / "alerts" / ".json", R"({"id":"dot"})");
  write_file(state.hub_dir / "alerts" / "x.json.bak", R"({"id":"bak"})");
  write_file(state.hub_dir / "alerts" / "list.json", R"([1])");
  auto alerts = read_alert_entries(state.hub_dir);
  // Stops the test here on a wrong count, since the lines below index into the list. c is oldest;
  // a and b share time 5 and are ordered by id.
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0].id, "c");
  EXPECT_EQ(alerts[1].id, "a");
  EXPECT_EQ(alerts[2], (AlertEntry{"b", "scout", "B", "high"}));
  EXPECT_TRUE(read_alert_entries(root / "nowhere").empty());
}

}  // namespace
}  // namespace bm::bot
