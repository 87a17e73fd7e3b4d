/*
 * Makes real changes in temporary folders and checks which events a FileWatcher reports for them.
 * The fixture hands the watcher a shared WatchChannel; messages taken from it are sorted by take()
 * into `seen` and `errors`, which the helpers then search. Events arrive with a delay, so a test
 * that expects one waits with collect_until, and a test that expects none calls drain() first to
 * give a stray event time to show up. The last test uses a channel alone, without a watcher.
 */
#include "system/file_watcher.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One entry for one path: an event that names several paths is spread over several entries with
// the same kinds.
struct Seen {
  WatchKind kind;
  ModifyKind modify;
  fs::path path;
};

struct FileWatcherTest : ::testing::Test {
  testing::TempDir root{"bm-watch"};
  std::shared_ptr<WatchChannel> channel = std::make_shared<WatchChannel>();
  // Declared after the folder and the channel, so it is destroyed before both and doesn't see the
  // folder being deleted.
  std::unique_ptr<FileWatcher> watcher;
  std::vector<Seen> seen;
  std::vector<std::string> errors;

  // A fatal failure here keeps the test body from running, so the bodies may use `watcher` without
  // a check.
  void SetUp() override {
    auto made = FileWatcher::create(channel);
    ASSERT_TRUE(made) << made.error();
    watcher = std::move(*made);
  }

  // Errors are set aside instead of failing the test at once; a test that cares looks at `errors`
  // itself.
  void take(WatchMessage message) {
    if (auto* error = std::get_if<WatchError>(&message)) {
      errors.push_back(error->message);
      return;
    }
    auto& event = std::get<WatchEvent>(message);
    for (auto& path : event.paths) seen.push_back({event.kind, event.modify, path});
  }

  // Collects until `done` holds or two seconds pass; true when it held.
  bool collect_until(const std::function<bool()>& done) {
    // One deadline for the whole wait, so a stream of unrelated events can't stretch it beyond two
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
      auto message = channel->receive_until(deadline);
      // No message means that the time is up or the channel closed, and the condition gets its
      // last look here.
      if (!message) return done();
      take(std::move(*message));
    }
    return true;
  }

  // Everything that arrives within a short quiet spell.
  void drain(std::chrono::milliseconds quiet = 150ms) {
    while (auto message = channel->receive_until(std::chrono::steady_clock::now() + quiet)) take(std::move(*message));
  }

  // Ignores the modify kind, so for a modify event it can't tell a rename from a change of
  // permissions.
  bool saw(const fs::path& path, WatchKind kind) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path && s.kind == kind; });
  }
  bool saw_any(const fs::path& path) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path; });
  }
};

TEST_F(FileWatcherTest, RecursiveWatchFollowsFoldersCreatedAfterIt) {
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  // Written straight after the folders appear: the file may land before the new
  // folder's watch, and must be reported either way.
  fs::create_directories(root / "a" / "b");
  fs::path file = root / "a" / "b" / "7.json";
  test::write_text(file, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(file, WatchKind::create); }));

  // Later writes inside the new folder come from its own watch.
  seen.clear();
  // A new name is needed: with `seen` cleared, the create event must come from a file that did not
  // exist before.
  fs::path later = root / "a" / "b" / "8.json";
  test::write_text(later, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(later, WatchKind::create); }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(FileWatcherTest, RecursiveWatchCoversFoldersPresentAtStart) {
  fs::create_directories(root / "hub" / "p-1" / "issues");
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  fs::path file = root / "hub" / "p-1" / "issues" / "3.json";
  test::write_text(file, "{}");
  // Waiting for the access event is enough for both checks: `create` is looked up without another
  // wait, so it must have arrived earlier.
  EXPECT_TRUE(collect_until([&] { return saw(file, WatchKind::access); }));
  EXPECT_TRUE(saw(file, WatchKind::create));
}

TEST_F(FileWatcherTest, FolderOnlyWatchSeesDirectEntriesOnly) {
  fs::create_directories(root / "deep");
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::this_folder_only));
  // Written before the direct file, so by the time that one is reported, an event for the hidden
  // file would already be on its way.
  test::write_text(root / "deep" / "hidden.json", "{}");
  fs::path direct = root / "settings.json";
  test::write_text(direct, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(direct, WatchKind::create); }));
  drain();
  EXPECT_FALSE(saw_any(root / "deep" / "hidden.json"));
}

TEST_F(FileWatcherTest, KindsOfRenameRemoveAndMetadataChange) {
  fs::path from = root / "a.tmp";
  fs::path to = root / "a.json";
  // Created before the watch starts, so its creation is not among the events.
  test::write_text(from, "x");
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  fs::permissions(from, fs::perms::owner_read, fs::perm_options::replace);
  fs::rename(from, to);
  fs::remove(to);
  // The removal is the last of the three changes, so once it is seen the events of the two earlier
  // ones have been collected too.
  EXPECT_TRUE(collect_until([&] { return saw(to, WatchKind::remove); }));
  // Compares the modify kind as well, which saw() leaves out.
  auto has = [&](const fs::path& path, ModifyKind modify) {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
      return s.path == path && s.kind == WatchKind::modify && s.modify == modify;
    });
  };
  EXPECT_TRUE(has(from, ModifyKind::metadata));
  EXPECT_TRUE(has(from, ModifyKind::name));
  // A rename is reported under the old path and the new one, both with the kind `name`.
  EXPECT_TRUE(has(to, ModifyKind::name));
}

TEST_F(FileWatcherTest, AFolderMovedOutOfTheWatchIsNoLongerReported) {
  testing::TempDir outside{"bm-watch-out"};
  fs::create_directories(root / "hub" / "old");
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  fs::rename(root / "hub" / "old", outside / "old");
  // The write below has to wait until the move has been reported; before that, the watcher may
  // still know the folder by its old path and report the file there.
  EXPECT_TRUE(collect_until([&] { return saw(root / "hub" / "old", WatchKind::modify); }));
  test::write_text(outside / "old" / "1.json", "{}");
  drain();
  EXPECT_FALSE(saw_any(root / "hub" / "old" / "1.json"));

  // Moved back in, it is watched under its name again.
  fs::rename(outside / "old", root / "hub" / "back");
  // The file is written right after the move and may land before the folder has its watch, and it
  // must be reported all the same.
  fs::path file = root / "hub" / "back" / "2.json";
  test::write_text(file, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(file, WatchKind::create); }));
}

TEST_F(FileWatcherTest, WatchingAMissingFolderFailsWithTheReason) {
  auto result = watcher->watch(root / "absent", WatchMode::recursive);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::HasSubstr("No such file or directory"));
  // A file is not a folder to watch.
  test::write_text(root / "file", "");
  // The path exists this time, so the call has to fail because of what it is.
  EXPECT_FALSE(watcher->watch(root / "file", WatchMode::this_folder_only));
}

TEST_F(FileWatcherTest, UnwatchStopsEventsBelowTheFolder) {
  fs::create_directories(root / "w" / "sub");
  ASSERT_TRUE(watcher->watch(root / "w", WatchMode::recursive));
  watcher->unwatch(root / "w");
  // Takes in whatever was still queued from before, so that the clearing below leaves `seen` empty
  // for the two writes.
  drain(50ms);
  seen.clear();
  test::write_text(root / "w" / "sub" / "x.json", "{}");
  test::write_text(root / "w" / "y.json", "{}");
  drain();
  EXPECT_TRUE(seen.empty());
}

TEST_F(FileWatcherTest, OverlappingWatchesKeepTheFolderUntilTheLastGoes) {
  fs::create_directories(root / "hub");
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  ASSERT_TRUE(watcher->watch(root / "hub", WatchMode::this_folder_only));
  // Ends the narrower of the two watches. The recursive one on the root still covers "hub", so the
  // folder's events must go on.
  watcher->unwatch(root / "hub");
  fs::path file = root / "hub" / "z.json";
  test::write_text(file, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(file, WatchKind::create); }));
}

TEST_F(FileWatcherTest, DestroyingTheWatcherClosesTheChannelAfterItsMessages) {
  ASSERT_TRUE(watcher->watch(root.path(), WatchMode::recursive));
  fs::path file = root / "last.json";
  test::write_text(file, "{}");
  EXPECT_TRUE(collect_until([&] { return saw(file, WatchKind::create); }));
  // The fixture holds its own reference to the channel, which therefore outlives the watcher and
  // can still be read.
  watcher.reset();
  // Whatever was queued still arrives; then the receiver learns the channel is closed.
  while (channel->receive()) {
  }
  EXPECT_TRUE(channel->closed());
}

TEST(WatchChannelTest, ReceiveUntilTimesOutWhenNothingComes) {
  WatchChannel channel;
  // An empty result has two meanings, a timeout or a closed channel; closed() tells them apart.
  EXPECT_FALSE(channel.receive_until(std::chrono::steady_clock::now() + 20ms));
  EXPECT_FALSE(channel.closed());
  channel.send(WatchError{"first"});
  channel.close();
  // A message sent after close() is dropped, while the one queued before it is still delivered:
  // the first receive() gets "first" and the second gets nothing.
  channel.send(WatchError{"after close"});
  auto first = channel.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<WatchError>(*first).message, "first");
  EXPECT_FALSE(channel.receive());
}

}  // namespace
}  // namespace bm::system
