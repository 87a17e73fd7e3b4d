/*
 * Runs the changes_list, changes_viewed, changes_discard and changes_commit commands against a
 * real git repository. The fixture commits a starting state, a test edits the working tree or the
 * index directly, and the commands are then called with JSON arguments. Answers come back through
 * ok and refusal texts through refused, and are compared with what git and the folder show. Events
 * pile up in hub_changes during a test, so its size tells how many calls announced a change.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "desk_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "git/output.h"
#include "system/json.h"

namespace bm::app::commands {
namespace {

using git::testing::git_ok;

class DeskChangesTest : public DeskRepoTest {
 protected:
  // The files are committed so that later edits count as differences from HEAD. Their line counts
  // (3, 2 and 3) are what the expected added and removed numbers are worked out from.
  void SetUp() override {
    DeskRepoTest::SetUp();
    repo.write("src/app.txt", "one\ntwo\nthree\n");
    repo.write("gone.txt", "a\nb\n");
    repo.write("old_name.txt", "x\ny\nz\n");
    // The length 7 is given because the bytes hold a NUL: without it the string would end after
    // PNG, and git would lose the NUL by which it tells binary from text.
    repo.write("logo.bin", std::string("\x89PNG\0\x01\x02", 7));
    repo.commit_all("the start");
  }
  // The listed entry of a path, or null.
  static Json entry(const Json& list, std::string_view path) {
    for (const auto& item : list.at("list"))
      if (item.at("path") == path) return item;
    // Calling at() on this null value throws, so a test that expects a row checks is_object()
    // first where it wants a readable failure.
    return Json();
  }

  // As a member it is set during construction, before SetUp, and stays for the whole test. The
  // trash folder that the discard test reads lies below this path.
  testing::ScopedEnv xdg{"XDG_DATA_HOME", (bm::testing::test_home() / "xdg-data").c_str()};
};

TEST_F(DeskChangesTest, ListCountsLinesOfEveryKindOfChange) {
  repo.write("src/app.txt", "one\nTWO\nthree\nfour\n");        // modified: +2 -1
  fs::remove(repo / "gone.txt");                               // deleted in the working tree: +0 -2
  repo.git({"mv", "old_name.txt", "new_name.txt"});            // renamed: shown as a deletion and an addition
  repo.write("notes.md", "first\nsecond\nno end");             // untracked: three lines
  repo.write("logo.bin", std::string("\x89PNG\0\x03\x04", 7));  // binary: no counts
  repo.write("added.txt", "alpha\n");
  repo.git({"add", "added.txt"});

  Json list = ok("changes_list", where());
  ASSERT_TRUE(list.is_object()) << list.dump();
  EXPECT_EQ(list.at("root"), git::first_line(repo.git({"rev-parse", "--show-toplevel"})));
  // Six edits give seven rows, because the git mv counts once under the old name and once under
  // the new one.
  EXPECT_EQ(list.at("total"), 7);
  EXPECT_TRUE(list.at("paused").is_null());

  struct Case {
    const char* path;
    const char* state;
    // Json rather than int, so that a row can expect null for a binary file and a number for a
    // text file.
    Json added, removed;
  };
  // A staged new file has state A and an untracked one U. notes.md counts 3 although its last line
  // has no newline; src/app.txt is +2 -1 because TWO replaces two and four is appended.
  const Case cases[] = {
      {"added.txt", "A", 1, 0},     {"gone.txt", "D", 0, 2},        {"logo.bin", "M", nullptr, nullptr},
      {"new_name.txt", "A", 3, 0},  {"notes.md", "U", 3, 0},        {"old_name.txt", "D", 0, 3},
      {"src/app.txt", "M", 2, 1},
  };
  // The order is checked on its own, since the loop below looks rows up by path and would pass
  // with the rows in any order.
  std::vector<std::string> order;
  for (const auto& item : list.at("list")) order.push_back(item.at("path"));
  EXPECT_EQ(order, (std::vector<std::string>{"added.txt", "gone.txt", "logo.bin", "new_name.txt", "notes.md",
                                             "old_name.txt", "src/app.txt"}));
  for (const auto& c : cases) {
    Json item = entry(list, c.path);
    ASSERT_TRUE(item.is_object()) << c.path;
    EXPECT_EQ(item.at("state"), c.state) << c.path;
    EXPECT_EQ(item.at("added"), c.added) << c.path;
    EXPECT_EQ(item.at("removed"), c.removed) << c.path;
    EXPECT_EQ(item.at("hash").get<std::string>().size(), 16u) << c.path;
    EXPECT_FALSE(item.at("viewed")) << c.path;
  }
  EXPECT_TRUE(hub_changes().empty()) << "reading changes nothing the window shows";
}

TEST_F(DeskChangesTest, AFolderOutsideGitListsNullAndRefusesTheOtherCommands) {
  bm::testing::TempDir plain("bm-plain");
  // The plain folder gets a hub so that its key resolves to a project; the refusals below are then
  // about git and not about an unknown project.
  fs::path plain_hub = hub::hub_folder_name(plain.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(plain_hub, plain.path()));
  Json args = {{"project", plain_hub.filename().string()}};
  EXPECT_TRUE(ok("changes_list", args).is_null());
  Json viewed = args;
  viewed["path"] = "a.txt";
  // Sixteen hex digits, the length that changes_list hands out, so the refusal cannot be blamed on
  // the form of the hash.
  viewed["hash"] = "0123456789abcdef";
  EXPECT_EQ(refused("changes_viewed", viewed), "not a repository");
  EXPECT_EQ(refused("changes_discard", {{"project", args["project"]}, {"path", "a.txt"}}), "not a repository");
  EXPECT_EQ(refused("changes_commit", {{"project", args["project"]}, {"message", "x"}}), "not a repository");
  // An unknown project is an error even for the list, unlike a known folder without git, which
  // answers null.
  EXPECT_EQ(refused("changes_list", {{"project", "no-such-project"}}), "This project's folder could not be found.");
}

TEST_F(DeskChangesTest, AViewedFileEditedAgainLosesItsMarkUntilMarkedAnew) {
  repo.write("src/app.txt", "one\n");
  Json first = entry(ok("changes_list", where()), "src/app.txt");
  // The mark is set with the hash from the list, which ties it to that content and not just to the
  // path.
  EXPECT_TRUE(ok("changes_viewed", where({{"path", "src/app.txt"}, {"hash", first.at("hash")}})).is_null());
  Json viewed = entry(ok("changes_list", where()), "src/app.txt");
  EXPECT_TRUE(viewed.at("viewed"));
  EXPECT_FALSE(viewed.at("again"));

  // New content gives a new hash, so the mark no longer fits: viewed falls back to false and again
  // tells that the file had been marked before.
  repo.write("src/app.txt", "one\nand more\n");
  Json again = entry(ok("changes_list", where()), "src/app.txt");
  EXPECT_FALSE(again.at("viewed"));
  EXPECT_TRUE(again.at("again"));
  EXPECT_NE(again.at("hash"), first.at("hash"));
  // Read after the listing above, at which point the stored marks no longer name the edited file.
  std::string marks = bm::testing::read_text(system::data_dir() / "review-marks.json");
  EXPECT_EQ(marks.find("src/app.txt"), std::string::npos) << marks;

  ok("changes_viewed", where({{"path", "src/app.txt"}, {"hash", again.at("hash")}}));
  Json anew = entry(ok("changes_list", where()), "src/app.txt");
  EXPECT_TRUE(anew.at("viewed"));
  EXPECT_FALSE(anew.at("again"));

  // An empty hash takes the mark away.
  ok("changes_viewed", where({{"path", "src/app.txt"}, {"hash", ""}}));
  EXPECT_FALSE(entry(ok("changes_list", where()), "src/app.txt").at("viewed"));
}

TEST_F(DeskChangesTest, DiscardTakesBackOneFileAndLeavesTheOthers) {
  repo.write("src/app.txt", "changed\n");
  fs::remove(repo / "gone.txt");
  repo.write("scratch.txt", "temporary\n");
  repo.write("staged_new.txt", "new\n");
  repo.git({"add", "staged_new.txt"});

  // The three refusals come before the first successful discard, so the empty event list below
  // proves that a refused call announces nothing.
  EXPECT_EQ(refused("changes_discard", where({{"path", "README.md"}})), "missing");
  EXPECT_EQ(refused("changes_discard", where({{"path", "../elsewhere.txt"}})), "outside");
  EXPECT_EQ(refused("changes_discard", where({{"path", ".git/config"}})), "outside");
  EXPECT_TRUE(hub_changes().empty());

  // A deleted tracked file comes back from HEAD.
  ok("changes_discard", where({{"path", "gone.txt"}}));
  EXPECT_EQ(git::testing::read_file(repo / "gone.txt"), "a\nb\n");
  // An untracked file goes to the trash and the index stays as it was.
  ok("changes_discard", where({{"path", "scratch.txt"}}));
  EXPECT_FALSE(fs::exists(repo / "scratch.txt"));
  EXPECT_EQ(git::testing::read_file(bm::testing::test_home() / "xdg-data" / "Trash" / "files" / "scratch.txt"),
            "temporary\n");
  // An added file leaves the index and the folder.
  ok("changes_discard", where({{"path", "staged_new.txt"}}));
  EXPECT_FALSE(fs::exists(repo / "staged_new.txt"));

  Json list = ok("changes_list", where());
  // Three of the four changes are taken back by now. The edit of src/app.txt must still be there,
  // and the index must be empty again.
  ASSERT_EQ(list.at("total"), 1) << list.dump();
  EXPECT_EQ(list.at("list")[0].at("path"), "src/app.txt");
  EXPECT_EQ(git::testing::read_file(repo / "src/app.txt"), "changed\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");

  ok("changes_discard", where({{"path", "src/app.txt"}}));
  EXPECT_EQ(git::testing::read_file(repo / "src/app.txt"), "one\ntwo\nthree\n");
  auto events = hub_changes();
  // One event for each of the four successful discards; the three refused calls added none.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back().at("project"), key);
  EXPECT_EQ(events.back().at("areas"), Json::array({"worktrees"}));
}

TEST_F(DeskChangesTest, CommitStagesEverythingUnderTheTicketKeyOfTheBranch) {
  // The branch is named exactly like a ticket key, built from the project's own prefix, which is
  // how the commit finds the key to put in brackets.
  const std::string ticket = hub::ticket_prefix(hub) + "-12";
  repo.git({"checkout", "-q", "-b", ticket});
  repo.write("src/app.txt", "one\ntwo\n");
  repo.write("fresh.txt", "hello\n");

  // A message of blanks and newlines counts as empty and is refused before anything is committed.
  EXPECT_EQ(refused("changes_commit", where({{"message", "   \n "}})), "empty");
  std::string committed = ok("changes_commit", where({{"message", "fix: trim the list"}}));
  EXPECT_NE(committed.find("[" + ticket + "]"), std::string::npos) << committed;
  std::string subject = git::first_line(repo.git({"log", "-1", "--format=%s"}));
  EXPECT_NE(subject.find("[" + ticket + "]"), std::string::npos) << subject;
  EXPECT_NE(subject.find("trim the list"), std::string::npos) << subject;
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  // The test never ran git add on fresh.txt, so its presence here shows that the command stages
  // untracked files too.
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "fresh.txt\nsrc/app.txt\n");
  EXPECT_EQ(hub_changes().size(), 1u);

  // A clean folder: git's own report.
  std::string clean = refused("changes_commit", where({{"message", "again"}}));
  EXPECT_NE(clean.find("nothing to commit"), std::string::npos) << clean;
}

TEST_F(DeskChangesTest, CommitWithoutATicketKeepsTheMessageAndAHookCanRefuse) {
  repo.write("src/app.txt", "other\n");
  std::string committed = ok("changes_commit", where({{"message", "Plain words"}}));
  EXPECT_EQ(git::first_line(committed), "Plain words");

  repo.write("src/app.txt", "third\n");
  // The hook's error output becomes the refusal text, without the newline that echo adds.
  git::testing::write_file(repo / ".git/hooks/pre-commit", "#!/bin/sh\necho 'tests must pass first' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then go through.
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  EXPECT_EQ(refused("changes_commit", where({{"message", "blocked"}})), "tests must pass first");
  // The refused commit leaves the edit in place, still listed as modified.
  EXPECT_EQ(entry(ok("changes_list", where()), "src/app.txt").at("state"), "M");
}

TEST_F(DeskChangesTest, AWorktreeOfTheProjectIsItsOwnFolderAndAStrangerFallsBack) {
  bm::testing::TempDir place("bm-linked");
  fs::path linked = place.path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // Each file exists in one of the two folders only, so the listed path tells which folder was
  // read.
  git::testing::write_file(linked / "only_here.txt", "x\n");
  repo.write("only_main.txt", "y\n");

  Json in_worktree = ok("changes_list", where({{"worktree", linked.string()}}));
  ASSERT_EQ(in_worktree.at("total"), 1) << in_worktree.dump();
  EXPECT_EQ(in_worktree.at("list")[0].at("path"), "only_here.txt");

  bm::testing::TempDir stranger("bm-stranger");
  // A folder that is no worktree of the project is not refused: the list comes from the project's
  // own folder, the same answer as for a null worktree.
  Json fallen_back = ok("changes_list", where({{"worktree", stranger.path().string()}}));
  ASSERT_EQ(fallen_back.at("total"), 1);
  EXPECT_EQ(fallen_back.at("list")[0].at("path"), "only_main.txt");
  Json null_worktree = ok("changes_list", where({{"worktree", nullptr}}));
  EXPECT_EQ(null_worktree, fallen_back);
}

}  // namespace
}  // namespace bm::app::commands
