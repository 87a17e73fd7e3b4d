/*
 * Checks the store of viewed marks, a JSON file that maps a repository's path to its files and
 * each file to a hash. The tests write through set_viewed_mark and then look at the raw file or at
 * what read_viewed_marks makes of it. A folder outside any repository is refused with an error,
 * while a failed write still reports success and leaves a log line. Each test has its own marks
 * folder, so no marks carry over.
 */
#include "git/viewed_marks.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/output.h"
#include "git_fixture.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

// Marks are stored under the canonical path, so the expected key has to be spelled the same way
// even if the temporary folder is reached through a link.
std::string key_of(const Repo& repo) { return plain_path_string(fs::canonical(repo.path())); }

TEST(ViewedMarks, SetsReplacesAndClearsMarksInTheFile) {
  bm::testing::TempDir marks;
  Repo repo;
  std::string key = key_of(repo);
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "a.txt", "1111111111111111"));
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "b.txt", "2222222222222222"));
  // The second mark for a.txt replaces 1111... with 3333... and leaves b.txt as it was.
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "a.txt", "3333333333333333"));
  Json expected{{key, {{"a.txt", "3333333333333333"}, {"b.txt", "2222222222222222"}}}};
  // Comparing the raw text also pins the compact layout, not just the content.
  EXPECT_EQ(testing::read_file(marks / "review-marks.json"), expected.dump());
  EXPECT_NE(testing::log_text().find("a.txt in " + key + " marked as viewed"), std::string::npos);

  // An empty hash clears like no hash; the last mark takes the repository with it.
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "a.txt", ""));
  EXPECT_EQ(read_viewed_marks(marks.path()), (ViewedMarks{{key, {{"b.txt", "2222222222222222"}}}}));
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "b.txt", std::nullopt));
  // The file stays behind with an empty object; it is not deleted.
  EXPECT_EQ(testing::read_file(marks / "review-marks.json"), "{}");
  EXPECT_NE(testing::log_text().find("b.txt in " + key + " marked as not viewed"), std::string::npos);
}

TEST(ViewedMarks, KeepsRepositoriesApartInByteOrder) {
  bm::testing::TempDir marks;
  bm::testing::TempDir parent;
  // The two names differ in case alone, so this needs a file system that tells case apart.
  fs::create_directories(parent / "Ab");
  fs::create_directories(parent / "ab");
  testing::git_ok(parent / "ab", {"init", "-q"});
  testing::git_ok(parent / "Ab", {"init", "-q"});
  // The lower-case folder is marked first, yet "Ab" must come first in the file, since "A" is byte
  // 0x41 and "a" is 0x61.
  ASSERT_TRUE(set_viewed_mark(marks.path(), parent / "ab", "same.txt", "lower"));
  ASSERT_TRUE(set_viewed_mark(marks.path(), parent / "Ab", "same.txt", "upper"));
  std::string upper = plain_path_string(fs::canonical(parent / "Ab"));
  std::string lower = plain_path_string(fs::canonical(parent / "ab"));
  EXPECT_EQ(testing::read_file(marks / "review-marks.json"),
            "{\"" + upper + "\":{\"same.txt\":\"upper\"},\"" + lower + "\":{\"same.txt\":\"lower\"}}");
}

TEST(ViewedMarks, RefusesAFolderOutsideAnyRepository) {
  bm::testing::TempDir marks;
  bm::testing::TempDir outside;
  auto result = set_viewed_mark(marks.path(), outside.path(), "a.txt", "h");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "not a repository");
  // The refusal comes before anything is written, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(marks / "review-marks.json"));
}

TEST(ViewedMarks, MarksOfADeletedWorktreeGoAtTheNextWrite) {
  bm::testing::TempDir marks;
  Repo repo;
  fs::path linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  // Taken while the folder still exists, because fs::canonical fails on a missing path.
  std::string linked_key = plain_path_string(fs::canonical(linked));
  ASSERT_TRUE(set_viewed_mark(marks.path(), linked, "a.txt", "h1"));
  fs::remove_all(linked);
  // Reading does not drop the mark of the missing folder; that waits for a successful write.
  EXPECT_EQ(read_viewed_marks(marks.path()).count(linked_key), 1u);
  auto refused = set_viewed_mark(marks.path(), linked, "a.txt", "h2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a repository");
  // A write for a different repository is enough to clear out the mark whose folder is gone.
  ASSERT_TRUE(set_viewed_mark(marks.path(), repo.path(), "a.txt", "h3"));
  EXPECT_EQ(read_viewed_marks(marks.path()), (ViewedMarks{{key_of(repo), {{"a.txt", "h3"}}}}));
}

TEST(ViewedMarks, ReadsAnythingButObjectsOfStringsAsEmpty) {
  bm::testing::TempDir marks;
  // In turn: no text, a list at the top, a number as hash, a string in place of the file map, text
  // after the end, a missing closing brace, and a byte that is not valid UTF-8. All of them give
  // an empty result, with no error.
  const char* bad[] = {
      "",
      "[]",
      "{\"/r\":{\"a\":1}}",
      "{\"/r\":\"a\"}",
      "{\"/r\":{\"a\":\"h\"}} x",
      "{\"/r\":{\"a\":\"h\"}",
      "{\"/r\":{\"a\":\"\xff\"}}",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    testing::write_file(marks / "review-marks.json", text);
    EXPECT_EQ(read_viewed_marks(marks.path()), ViewedMarks{});
  }
  // Whitespace around and inside valid JSON does no harm.
  testing::write_file(marks / "review-marks.json", " \n{\"/r\" : {\"a\" : \"h\"}}\n");
  EXPECT_EQ(read_viewed_marks(marks.path()), (ViewedMarks{{"/r", {{"a", "h"}}}}));
}

TEST(ViewedMarks, AFailedWriteIsOnlyLogged) {
  bm::testing::TempDir marks;
  Repo repo;
  // A folder in the file's place makes the write fail.
  fs::path blocked = marks / "blocked";
  fs::create_directories(blocked / "review-marks.json");
  // The file inside keeps the folder from being removed as an empty one, and its content shows
  // afterwards that nothing was touched.
  testing::write_file(blocked / "review-marks.json" / "keep", "x");
  // The call succeeds although nothing was stored, so a caller cannot learn of the lost mark from
  // the result.
  EXPECT_TRUE(set_viewed_mark(blocked, repo.path(), "a.txt", "new"));
  EXPECT_NE(testing::log_text().find("could not keep the viewed marks in " + (blocked / "review-marks.json").string()),
            std::string::npos);
  EXPECT_EQ(testing::read_file(blocked / "review-marks.json" / "keep"), "x");
}

}  // namespace
}  // namespace bm::git
