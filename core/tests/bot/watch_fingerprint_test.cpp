/*
 * Checks the short texts that stand for the state of each watched source, so that comparing two of
 * them tells whether something changed. Folders give a digest of their entries, single files a
 * stamp of time and size, and a checkout its HEAD and branch ref. source_fingerprint ties these
 * together by key, with a cache per pass and, when the changed areas are known, the texts of the
 * last pass. Most checks compare a text before and after one change on disk, so the order of the
 * steps matters.
 */
#include "bot/watch_fingerprint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

#include "../git/git_fixture.h"
#include "bot/watch_stamp.h"
#include "hub/channel_post.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// The number after "d#" counts the entries. An existing empty folder gives this text, while a
// missing one gives just "#".
const std::string kEmptyDigest = "d#0:0000000000000000:0000000000000000";

// Moves a file's modification time by whole seconds, so a change never hides inside
// the file system's time resolution.
void age(const fs::path& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  struct utimbuf times {st.st_atime, st.st_mtime + seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The project folder is left unset here, and only the git test fills it in. changed_areas is unset
// too, so until a test sets it every key is read from disk.
class Fingerprints : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-fp"};
  ProjectWatchState state;
  void SetUp() override {
    state.data_dir = root / "data";
    state.hub_dir = root / "data" / "hub" / "shop-1a2b3c4d";
    fs::create_directories(state.hub_dir);
  }
  // A new cache on each call forces a new look at the disk; a shared one would repeat its first
  // answer.
  std::string fresh(std::string_view key) {
    WatchPassCache cache;
    return source_fingerprint(state, cache, key, false);
  }
};

TEST_F(Fingerprints, FolderDigestMovesWithRealChangesOnly) {
  fs::path docs = state.hub_dir / "docs";
  EXPECT_EQ(fresh("docs"), "docs=#");
  fs::create_directories(docs);
  EXPECT_EQ(fingerprint_path(docs), kEmptyDigest);
  write_file(docs / "plan.md", "one");
  std::string one = fingerprint_path(docs);
  EXPECT_NE(one, kEmptyDigest);
  EXPECT_TRUE(one.starts_with("d#1:"));
  EXPECT_EQ(fingerprint_path(docs), one) << "nothing moved";
  // Lock, swap and temporary names are skipped in either case, and also when something follows the
  // ending, as in "f.tmp.1".
  for (std::string_view scratch : {"a.tmp", "b.LOCK", ".c.swp", "d~", ".~e", "f.tmp.1", "g.lock.x"})
    write_file(docs / std::string(scratch), "x");
  EXPECT_EQ(fingerprint_path(docs), one) << "scratch files mean nothing";
  // The content stays the same, so the modification time alone must move the digest.
  age(docs / "plan.md", -10);
  std::string touched = fingerprint_path(docs);
  EXPECT_NE(touched, one);
  write_file(docs / "plan.md", "longer");
  age(docs / "plan.md", -10);
  std::string grown = fingerprint_path(docs);
  EXPECT_NE(grown, touched);
  // A rename keeps the time and size of the file, so this difference comes from the name.
  fs::rename(docs / "plan.md", docs / "plan2.md");
  EXPECT_NE(fingerprint_path(docs), grown);
  // A sub-folder counts by its name and kind only; a link to a folder like a folder;
  // a dangling link not at all.
  fs::create_directories(docs / "sub");
  std::string with_sub = fingerprint_path(docs);
  // Writing inside the sub-folder changes that folder's own modification time as well, which must
  // not count either.
  write_file(docs / "sub" / "inner.md", "x");
  EXPECT_EQ(fingerprint_path(docs), with_sub);
  fs::create_symlink(root / "nowhere", docs / "dangling");
  EXPECT_EQ(fingerprint_path(docs), with_sub);
  fs::remove_all(docs / "sub");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", docs / "sub");
  EXPECT_EQ(fingerprint_path(docs), with_sub);
  // A path that is a file and not a folder gives the same text as a missing folder.
  EXPECT_EQ(fingerprint_path(docs / "plan2.md"), "#");
}

TEST_F(Fingerprints, StampsOfTheDataFiles) {
  EXPECT_EQ(fresh("crm"), "crm=");
  EXPECT_EQ(fresh("mail"), "mail=|");
  EXPECT_EQ(fresh("calendar"), "cal=");
  EXPECT_EQ(fresh("events"), "events=");
  write_file(state.data_dir / "crm.json", "{}");
  std::string stamp = stat_stamp(state.data_dir / "crm.json");
  // The stamp ends with the size in bytes, here 2 for "{}".
  EXPECT_TRUE(stamp.ends_with(":2")) << stamp;
  EXPECT_EQ(fresh("crm"), "crm=" + stamp);
  write_file(state.hub_dir / "events" / "events.jsonl", "{}\n");
  EXPECT_EQ(fresh("events"), "events=" + stat_stamp(state.hub_dir / "events" / "events.jsonl"));
  // These keys have no text of their own here and give an empty one. "Docs" is among them because
  // keys are case-sensitive.
  for (std::string_view other : {"refs", "github", "web", "runs", "merges", "probe", "Docs"}) EXPECT_EQ(fresh(other), "") << other;
  // Before 1970 the time counts as zero.
  fs::path old = root / "old";
  write_file(old, "abc");
  struct utimbuf times {0, -100};
  ASSERT_EQ(::utime(old.c_str(), &times), 0);
  EXPECT_EQ(stat_stamp(old), "0:3");
}

TEST_F(Fingerprints, ChannelsAndWorkflows) {
  ASSERT_TRUE(hub::post_channel_message(state.hub_dir, "team", "Me", "hello"));
  fs::path team = *hub::channel_file(state.hub_dir, "team");
  auto size = fs::file_size(team);
  std::string text = fresh("channels");
  // Each channel is listed as its name, the file size and the stamp. A channel without a file has
  // size 0 and an empty stamp, as "general" shows.
  EXPECT_NE(text.find(fmt::format("team={}@{}", size, stat_stamp(team))), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("channels=general=0@,")) << text;  // listed, no file yet
  // A file named after a person is a direct conversation and stays out of the channel list.
  write_file(state.hub_dir / "channels" / "@kim.jsonl", "{}\n");
  EXPECT_EQ(fresh("channels").find("@kim"), std::string::npos);

  // The runs part drops the leading "d" of a folder digest, hence substr(2) after a written "#".
  // With no runs folder it equals the digest of an empty one, while the workflows part shows "#".
  EXPECT_EQ(fresh("workflows"), "wf=#|runs=#" + kEmptyDigest.substr(2));
  fs::path folder = workflows_folder(state);
  EXPECT_EQ(folder, state.data_dir / "workflows" / "shop-1a2b3c4d");
  write_file(folder / "1.json", "{}");
  write_file(folder / "runs" / "1" / "run.json", "{}");
  std::string before = fresh("workflows");
  // Two entries are counted: the file "1.json" and the folder "runs".
  EXPECT_TRUE(before.starts_with("wf=d#2:")) << before;
  write_file(folder / "runs" / "1" / "step.json", "{}");
  EXPECT_NE(fresh("workflows"), before) << "a new file inside a run folder moves the runs digest";
}

TEST_F(Fingerprints, GitStateMovesWithCommitsAndBranchSwitches) {
  EXPECT_EQ(git_fingerprint(std::nullopt), "");
  EXPECT_EQ(git_fingerprint(root.path()), "");
  bm::git::testing::Repo repo("checkout");
  state.project_dir = repo.path();
  std::string first = fresh("files");
  EXPECT_TRUE(first.starts_with("files=")) << first;
  EXPECT_NE(first.find("|refs/heads/main="), std::string::npos) << first;
  EXPECT_EQ(fresh("files"), first);
  // Leaves the file system time to give the commit's files a later modification time than the
  // first look saw.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  repo.write("a.txt", "a");
  repo.commit_all("second");
  std::string second = fresh("files");
  EXPECT_NE(second, first);
  // The new branch points at the same commit, so the change must come from HEAD naming another
  // ref.
  repo.git({"checkout", "-q", "-b", "side"});
  EXPECT_NE(fresh("files"), second);
  repo.git({"checkout", "-q", "--detach"});
  // A detached HEAD names no branch, so the text has no ref part.
  EXPECT_EQ(fresh("files").find("refs/heads"), std::string::npos);
  // A ".git" file pointing at a folder without HEAD is no checkout.
  fs::path fake = root / "fake";
  write_file(fake / ".git", "gitdir: ../nothing\n");
  EXPECT_EQ(git_fingerprint(fake), "");
  // A worktree's refs live in the common folder.
  repo.git({"worktree", "add", "-q", (root / "wt").string(), "-b", "lane"});
  // In a worktree ".git" is a file that leads to a private folder. HEAD is kept there, but the
  // branches stay with the main checkout, which is why the two folders are resolved separately.
  auto folders = resolve_git_dir(root / "wt");
  ASSERT_TRUE(folders);
  EXPECT_EQ(fs::canonical(folders->common_dir), fs::canonical(repo / ".git"));
  EXPECT_NE(git_fingerprint(root / "wt").find("|refs/heads/lane="), std::string::npos);
}

TEST_F(Fingerprints, OneDiskLookPerKeyAndPassAndNoneForUntouchedAreas) {
  fs::create_directories(state.hub_dir / "issues");
  WatchPassCache pass;
  // The last argument decides whether the read is counted per key: "issues" passes true and
  // appears in read_counts, "docs" passes false and is only added to read_list.
  std::string first = source_fingerprint(state, pass, "issues", true);
  write_file(state.hub_dir / "issues" / "1.json", "{}");
  EXPECT_EQ(source_fingerprint(state, pass, "issues", true), first) << "the pass keeps its first answer";
  EXPECT_EQ(pass.read_list.size(), 1u);
  EXPECT_EQ(pass.read_counts["issues"], 1u);
  source_fingerprint(state, pass, "docs", false);
  EXPECT_FALSE(pass.read_counts.contains("docs"));
  EXPECT_EQ(pass.read_list.size(), 2u);

  // Hands this pass's texts to the next one as the last known state. They are what an untouched
  // key is answered with.
  for (const auto& [key, text] : pass.read_list) state.last_fingerprints[key] = text;
  // An empty set says that nothing changed, unlike an unset value, which makes every key be read
  // again.
  state.changed_areas = std::set<std::string>{};
  WatchPassCache quiet;
  EXPECT_EQ(source_fingerprint(state, quiet, "issues", true), first) << "untouched: the last text, no disk look";
  EXPECT_TRUE(quiet.read_list.empty());
  EXPECT_TRUE(quiet.read_counts.empty());
  source_fingerprint(state, quiet, "alerts", true);  // never read before: computed
  EXPECT_EQ(quiet.read_list.size(), 1u);
  state.changed_areas = std::set<std::string>{"issues"};
  WatchPassCache told;
  // Now that the area is named as changed, the disk is read again and the "1.json" written earlier
  // finally shows.
  EXPECT_NE(source_fingerprint(state, told, "issues", false), first);
}

}  // namespace
}  // namespace bm::bot
