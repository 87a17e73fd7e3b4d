/*
 * Runs the change listing and the line counter against real files and git repositories built in
 * temporary folders, and compares the results with values worked out by hand. Most tests lay out a
 * working tree, call one function and look entries up by path. The line counter remembers its
 * answers per path for the life of the process, so the outcome of a call can depend on earlier
 * ones: a test that measures the cache empties it first, and a test about staleness sets the
 * file's modification time itself.
 */
#include "git/change_list.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "git_fixture.h"
#include "log_since.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct Seen {
  char state;
  std::optional<std::uint64_t> added;
  std::optional<std::uint64_t> removed;
};

// The map forgets the order and keeps just the last entry of a repeated path, so a check of order
// or duplicates has to use the list itself.
std::map<std::string, Seen> by_path(const std::vector<ChangedFile>& files) {
  std::map<std::string, Seen> seen;
  for (const auto& f : files) seen[f.path] = {f.state, f.added, f.removed};
  return seen;
}

TEST(RepoRoot, GivesTheTopFolderOrNothingOutsideARepository) {
  Repo repo;
  fs::create_directories(repo / "sub/deeper");
  // Compared with the canonical path because the temporary folder may be reached through a
  // symbolic link, while git reports the resolved location.
  EXPECT_EQ(repo_root(repo / "sub/deeper"), fs::canonical(repo.path()).string());
  bm::testing::TempDir outside;
  EXPECT_EQ(repo_root(outside.path()), std::nullopt);
}

TEST(ListChanges, GivesEveryStateWithGitsCountsSortedByPath) {
  Repo repo;
  repo.write("mod.txt", "one\ntwo\nthree\n");
  repo.write("gone.txt", "x\n");
  repo.write("old-name.txt", "moved\n");
  repo.commit_all("base");
  // Against the commit, "two" became "2" and "four" was appended, which git counts as 2 lines
  // added and 1 removed.
  repo.write("mod.txt", "one\n2\nthree\nfour\n");
  fs::remove(repo / "gone.txt");
  // Renamed on disk without telling git, so it shows as two entries: the old name deleted and the
  // new name untracked.
  fs::rename(repo / "old-name.txt", repo / "new-name.txt");
  repo.write("staged.txt", "a\nb\n");
  repo.git({"add", "staged.txt"});
  // There is no newline after "u3", and the unfinished last line still counts, giving 3.
  repo.write("b/untracked.txt", "u1\nu2\nu3");

  auto files = list_changes(repo.path().string());
  ASSERT_TRUE(files);
  std::vector<std::string> order;
  for (const auto& f : *files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"b/untracked.txt", "gone.txt", "mod.txt", "new-name.txt", "old-name.txt",
                                             "staged.txt"}));
  auto seen = by_path(*files);
  struct {
    const char* path;
    char state;
    std::optional<std::uint64_t> added, removed;
  } cases[] = {
      {"b/untracked.txt", 'U', 3, 0}, {"gone.txt", 'D', 0, 1},     {"mod.txt", 'M', 2, 1},
      {"new-name.txt", 'U', 1, 0},    {"old-name.txt", 'D', 0, 1}, {"staged.txt", 'A', 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Indexing a path that was not listed inserts an empty entry with state '\0', so a missing
    // file fails this check instead of crashing the test.
    EXPECT_EQ(seen[c.path].state, c.state);
    EXPECT_EQ(seen[c.path].added, c.added);
    EXPECT_EQ(seen[c.path].removed, c.removed);
  }
  // The viewed and again flags and the hash belong to the review built on top of this list; the
  // listing itself leaves them unset.
  for (const auto& f : *files) EXPECT_FALSE(f.viewed || f.again || !f.hash.empty());
}

TEST(ListChanges, CountsNewFilesItselfInARepositoryWithoutACommit) {
  bm::testing::TempDir dir;
  // Before the first commit there is no HEAD to compare with, so the counts of 4 and 1 below
  // cannot come from a diff against it.
  testing::git_ok(dir.path(), {"init", "-q", "-b", "main"});
  testing::write_file(dir / "staged.txt", "1\n2\n3\n4\n");
  testing::git_ok(dir.path(), {"add", "staged.txt"});
  testing::write_file(dir / "loose.txt", "only\n");
  auto files = list_changes(dir.path().string());
  ASSERT_TRUE(files);
  auto seen = by_path(*files);
  EXPECT_EQ(seen["staged.txt"].state, 'A');
  EXPECT_EQ(seen["staged.txt"].added, 4u);
  EXPECT_EQ(seen["staged.txt"].removed, 0u);
  EXPECT_EQ(seen["loose.txt"].state, 'U');
  EXPECT_EQ(seen["loose.txt"].added, 1u);
}

TEST(ListChanges, FailsWhenStatusFails) {
  bm::testing::TempDir outside;
  // Failure is nullopt, which a caller can tell apart from an empty list of changes.
  EXPECT_EQ(list_changes(outside.path().string()), std::nullopt);
}

TEST(ListChanges, LeavesBinaryFilesUncounted) {
  Repo repo;
  // The length is given because a string built from a plain literal would stop at the first NUL
  // and lose the byte that makes this file binary.
  repo.write("blob.bin", std::string("a\0b", 3));
  repo.commit_all("binary");
  repo.write("blob.bin", std::string("c\0d\0", 4));
  repo.write("new.bin", std::string("x\0y\n", 4));
  auto seen = by_path(*list_changes(repo.path().string()));
  EXPECT_EQ(seen["blob.bin"].state, 'M');
  EXPECT_EQ(seen["blob.bin"].added, std::nullopt);
  EXPECT_EQ(seen["blob.bin"].removed, std::nullopt);
  EXPECT_EQ(seen["new.bin"].added, std::nullopt);
  EXPECT_EQ(seen["new.bin"].removed, std::nullopt);
}

TEST(ListChanges, CountsOnlyTheFirst400FilesInPathOrder) {
  Repo repo;
  // Padding to three digits makes path order equal to number order, so index 400 is known to be
  // f400.txt.
  for (int i = 0; i < 401; ++i) repo.write(fmt::format("f{:03}.txt", i), "line\n");
  auto files = list_changes(repo.path().string());
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 401u);
  // Index 399 holds the 400th file, the last one counted. The 401st is still listed, but both its
  // counts are empty rather than zero.
  EXPECT_EQ((*files)[399].path, "f399.txt");
  EXPECT_EQ((*files)[399].added, 1u);
  EXPECT_EQ((*files)[400].path, "f400.txt");
  EXPECT_EQ((*files)[400].added, std::nullopt);
  EXPECT_EQ((*files)[400].removed, std::nullopt);
}

TEST(CountFileLines, CountsLinesOfTextOnly) {
  bm::testing::TempDir dir;
  // Exactly 1 MiB with a single newline at index 9: one finished line plus the unfinished rest
  // makes 2. One more byte puts the file over the limit and it gets no count.
  std::string at_limit(1'048'576, 'x');
  at_limit[9] = '\n';
  // Index 8192 is the 8193rd byte. A NUL there is past the first 8192 bytes that decide whether a
  // file is text, so the file counts as one line; at index 8191 it makes the file binary.
  std::string late_nul(9000, 'y');
  late_nul[8192] = '\0';
  std::string early_nul(9000, 'y');
  early_nul[8191] = '\0';
  struct {
    const char* name;
    std::string content;
    std::optional<std::uint64_t> lines;
  } cases[] = {
      {"two-unended", "a\nb", 2},
      {"two-ended", "a\nb\n", 2},
      {"lone-lf", "\n", 1},
      {"empty", "", 0},
      {"not-utf8", "caf\xE9\n", std::nullopt},
      {"at-limit", at_limit, 2},
      {"over-limit", at_limit + "z", std::nullopt},
      {"nul-at-8193", late_nul, 1},
      {"nul-at-8192", early_nul, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / c.name, c.content);
    EXPECT_EQ(count_file_lines(dir / c.name), c.lines);
  }
  EXPECT_EQ(count_file_lines(dir / "missing"), std::nullopt);
}

TEST(CountFileLines, RecountsOnlyWhenSizeOrTimeChanged) {
  bm::testing::TempDir dir;
  fs::path file = dir / "f.txt";
  // Five bytes, the same size as the text written over it later, so only the modification time can
  // tell the two versions apart.
  testing::write_file(file, "aaaa\n");
  set_mtime(file, 1'600'000'000);
  EXPECT_EQ(count_file_lines(file), 1u);
  // Same size and time: the cached count is the answer, the file is not read again.
  testing::write_file(file, "a\nb\nc");
  // Writing moved the time forward. Without setting it back the file would be recounted as 3 lines
  // and the stale answer of 1 would not be seen.
  set_mtime(file, 1'600'000'000);
  EXPECT_EQ(count_file_lines(file), 1u);
  // Touching it without changing its size recounts it.
  set_mtime(file, 1'600'000'001);
  EXPECT_EQ(count_file_lines(file), 3u);
}

TEST(CountFileLines, TheCacheNeverHoldsMoreThan800Paths) {
  bm::testing::TempDir dir;
  // Other tests in this process may have left entries behind, which would throw off the exact
  // sizes checked below.
  clear_review_cache();
  for (int i = 0; i < 800; ++i) {
    testing::write_file(dir / std::to_string(i), "x");
    count_file_lines(dir / std::to_string(i));
  }
  EXPECT_EQ(review_cache_size_for_testing(), 800u);
  count_file_lines(dir / "0");  // known path: nothing is dropped
  EXPECT_EQ(review_cache_size_for_testing(), 800u);
  testing::write_file(dir / "one-more", "x");
  // The 801st path empties the full cache before it is stored, so the size falls to 1 instead of
  // staying at 800.
  count_file_lines(dir / "one-more");
  EXPECT_EQ(review_cache_size_for_testing(), 1u);
}

TEST(PorcelainRecords, SplitsCodeAndPathAndSkipsShortPieces) {
  // The length of 24 covers the embedded NULs and the last one. Each record is a two-character
  // code, a space and a path; "AB" is too short to hold a path and is dropped, leaving 3 records
  // out of 4 pieces.
  std::string output("?? a b.txt\0M  x\0AB\0 D z\0", 24);
  auto records = porcelain_records(output);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (std::pair<std::string, std::string>{"??", "a b.txt"}));
  EXPECT_EQ(records[1], (std::pair<std::string, std::string>{"M ", "x"}));
  EXPECT_EQ(records[2], (std::pair<std::string, std::string>{" D", "z"}));
}

}  // namespace
}  // namespace bm::git
