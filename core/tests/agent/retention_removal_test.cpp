/*
 * Builds small trees with chosen modification times in a temporary folder, sweeps them against a
 * fixed cutoff, and checks what is left on disk, in the sweep's totals and in the log. A
 * RetentionSweep takes the cutoff and the names in use into sweep_folder and gathers removals,
 * bytes and log lines there, so the tests start from a fresh one. Times must be set after
 * contents, because adding or removing an entry renews its folder's time. The age check, the
 * folder listings and the tree removal are also tested directly, without a sweep.
 */
#include "agent/retention_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/folder_listings.h"
#include "system/remove_tree.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;

// A fixed instant long before the files are made, so anything not aged by hand counts as recent.
// An offset of -10 is ten seconds older than the cutoff, 1 is a second newer.
constexpr std::int64_t kCutoff = 1'700'000'000;

// Sets a path's modification time (not following a link) to the cutoff plus `offset`.
void age(const fs::path& path, std::int64_t offset) {
  timespec times[2] = {{kCutoff + offset, 0}, {kCutoff + offset, 0}};
  // A failed assertion leaves this helper alone; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Parent folders made on the way keep the present time. The stream is a temporary that closes at
// the end of its statement, so no late write can undo the age set after it.
void file(const fs::path& path, std::int64_t offset, std::size_t bytes = 10) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'x');
  age(path, offset);
}

// A folder whose files and the folder itself carry their ages; the folder is old.
void old_folder(const fs::path& folder, std::initializer_list<std::pair<const char*, std::int64_t>> files) {
  fs::create_directories(folder);
  for (const auto& [name, offset] : files) file(folder / name, offset);
  // Runs after the files are in place, because creating them renewed the folders' times.
  // Subfolders become old while files keep their own offsets, so a tree can be recent through a
  // single file.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory()) age(it->path(), -100);
  age(folder, -100);
}

RetentionSweep sweep_at_cutoff() {
  RetentionSweep sweep;
  sweep.cutoff = {kCutoff, 0};
  return sweep;
}

TEST(RetentionRemoval, KeepsWhatIsRecentInUseOrSecretLikeAndRemovesTheRest) {
  struct Case {
    // The defaults describe an entry that no session uses; `in_use` is given just where the name
    // in use must match.
    const char* what;
    std::function<void(const fs::path&)> make;  // builds the entry "e" in the swept folder
    bool protect;
    bool removed;
    const char* in_use = "busy-session";
  };
  // Neighbouring cases differ in one thing, such as the same .key file with and without
  // protection. The read-only file still goes, since unlinking needs write permission on the
  // folder, not on the file. The last case matches `runs/e`, which spans two components, so the
  // name is looked for in the path and not just in the entry's own name.
  const Case cases[] = {
      {"an old tree", [](const fs::path& e) { old_folder(e, {{"a", -10}, {"sub/b", -5}}); }, true, true},
      {"a tree with one file a second newer than the cutoff",
       [](const fs::path& e) { old_folder(e, {{"a", -10}, {"sub/b", 1}}); }, true, false},
      {"an old file", [](const fs::path& e) { file(e, -10); }, true, true},
      {"a read-only old file",
       [](const fs::path& e) {
         file(e, -10);
         ::chmod(e.c_str(), 0444);
       },
       true, true},
      {"agents.md deep inside, protected",
       [](const fs::path& e) { old_folder(e, {{"a/b/c/agents.md", -10}}); }, true, false},
      {"a .key file inside, protected", [](const fs::path& e) { old_folder(e, {{"x/id.key", -10}}); }, true, false},
      {"a .key file inside, unprotected", [](const fs::path& e) { old_folder(e, {{"x/id.key", -10}}); }, false, true},
      {"memory notes inside, protected", [](const fs::path& e) { old_folder(e, {{"memory.md", -10}}); }, true, false},
      {"a path naming a session at work", [](const fs::path& e) { old_folder(e, {{"a", -10}}); }, true, false,
       "runs/e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so they can share the entry name `e`.
    testing::TempDir dir;
    fs::path folder = dir / "runs";
    fs::create_directories(folder);
    fs::path entry = folder / "e";
    c.make(entry);
    RetentionSweep sweep = sweep_at_cutoff();
    sweep.in_use_names = {c.in_use};
    std::size_t count = sweep_folder(sweep, folder, 1, "run output", c.protect);
    // symlink_status looks at the entry itself, without following a link.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed);
    EXPECT_EQ(count, c.removed ? 1u : 0u);
    EXPECT_EQ(sweep.removed.size(), c.removed ? 1u : 0u);
  }
}

// At depth 2 the entries judged are the children of `p` and `q`. They hold the same harmless old
// file, so their names alone decide which stay.
TEST(RetentionRemoval, SecretLikeNamesAndNamesInUseStayAtAnyDepth) {
  testing::TempDir dir;
  fs::path root = dir / "cache";
  old_folder(root / "p" / "token-store", {{"a", -10}});
  old_folder(root / "p" / "settings", {{"a", -10}});
  old_folder(root / "q" / "busy-session-7", {{"a", -10}});
  old_folder(root / "q" / "plain", {{"a", -10}});
  RetentionSweep sweep = sweep_at_cutoff();
  // A name in use also covers longer names that contain it, here `busy-session-7`.
  sweep.in_use_names = {"busy-session"};
  // `plain` is the single removal: `p` and `q` still hold something, so they are neither removed
  // nor counted.
  EXPECT_EQ(sweep_folder(sweep, root, 2, "cache entry", true), 1u);
  EXPECT_TRUE(fs::exists(root / "p" / "token-store"));
  EXPECT_TRUE(fs::exists(root / "p" / "settings"));
  EXPECT_TRUE(fs::exists(root / "q" / "busy-session-7"));
  EXPECT_FALSE(fs::exists(root / "q" / "plain"));
}

TEST(RetentionRemoval, ARemovedTreeIsLoggedOnceWithItsBlocks) {
  testing::TempDir dir;
  fs::path folder = dir / "runs";
  old_folder(folder / "12", {{"out.txt", -10}, {"deep/more.txt", -10}});
  // Sizes are taken before the sweep, since the files are gone after it.
  struct stat a {}, b {};
  ::lstat((folder / "12" / "out.txt").c_str(), &a);
  ::lstat((folder / "12" / "deep" / "more.txt").c_str(), &b);
  // st_blocks counts units of 512 bytes whatever the file system's block size. The two files are
  // summed without their folders, and the sweep must report exactly that.
  std::uint64_t blocks = static_cast<std::uint64_t>(a.st_blocks + b.st_blocks) * 512;
  testing::LogSince log;
  RetentionSweep sweep = sweep_at_cutoff();
  ASSERT_EQ(sweep_folder(sweep, folder, 1, "run output", true), 1u);
  EXPECT_EQ(sweep.removed_bytes, blocks);
  ASSERT_EQ(sweep.removed.size(), 1u);
  EXPECT_EQ(sweep.removed[0].second, blocks);
  // The log shows whole kilobytes: 16 blocks would be 8192 bytes and read as 8 KB.
  std::string line = "retention: removed run output " + (folder / "12").string() + ": " + std::to_string(blocks / 1024) + " KB";
  EXPECT_EQ(log.count(line), 1u) << log.text();
  // Counting the bare prefix shows that the files inside the tree got no lines of their own.
  EXPECT_EQ(log.count("retention: removed"), 1u);

  note_kept(sweep, folder / "13", "a session works there");
  EXPECT_TRUE(log.has("retention: kept " + (folder / "13").string() + ": a session works there"));
  EXPECT_EQ(sweep.kept.size(), 1u);
}

TEST(RetentionRemoval, ALinkGoesAsALinkAndItsTargetStays) {
  testing::TempDir dir;
  fs::path target = dir / "elsewhere";
  old_folder(target, {{"a", -10}});
  fs::path folder = dir / "runs";
  fs::create_directories(folder);
  fs::create_directory_symlink(target, folder / "link");
  // A new link has the present time and would be kept as recent. Only the link is aged here; its
  // target was made old above, so its age would not save it.
  age(folder / "link", -10);
  RetentionSweep sweep = sweep_at_cutoff();
  EXPECT_EQ(sweep_folder(sweep, folder, 1, "run output", true), 1u);
  // A plain exists would follow the link and say nothing about whether the link itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_TRUE(fs::exists(target / "a"));
}

TEST(RetentionRemoval, AtDepthTwoLooseFilesStayAndEmptiedFoldersGoAndCount) {
  testing::TempDir dir;
  fs::path folder = dir / "sessions";
  file(folder / "loose.txt", -10);
  // Only `old` is aged. `s1` keeps the present time and still goes once it is empty, so the
  // removal of an emptied folder does not depend on its age.
  old_folder(folder / "s1" / "old", {{"a", -10}});
  file(folder / "s2" / "new", 5);
  RetentionSweep sweep = sweep_at_cutoff();
  EXPECT_EQ(sweep_folder(sweep, folder, 2, "session", true), 2u);  // s1/old, then the emptied s1
  EXPECT_TRUE(fs::exists(folder / "loose.txt"));
  EXPECT_FALSE(fs::exists(folder / "s1"));
  EXPECT_TRUE(fs::exists(folder / "s2" / "new"));
}

TEST(RetentionRemoval, OnlyFourHundredRemovalsAreLoggedButAllAreCounted) {
  testing::TempDir dir;
  fs::path folder = dir / "tmp";
  // One file more than the log takes, so the last removal is counted without a line.
  for (int i = 0; i < 401; ++i) file(folder / ("f" + std::to_string(i)), -10);
  testing::LogSince log;
  RetentionSweep sweep = sweep_at_cutoff();
  EXPECT_EQ(sweep_folder(sweep, folder, 1, "temporary file", true), 401u);
  EXPECT_EQ(sweep.log_lines, 400u);
  EXPECT_EQ(log.count("retention: removed temporary file"), 400u);
  std::uint64_t sum = 0;
  // The list must include the removal that was not logged, or the sum would fall short of the
  // total.
  for (const auto& [path, bytes] : sweep.removed) sum += bytes;
  EXPECT_EQ(sweep.removed_bytes, sum);
}

// The folder counts as an entry, so 20,000 files make 20,001 and pass the limit. Taking one away
// leaves 20,000, which can still be walked in full and proved old.
TEST(RetentionRemoval, ATreeTooBigToProveOldCountsAsRecent) {
  testing::TempDir dir;
  fs::path big = dir / "big";
  fs::create_directories(big);
  for (int i = 0; i < 20'000; ++i) {
    int fd = ::open((big / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
    age(big / std::to_string(i), -10);
  }
  age(big, -10);
  EXPECT_EQ(tree_age_check(big, {kCutoff, 0}, true), TreeAge::recent);  // 20,001 entries
  fs::remove(big / "0");
  // Removing a file renewed the folder's time, which would make the tree recent for another
  // reason.
  age(big, -10);
  EXPECT_EQ(tree_age_check(big, {kCutoff, 0}, true), TreeAge::old);
}

TEST(FolderListings, SortedByComponentsLinksAreNoFoldersAndDotFoldersOnlyThePool) {
  testing::TempDir dir;
  fs::path root = dir / "wt";
  fs::create_directories(root / "ab");
  fs::create_directories(root / "a" / "x");
  fs::create_directories(root / ".pool");
  fs::create_directories(root / ".hidden");
  std::ofstream(root / "a.txt") << "x";
  fs::create_directory_symlink(root / "ab", root / "link");
  // A dot sorts before letters, so the dot folders come first and `a.txt` stands before `ab`.
  EXPECT_EQ(system::list_dir_sorted(root), (std::vector<fs::path>{root / ".hidden", root / ".pool", root / "a",
                                                                 root / "a.txt", root / "ab", root / "link"}));
  EXPECT_EQ(system::list_subdirs_sorted(root),
            (std::vector<fs::path>{root / ".hidden", root / ".pool", root / "a", root / "ab"}));
  // A missing folder gives an empty list instead of an exception.
  EXPECT_TRUE(system::list_dir_sorted(dir / "missing").empty());
  // The caller opens and closes the listing; worktree_folder_entries just reads from it.
  DIR* listing = ::opendir(root.c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<fs::path> yielded;
  system::worktree_folder_entries(listing, root, [&](const fs::path& p) { yielded.push_back(p); });
  ::closedir(listing);
  // A directory is read in no particular order, so the result is sorted before comparing.
  std::sort(yielded.begin(), yielded.end());
  EXPECT_EQ(yielded, (std::vector<fs::path>{root / ".pool", root / "a", root / "ab"}));
}

TEST(RemoveTree, FreesTheBlocksOfEveryFileAndNeverFollowsLinks) {
  testing::TempDir dir;
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "keep";
  fs::path tree = dir / "tree";
  fs::create_directories(tree / "a");
  std::ofstream(tree / "a" / "f") << std::string(5000, 'x');
  ::chmod((tree / "a" / "f").c_str(), 0444);
  // A link inside the tree to a folder outside it: the link has to be unlinked without entering
  // its target.
  fs::create_directory_symlink(outside, tree / "a" / "out");
  struct stat st {};
  ::lstat((tree / "a" / "f").c_str(), &st);
  auto removal = system::remove_tree(tree);
  EXPECT_FALSE(removal.partial);
  // A lower bound, because folders and the link may take blocks of their own.
  EXPECT_GE(removal.freed, static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace bm::agent
