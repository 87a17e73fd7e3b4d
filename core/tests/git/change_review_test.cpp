/*
 * Follows files through the cycle of being reviewed, marked as viewed and edited, on real
 * repositories. A review gives each listed file a hash, and marking stores that hash under the
 * root of the worktree; the next review compares the two. Equal hashes make the file viewed, while
 * different ones drop the stored mark and flag the file as changed again. Marks live on disk, but
 * the changed-again state lives in process memory, so the fixture clears it at the start of a
 * test. Other tests cover the hash itself, the limits on list length and file size, and the JSON
 * form.
 */
#include "git/change_review.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "git/output.h"
#include "git/viewed_marks.h"
#include "git_fixture.h"
#include "log_since.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A repository and the marks folder its reviews keep their marks in.
struct Reviewed {
  // Kept apart from the repository, so the stored marks never turn up as untracked files in the
  // review being tested.
  bm::testing::TempDir marks{"bm-marks"};
  Repo repo;
  Reviewed() { forget_review_caches(); }
  // A failed review is recorded as a test failure and replaced by an empty one, so the caller goes
  // on without reading an empty optional.
  ChangeReview review() const {
    auto got = review_changes(marks.path(), repo.path());
    EXPECT_TRUE(got);
    return got.value_or(ChangeReview{});
  }
  // The result points into the given review. With a temporary review it is valid only until the
  // end of that statement, so a caller that needs it longer keeps the review in a variable or
  // copies the file.
  const ChangedFile& file(const ChangeReview& r, std::string_view path) const {
    for (const auto& f : r.list) {
      if (f.path == path) return f;
    }
    // Static, so the reference handed back for an unknown path stays valid after the return.
    static ChangedFile none;
    ADD_FAILURE() << "no " << path << " in the review";
    return none;
  }
  // A fatal assertion leaves only this function, so the calling test continues after a mark that
  // could not be stored.
  void mark(const std::string& path, const std::string& hash) const {
    ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), path, hash));
  }
};

TEST(ReviewHash, IsTheCutSha256OfPrefixNulAndContent) {
  EXPECT_EQ(review_hash("new", "abc"), "700c19060e587172");
  EXPECT_NE(review_hash("new", "abc"), review_hash("M", "abc"));
  // Without the NUL between prefix and content, both sides would hash the same bytes, "newabc".
  EXPECT_NE(review_hash("ne", "wabc"), review_hash("new", "abc"));
}

// The time is split into seconds and nanoseconds: 500'000'000 ns becomes ".5" and 1'000 ns becomes
// "0.000001", with no trailing zeros. A missing time is "0". The last case has 18 digits, where a
// shortest floating-point form would switch to an exponent. The text goes into the hash of big
// files, so a change of format would make their stored marks stale.
TEST(ModificationTimeText, WritesTheShortestDecimalWithoutExponent) {
  EXPECT_EQ(modification_time_text(std::nullopt), "0");
  EXPECT_EQ(modification_time_text(ModTime{1'700'000'000, 0}), "1700000000");
  EXPECT_EQ(modification_time_text(ModTime{1'700'000'000, 500'000'000}), "1700000000.5");
  EXPECT_EQ(modification_time_text(ModTime{0, 1'000}), "0.000001");
  EXPECT_EQ(modification_time_text(ModTime{100'000'000'000'000'000, 0}), "100000000000000000");
}

TEST(ChangeReview, HashesNewFilesByContentAndOthersByTheirDiff) {
  Reviewed r;
  r.repo.write("gone.txt", "bye\n");
  r.repo.write("mod.txt", "1\n");
  r.repo.commit_all("base");
  r.repo.write("u.txt", "abc");
  fs::remove(r.repo / "gone.txt");
  r.repo.write("mod.txt", "2\n");
  ChangeReview review = r.review();
  EXPECT_EQ(review.root, plain_path_string(fs::canonical(r.repo.path())));
  EXPECT_EQ(review.total, 3u);
  // The same value as review_hash("new", "abc"): an untracked file is hashed by its bytes under
  // the prefix "new", without its name.
  EXPECT_EQ(r.file(review, "u.txt").hash, "700c19060e587172");
  // The diff is hashed exactly as git prints it, final newline included, with the state letter as
  // prefix. A different set of diff options could change the text and with it the hash.
  std::string diff = r.repo.git({"diff", "HEAD", "--no-color", "--", "mod.txt"});
  EXPECT_EQ(r.file(review, "mod.txt").hash, review_hash("M", diff));
  // A deleted file has no content left to read, yet it gets a full hash of 16 digits and can be
  // marked like the others.
  EXPECT_EQ(r.file(review, "gone.txt").hash.size(), 16u);
  EXPECT_EQ(review.paused, std::nullopt);
}

TEST(ChangeReview, AFileEditedAfterItWasViewedIsFlaggedUntilMarkedAgain) {
  Reviewed r;
  r.repo.write("a.txt", "first\n");
  ChangeReview first = r.review();
  r.mark("a.txt", r.file(first, "a.txt").hash);
  EXPECT_TRUE(r.file(r.review(), "a.txt").viewed);

  r.repo.write("a.txt", "second\n");
  ChangeReview edited = r.review();
  const ChangedFile& a = r.file(edited, "a.txt");
  EXPECT_FALSE(a.viewed);
  EXPECT_TRUE(a.again);
  EXPECT_NE(testing::log_text().find("a.txt in " + edited.root + " changed again after it was viewed"),
            std::string::npos);
  // Noticing the change removes the stored mark. It was the only one of this worktree, so the
  // entry for its root goes too.
  EXPECT_EQ(read_viewed_marks(r.marks.path()).count(edited.root), 0u);
  // Still flagged on the next look, with no mark left.
  EXPECT_TRUE(r.file(r.review(), "a.txt").again);

  // This is the hash of the edited content, so the new mark matches the file as it is now and the
  // flag ends.
  r.mark("a.txt", a.hash);
  ChangeReview remarked = r.review();
  EXPECT_TRUE(r.file(remarked, "a.txt").viewed);
  EXPECT_FALSE(r.file(remarked, "a.txt").again);
}

TEST(ChangeReview, CommittingAFileEndsItsChangedAgainState) {
  Reviewed r;
  r.repo.write("a.txt", "one\n");
  r.mark("a.txt", r.file(r.review(), "a.txt").hash);
  r.repo.write("a.txt", "two\n");
  EXPECT_TRUE(r.file(r.review(), "a.txt").again);
  r.repo.commit_all("take a");
  // Once committed, the file is no longer in the list, and a review without it ends its
  // changed-again state. The later edit therefore starts as a plain, never viewed change.
  EXPECT_TRUE(r.review().list.empty());
  r.repo.write("a.txt", "three\n");
  EXPECT_FALSE(r.file(r.review(), "a.txt").again);
}

TEST(ChangeReview, CutsTheListAt400AndKeepsMarksBeyondTheCut) {
  Reviewed r;
  for (int i = 0; i < 401; ++i) r.repo.write(fmt::format("f{:03}.txt", i), "x\n");
  // The files all have the same content and the name is not part of the hash, so one value fits
  // each of them.
  std::string same = review_hash("new", "x\n");
  r.mark("f400.txt", same);
  // A mark for a path that is not among the changes, which a review of the complete list would
  // clear away.
  r.mark("not-changed.txt", "0000000000000000");
  ChangeReview cut = r.review();
  EXPECT_EQ(cut.list.size(), 400u);
  EXPECT_EQ(cut.total, 401u);
  // While the list is cut, a path missing from it may just lie beyond the 400th entry, so neither
  // mark is dropped.
  EXPECT_EQ(read_viewed_marks(r.marks.path())[cut.root].size(), 2u);

  // The file was never committed, so removing it takes it out of the list instead of turning it
  // into a deletion. That leaves exactly 400 changes, the list is whole again, and only the mark
  // of a real change survives.
  fs::remove(r.repo / "f000.txt");
  ChangeReview whole = r.review();
  EXPECT_EQ(whole.total, 400u);
  EXPECT_EQ(read_viewed_marks(r.marks.path())[whole.root], (std::map<std::string, std::string>{{"f400.txt", same}}));
  EXPECT_TRUE(whole.list.back().viewed);
}

TEST(ChangeReview, ABigNewFileIsHashedBySizeAndTime) {
  Reviewed r;
  fs::path big = r.repo / "big.bin";
  // One byte more than 8 MiB, the largest size whose content is still hashed.
  testing::write_file(big, std::string(8'388'609, 'b'));
  set_mtime(big, 1'700'000'000, 250'000'000);
  std::string hash = r.file(r.review(), "big.bin").hash;
  // Above the limit the hashed text is the size, a space and the modification time; 250'000'000 ns
  // gives the ".25".
  EXPECT_EQ(hash, review_hash("new", "8388609 1700000000.25"));
  r.mark("big.bin", hash);
  EXPECT_TRUE(r.file(r.review(), "big.bin").viewed);
  // The bytes stay the same, but the time is part of a big file's hash, so touching it is enough
  // to flag it as changed again.
  set_mtime(big, 1'700'000'001);
  // Copied rather than bound to a reference, because the review it comes from is gone after this
  // statement.
  const ChangedFile touched = r.file(r.review(), "big.bin");
  EXPECT_FALSE(touched.viewed);
  EXPECT_TRUE(touched.again);

  // At the limit the content is hashed.
  testing::write_file(r.repo / "limit.bin", std::string(8'388'608, 'c'));
  EXPECT_EQ(r.file(r.review(), "limit.bin").hash, review_hash("new", std::string(8'388'608, 'c')));
}

TEST(ChangeReview, ANewCommitRehashesAgainstTheNewHead) {
  Reviewed r;
  r.repo.write("a.txt", "head\n");
  r.repo.write("b.txt", "b\n");
  r.repo.commit_all("base");
  r.repo.write("a.txt", "work\n");
  r.repo.write("b.txt", "b2\n");
  ChangeReview before = r.review();
  r.mark("a.txt", r.file(before, "a.txt").hash);
  r.mark("b.txt", r.file(before, "b.txt").hash);
  // Commit another version of a.txt straight from a blob: the working file stays as it is.
  std::string blob = r.repo.git({"hash-object", "-w", "b.txt"});
  // Drops the newline git prints after the id, which would otherwise end up inside the --cacheinfo
  // argument.
  blob.pop_back();
  r.repo.git({"update-index", "--cacheinfo", "100644," + blob + ",a.txt"});
  // Commits the index alone, so HEAD now holds "b2" for a.txt while the file on disk still says
  // "work". Its diff, and so its hash, changes although nobody touched the file.
  r.repo.git({"commit", "-q", "-m", "other a"});
  ChangeReview after = r.review();
  EXPECT_FALSE(r.file(after, "a.txt").viewed);
  EXPECT_TRUE(r.file(after, "a.txt").again);
  // b.txt's diff against the new HEAD is the same, so its mark holds.
  EXPECT_TRUE(r.file(after, "b.txt").viewed);
}

TEST(ChangeReview, WorktreesOfOneRepositoryKeepSeparateMarks) {
  Reviewed r;
  fs::path linked = r.repo.path().parent_path() / "linked";
  r.repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  r.repo.write("same.txt", "x\n");
  testing::write_file(linked / "same.txt", "x\n");
  ChangeReview main_review = r.review();
  r.mark("same.txt", r.file(main_review, "same.txt").hash);
  auto linked_review = review_changes(r.marks.path(), linked);
  ASSERT_TRUE(linked_review);
  EXPECT_NE(linked_review->root, main_review.root);
  // Equal content gives equal hashes in both worktrees. Marks are looked up by worktree root, so
  // the one set in the main checkout does not make this file viewed.
  EXPECT_EQ(linked_review->list.at(0).hash, r.file(main_review, "same.txt").hash);
  EXPECT_FALSE(linked_review->list.at(0).viewed);
  EXPECT_TRUE(r.file(r.review(), "same.txt").viewed);
}

TEST(ChangeReview, ForgetsChangedAgainFilesOfRemovedWorktrees) {
  Reviewed r;
  fs::path linked = r.repo.path().parent_path() / "linked";
  r.repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  testing::write_file(linked / "a.txt", "1\n");
  auto first = review_changes(r.marks.path(), linked);
  ASSERT_TRUE(set_viewed_mark(r.marks.path(), linked, "a.txt", first->list.at(0).hash));
  testing::write_file(linked / "a.txt", "2\n");
  // Leaves a changed-again entry for the linked worktree in memory, which the review after its
  // removal has to clear.
  EXPECT_TRUE(review_changes(r.marks.path(), linked)->list.at(0).again);
  fs::remove_all(linked);
  // Reviewing the main checkout is enough: the clean-up covers worktrees other than the one being
  // reviewed.
  r.review();
  EXPECT_NE(testing::log_text().find("forgot changed-again files of 1 removed worktree(s)"), std::string::npos);
}

TEST(ChangeReview, ForgettingTheCachesEndsEveryChangedAgainFlag) {
  Reviewed r;
  r.repo.write("a.txt", "1\n");
  r.mark("a.txt", r.file(r.review(), "a.txt").hash);
  r.repo.write("a.txt", "2\n");
  EXPECT_TRUE(r.file(r.review(), "a.txt").again);
  // The stored mark was already dropped when the change was noticed, so with the memory cleared
  // nothing records that the file was ever viewed. It comes back with both flags false.
  forget_review_caches();
  const ChangedFile a = r.file(r.review(), "a.txt");
  EXPECT_FALSE(a.viewed);
  EXPECT_FALSE(a.again);
}

TEST(ChangeReview, CarriesThePausedOperationAndItsWindowForm) {
  Reviewed r;
  r.repo.write("f.txt", "base\n");
  r.repo.commit_all("base");
  r.repo.git({"checkout", "-q", "-b", "side"});
  r.repo.write("f.txt", "side\n");
  r.repo.commit_all("side");
  r.repo.git({"checkout", "-q", "main"});
  r.repo.write("f.txt", "main\n");
  r.repo.commit_all("main");
  // Both branches changed the same line, so the merge stops with a conflict and git reports
  // failure. That failure is expected here, hence the call that tolerates it.
  testing::git_try(r.repo.path(), {"merge", "-q", "side"});
  ChangeReview review = r.review();
  ASSERT_TRUE(review.paused);
  EXPECT_EQ(review.paused->operation, "merge");

  Json form = change_review_json(review);
  std::vector<std::string> keys;
  for (const auto& [key, value] : form.items()) keys.push_back(key);
  // The order of the keys is checked as well, and it is not alphabetical, so the JSON type has to
  // keep the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "list", "total", "paused"}));
  EXPECT_EQ(form["paused"], (Json{{"operation", "merge"}, {"unmerged", {"f.txt"}}, {"conflicted", {"f.txt"}}}));
  const Json& file = form["list"][0];
  EXPECT_EQ(file["path"], "f.txt");
  EXPECT_EQ(file["state"], "M");
  std::vector<std::string> file_keys;
  for (const auto& [key, value] : file.items()) file_keys.push_back(key);
  EXPECT_EQ(file_keys, (std::vector<std::string>{"path", "state", "added", "removed", "viewed", "again", "hash"}));
  EXPECT_TRUE(file["viewed"].is_boolean());
  EXPECT_EQ(file["hash"].get<std::string>().size(), 16u);

  // Counts that are not known must appear as null, not as 0 and not as missing keys.
  ChangedFile uncounted{"bin", 'U', std::nullopt, std::nullopt, false, false, ""};
  EXPECT_EQ(to_json(uncounted), (Json{{"path", "bin"},
                                      {"state", "U"},
                                      {"added", nullptr},
                                      {"removed", nullptr},
                                      {"viewed", false},
                                      {"again", false},
                                      {"hash", ""}}));
}

TEST(ChangeReview, NothingOutsideARepository) {
  bm::testing::TempDir marks;
  bm::testing::TempDir outside;
  auto review = review_changes(marks.path(), outside.path());
  EXPECT_EQ(review, std::nullopt);
  // A missing review passes through the conversion and becomes JSON null, so the caller need not
  // check for it first.
  EXPECT_TRUE(change_review_json(review).is_null());
}

}  // namespace
}  // namespace bm::git
