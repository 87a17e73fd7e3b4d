// Whether a project's to do column needs a tidy, on real git repositories and real hub
// folders holding issue files.
#include "hub/board_tidy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "git/git_fixture.h"
#include "hub/record_caches.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using git::testing::read_file;
using git::testing::Repo;
using git::testing::write_file;

// A repository and a hub folder that belong together. The hub folder isn't created here: put or
// mark makes it. Tests may point project elsewhere while the hub stays the same.
struct Board {
  Repo repo{"shop"};
  bm::testing::TempDir data{"board-tidy"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  fs::path project = repo.path();

  // Writing the same id again replaces its file, which is how tests edit a ticket or move it to
  // another column.
  void put(int id, std::string_view status, double updated) {
    write_file(hub / "issues" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"T{}","body":"","status":"{}","assignee":"","created":1,)"
                           R"("updated":{},"comments":[]}})",
                           id, id, status, updated));
    // One process reads its hub once; the test reads it again after every edit.
    reset_hub_caches_for_testing();
  }
  // Writes the same text each time, so only the first call on a board changes code.txt.
  void commit() {
    repo.write("code.txt", "more\n");
    repo.commit_all("more");
  }
  // The flag is true when a tidy is due, which the log reports as exit 1.
  std::pair<bool, std::string> check() {
    std::ostringstream out;
    bool due = board_tidy_check(project, hub, out);
    return {due, out.str()};
  }
  // The flag is true on failure, the reverse of what one might expect. Both streams are joined, so
  // a test sees the message whichever one it went to.
  std::pair<bool, std::string> mark() {
    std::ostringstream out, err;
    bool failed = board_tidy_mark(project, hub, out, err);
    return {failed, out.str() + err.str()};
  }
};

TEST(BoardTidy, TheCheckTellsWhatChangedSinceTheLastMark) {
  const std::string due_changed = fmt::format("due: 2 to do tickets, {}\n", kToDoChanged);
  struct Case {
    const char* name;
    std::function<void(Board&)> before;  // runs before the mark
    bool mark;
    // Runs between the mark and the check; nullptr where nothing changes.
    std::function<void(Board&)> after;
    bool due;
    std::string out;
  } cases[] = {
      {"empty to do, no mark", [](Board& b) { b.put(1, "doing", 1); }, false, nullptr, false,
       "fresh: no ticket in to do\n"},
      {"empty to do after the code moved", [](Board& b) { b.put(1, "done", 1); }, true, [](Board& b) { b.commit(); },
       false, "fresh: no ticket in to do\n"},
      {"to do, no mark", [](Board& b) { b.put(1, "todo", 1); }, false, nullptr, true,
       fmt::format("due: 1 to do tickets, {}\n", kNoTidyYet)},
      {"fresh after a mark",
       [](Board& b) {
         // Three tickets but a count of 2, because the one in "doing" is left out.
         b.put(1, "todo", 1);
         b.put(2, "todo", 2);
         b.put(3, "doing", 3);
       },
       true, nullptr, false, "fresh: 2 to do tickets, neither they nor the code changed since the last tidy\n"},
      {"a done ticket changing is no change",
       [](Board& b) {
         b.put(1, "todo", 1);
         b.put(3, "doing", 3);
       },
       true, [](Board& b) { b.put(3, "done", 9); }, false,
       "fresh: 1 to do tickets, neither they nor the code changed since the last tidy\n"},
      {"a new to do ticket", [](Board& b) { b.put(1, "todo", 1); }, true, [](Board& b) { b.put(2, "todo", 5); }, true,
       due_changed},
      {"a ticket left to do",
       [](Board& b) {
         // Ticket 3 keeps its time of 1 and only leaves the column, so the change shows through
         // the missing number and not through a newer stamp.
         b.put(1, "todo", 1);
         b.put(2, "todo", 1);
         b.put(3, "todo", 1);
       },
       true, [](Board& b) { b.put(3, "doing", 1); }, true, due_changed},
      {"an edited to do ticket",
       [](Board& b) {
         b.put(1, "todo", 1);
         b.put(2, "todo", 1.25);
       },
       true, [](Board& b) { b.put(2, "todo", 1.5); }, true, due_changed},
      {"the code moved", [](Board& b) { b.put(1, "todo", 1); }, true, [](Board& b) { b.commit(); }, true,
       fmt::format("due: 1 to do tickets, {}\n", kCodeMoved)},
      {"the code moved and the to do column changed", [](Board& b) { b.put(1, "todo", 1); }, true,
       [](Board& b) {
         // Both parts of the fingerprint differ here, and the moved code is the reason given.
         b.commit();
         b.put(2, "todo", 1);
       },
       true, fmt::format("due: 2 to do tickets, {}\n", kCodeMoved)},
      {"fingerprint a number",
       [](Board& b) {
         // A fingerprint of the wrong type counts as no mark at all, so the tidy is due rather
         // than the check failing.
         b.put(1, "todo", 1);
         write_file(b.hub / "board-tidy.json", R"({"fingerprint":12})");
       },
       false, nullptr, true, fmt::format("due: 1 to do tickets, {}\n", kNoTidyYet)},
      {"an array",
       [](Board& b) {
         // Valid JSON that contains the right word, but not as a key of an object, so it is no
         // mark either.
         b.put(1, "todo", 1);
         write_file(b.hub / "board-tidy.json", R"(["fingerprint","head x"])");
       },
       false, nullptr, true, fmt::format("due: 1 to do tickets, {}\n", kNoTidyYet)},
      {"not JSON",
       [](Board& b) {
         // A file cut off in the middle must not stop the check; it too reads as never tidied.
         b.put(1, "todo", 1);
         write_file(b.hub / "board-tidy.json", R"({"fingerprint":)");
       },
       false, nullptr, true, fmt::format("due: 1 to do tickets, {}\n", kNoTidyYet)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository and hub for each case, so no mark or ticket carries over to the next.
    Board board;
    c.before(board);
    if (c.mark) {
      ASSERT_FALSE(board.mark().first);
    }
    // A case given nullptr holds an empty std::function, and calling that would throw.
    if (c.after) c.after(board);
    auto [due, out] = board.check();
    EXPECT_EQ(due, c.due);
    EXPECT_EQ(out, c.out);
  }
}

TEST(BoardTidy, CheckAndMarkLogUnderTheHubsName) {
  Board board;
  bm::testing::LogSince log;
  // The hub folder doesn't exist yet, and that reads as an empty to do column. The four calls that
  // follow in order produce the four log lines checked below.
  board.check();
  board.put(4, "todo", 1);
  board.check();
  EXPECT_EQ(board.mark(), (std::pair<bool, std::string>{false, "marked: 1 to do tickets\n"}));
  board.check();
  EXPECT_TRUE(log.has("board: tidy check in shop-0a1b2c3d: to do is empty (exit 0)")) << log.text();
  EXPECT_TRUE(log.has(fmt::format("board: tidy check in shop-0a1b2c3d: 1 to do tickets due, {} (exit 1)", kNoTidyYet)));
  EXPECT_TRUE(log.has("board: tidy marked in shop-0a1b2c3d: 1 to do tickets"));
  EXPECT_TRUE(log.has("board: tidy check in shop-0a1b2c3d: 1 to do tickets unchanged since the last tidy (exit 0)"));
}

TEST(BoardTidy, TheFingerprintFollowsTheNumbersAndTheHead) {
  // The head is trimmed, tickets are sorted as numbers (3 before 20, which text order would
  // reverse) and times are rounded to three decimals, so 3.14159 becomes 3.142.
  EXPECT_EQ(tidy_fingerprint(" abc\n", {{20, 0}, {3, 12.5}, {1, 3.14159}}), "head abc;1@3.142;3@12.500;20@0.000");
  // With no tickets there is no ";" either, only the head part with its space.
  EXPECT_EQ(tidy_fingerprint("", {}), "head ");
  // Very large times stay in plain decimal notation, never with an exponent.
  EXPECT_EQ(tidy_fingerprint("", {{7, 1e20}}), "head ;7@100000000000000000000.000");

  Board board;
  const std::string head = board.repo.head();
  EXPECT_EQ(head_commit_id(board.project), head);
  // A GIT_DIR of the caller's (a hook's, say) must not make it read another repository.
  Repo other("other");
  other.write("other.txt", "x\n");
  // The two heads must differ, or the check below couldn't tell which repository was read.
  ASSERT_NE(other.commit_all("other"), head);
  {
    // Set only inside this block, so the later mark and reads run without it.
    bm::testing::ScopedEnv git_dir("GIT_DIR", (other.path() / ".git").c_str());
    EXPECT_EQ(head_commit_id(board.project), head);
  }
  // Written in the order 9, 2 so that the sorted result can't come from the order of writing.
  board.put(9, "todo", 2);
  board.put(2, "todo", 1);
  EXPECT_EQ(to_do_stamps(board.hub), (std::vector<TidyStamp>{{2, 1}, {9, 2}}));
  ASSERT_FALSE(board.mark().first);
  // Pins the file's exact bytes; the next check shows that reading it back gives the fingerprint
  // alone.
  EXPECT_EQ(read_file(board.hub / "board-tidy.json"),
            fmt::format(R"({{"fingerprint":"head {};2@1.000;9@2.000"}})", head));
  EXPECT_EQ(read_tidy_mark(board.hub), fmt::format("head {};2@1.000;9@2.000", head));
}

TEST(BoardTidy, AFolderOutsideGitHasAnEmptyHead) {
  Board board;
  bm::testing::TempDir plain("not-git");
  board.project = plain.path();
  EXPECT_EQ(head_commit_id(plain.path()), "");
  // A missing folder gives the same empty head as a folder without a repository, not an error.
  EXPECT_EQ(head_commit_id(plain.path() / "missing"), "");
  board.put(1, "todo", 1);
  ASSERT_FALSE(board.mark().first);
  EXPECT_EQ(read_tidy_mark(board.hub), "head ;1@1.000");
  // Two empty heads compare as equal, so outside git only the tickets decide whether a tidy is
  // due.
  EXPECT_EQ(board.check().second, "fresh: 1 to do tickets, neither they nor the code changed since the last tidy\n");
  board.put(1, "todo", 2);
  EXPECT_EQ(board.check().second, fmt::format("due: 1 to do tickets, {}\n", kToDoChanged));
  // The same hub seen from the repository: the head segment differs.
  board.project = board.repo.path();
  // Puts the ticket back to its marked time of 1, so the head is the only part that still differs.
  board.put(1, "todo", 1);
  EXPECT_EQ(board.check().second, fmt::format("due: 1 to do tickets, {}\n", kCodeMoved));
}

TEST(BoardTidy, MarkingWritesTheHeadAloneForAnEmptyColumnAndReportsFailures) {
  Board board;
  // No hub folder yet: the mark makes it.
  EXPECT_EQ(board.mark(), (std::pair<bool, std::string>{false, "marked: 0 to do tickets\n"}));
  EXPECT_EQ(read_file(board.hub / "board-tidy.json"), fmt::format(R"({{"fingerprint":"head {}"}})", board.repo.head()));

  // A file where the hub folder should be.
  Board blocked;
  // The hub folder's parent is now a plain file, so the folder can't be created and the system's
  // "Not a directory" reaches both the message and the log.
  write_file(blocked.data.path() / "hub", "a file");
  bm::testing::LogSince log;
  auto [failed, text] = blocked.mark();
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, "could not write board-tidy.json: Not a directory\n");
  EXPECT_TRUE(log.has("board: tidy mark in shop-0a1b2c3d could not be written: Not a directory")) << log.text();

  // A folder in the file's place: the rename fails and the temporary file goes.
  Board taken;
  // The file inside creates board-tidy.json as a folder that isn't empty, which a rename of a file
  // can't replace.
  write_file(taken.hub / "board-tidy.json" / "keep", "x");
  auto [rename_failed, why] = taken.mark();
  EXPECT_TRUE(rename_failed);
  // Only the start is compared, leaving the system's own reason open.
  EXPECT_TRUE(why.starts_with("could not write board-tidy.json: ")) << why;
  EXPECT_EQ(read_file(taken.hub / "board-tidy.json" / "keep"), "x");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(taken.hub)) left.push_back(entry.path().filename().string());
  // The folder is the sole entry left, which proves that the temporary file was removed after the
  // failed rename.
  EXPECT_EQ(left, std::vector<std::string>{"board-tidy.json"});
}

}  // namespace
}  // namespace bm::hub
