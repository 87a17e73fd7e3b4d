/*
 * Checks the commands that list a project's worktrees, their states, files and changes, and that
 * show the diff of one file. The tests build real git states such as linked worktrees, submodules,
 * conflicts and untracked files, then compare the JSON answers. Worktree states arrive in two
 * stages: tracked changes are counted in the answer itself, while untracked files are counted by
 * background workers, so those tests must wait for the workers before reading the final number.
 * Commands that take a worktree fall back to the project's own folder when the given path is not
 * one of its worktrees.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/desk_fixture.h"
#include "project/untracked_count.h"
#include "system/text.h"

namespace bm::app::commands {
namespace {

using git::testing::git_ok;
using namespace std::chrono_literals;

TEST_F(DeskCommandsTest, WorktreesListTheMainCheckoutFirstAndEachLinkedOne) {
  fs::path feature = add_worktree("feature");
  Json list = ok("worktrees", {{"project", key}});
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The answer holds resolved paths, which differ from the temporary path wherever that runs
  // through a symlink.
  EXPECT_EQ(list[0]["path"], fs::canonical(repo.path()).string());
  EXPECT_EQ(list[0]["branch"], "main");
  EXPECT_EQ(list[0]["main"], true);
  EXPECT_EQ(list[1]["path"], fs::canonical(feature).string());
  EXPECT_EQ(list[1]["branch"], "feature");
  EXPECT_EQ(list[1]["main"], false);
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "branch", "main"}));
}

TEST_F(DeskCommandsTest, AnUnknownProjectGivesEmptyListsOrTheLookupSentence) {
  Json unknown = {{"project", "no-such-project"}};
  // The two listing commands treat an unknown project as having nothing to show, while the
  // commands that read a folder refuse.
  EXPECT_EQ(ok("worktrees", unknown), Json::array());
  EXPECT_EQ(ok("worktree_states", unknown), Json::array());
  for (const char* name : {"worktree_files", "worktree_changes"})
    EXPECT_EQ(refused(name, unknown), "This project's folder could not be found.") << name;
  EXPECT_EQ(refused("worktree_diff", {{"project", "no-such-project"}, {"path", "a"}}),
            "This project's folder could not be found.");
}

TEST_F(DeskCommandsTest, WorktreeStatesCountAheadBehindAndChangedAndForceSeesNewWork) {
  fs::path feature = add_worktree("feature");
  // The branches part before this commit, so main gains one commit and the feature branch two:
  // behind is 1 and ahead is 2. The loose file below is the single change.
  repo.write("main-only.txt", "on main\n");
  repo.commit_all("main moves on");
  git::testing::write_file(feature / "one.txt", "1\n");
  git_ok(feature, {"add", "-A"});
  git_ok(feature, {"commit", "-q", "-m", "one"});
  git::testing::write_file(feature / "two.txt", "2\n");
  git_ok(feature, {"add", "-A"});
  git_ok(feature, {"commit", "-q", "-m", "two"});
  git::testing::write_file(feature / "loose.txt", "untracked\n");

  // Compares canonical paths, so the spelling of the folder does not matter. A worktree that is
  // not listed gives a null value, which the is_object check catches.
  auto find = [&](const Json& states, const fs::path& folder) {
    for (const auto& state : states)
      if (fs::path(state["path"].get<std::string>()) == fs::canonical(folder)) return state;
    return Json();
  };
  // The untracked file is counted after the answer, by the untracked workers.
  ASSERT_EQ(ok("worktree_states", {{"project", key}, {"force", true}}).size(), 2u);
  // Without this wait the next read could come before the workers have counted loose.txt, and the
  // test would depend on timing.
  ASSERT_TRUE(project::wait_for_untracked_counts(20s));
  Json states = ok("worktree_states", {{"project", key}});
  ASSERT_EQ(states.size(), 2u) << states.dump();
  Json linked_state = find(states, feature);
  ASSERT_TRUE(linked_state.is_object()) << states.dump();
  std::vector<std::string> keys;
  for (auto it = linked_state.begin(); it != linked_state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "base", "target", "changed", "ahead", "behind"}));
  EXPECT_EQ(linked_state["changed"], 1) << linked_state.dump();
  // Without a mission's base the worktree is compared with the repository's main branch.
  EXPECT_EQ(linked_state["ahead"], 2) << linked_state.dump();
  EXPECT_EQ(linked_state["behind"], 1) << linked_state.dump();

  // A new change is seen at once when the window asks with force for that worktree.
  git::testing::write_file(feature / "another.txt", "more\n");
  // Staging moves the file from the untracked count to the tracked one, so the forced answer can
  // include it without waiting for the workers.
  git_ok(feature, {"add", "another.txt"});
  Json forced = ok("worktree_states", {{"project", key}, {"force", true}, {"worktree", feature.string()}});
  // The staged file at once, beside the untracked count kept from before.
  EXPECT_EQ(find(forced, feature)["changed"], 2) << forced.dump();
  ASSERT_TRUE(project::wait_for_untracked_counts(20s));
  EXPECT_EQ(find(ok("worktree_states", {{"project", key}}), feature)["changed"], 2);
  // A forced read after the untracked file went shows the kept count until it is counted.
  fs::remove(feature / "loose.txt");
  EXPECT_EQ(find(ok("worktree_states", {{"project", key}, {"force", true}, {"worktree", feature.string()}}),
                 feature)["changed"],
            2);
  // Once the recount is in, loose.txt drops out and only the staged another.txt is left, so 2
  // becomes 1.
  ASSERT_TRUE(project::wait_for_untracked_counts(20s));
  EXPECT_EQ(find(ok("worktree_states", {{"project", key}}), feature)["changed"], 1);
}

TEST_F(DeskCommandsTest, WorktreeFilesListFoldersNestedRepositoriesAndReadTheNamedWorktree) {
  repo.write("src/app/main.cpp", "int main() {}\n");
  repo.write(".gitignore", "ignored.log\n");
  repo.write("ignored.log", "noise\n");
  repo.commit_all("sources");
  // Git does not record empty folders, so "empty/" can only come from looking at the disk.
  fs::create_directories(repo.path() / "empty");
  git::testing::Repo nested_source{"nested"};
  // Git by default refuses the file transport when cloning submodules, so a local path needs this
  // setting for the one command.
  git_ok(repo.path(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", nested_source.path().string(),
                       "vendor"});
  // A repository of its own that the project does not record is only a folder here.
  git_ok(repo.path(), {"clone", "-q", nested_source.path().string(), "stray"});
  Json files = ok("worktree_files", {{"project", key}});
  std::vector<std::string> got = files.get<std::vector<std::string>>();
  // A single trailing slash marks a folder and a double one a recorded nested repository. The
  // files of "vendor//" are listed as well, while "stray/" appears without its contents.
  for (const char* expected : {".gitignore", "README", "empty/", "src/", "src/app/", "src/app/main.cpp", "vendor//",
                               "vendor/README", "stray/"})
    EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end()) << expected << " in " << files.dump();
  for (const char* absent : {"ignored.log", "vendor/", "stray//", "stray/README"})
    EXPECT_EQ(std::find(got.begin(), got.end(), absent), got.end()) << absent << " in " << files.dump();
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

  fs::path feature = add_worktree("feature");
  git::testing::write_file(feature / "only-here.txt", "x\n");
  // The trailing slash checks that the worktree is still recognised when its path is spelled that
  // way.
  Json in_feature = ok("worktree_files", {{"project", key}, {"worktree", feature.string() + "/"}});
  EXPECT_NE(in_feature.dump().find("only-here.txt"), std::string::npos) << in_feature.dump();
  // A folder that is none of the project's worktrees reads the project's own folder.
  bm::testing::TempDir stranger{"stranger"};
  git::testing::write_file(stranger.path() / "strange.txt", "x\n");
  Json fallback = ok("worktree_files", {{"project", key}, {"worktree", stranger.path().string()}});
  EXPECT_EQ(fallback.dump().find("strange.txt"), std::string::npos);
  EXPECT_NE(fallback.dump().find("src/app/main.cpp"), std::string::npos);
}

TEST_F(DeskCommandsTest, WorktreeFilesOfAFolderOutsideGitComeFromAWalk) {
  bm::testing::TempDir plain{"plain-project"};
  git::testing::write_file(plain.path() / "notes/todo.txt", "x");
  git::testing::write_file(plain.path() / "top.md", "x");
  fs::create_directories(plain.path() / "empty");
  // The folder is registered by hand with a hub in the data folder, and the name of that hub
  // serves as the project key.
  fs::path plain_hub = hub::hub_folder_name(plain.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(plain_hub, plain.path()));
  EXPECT_EQ(ok("worktree_files", {{"project", plain_hub.filename().string()}}),
            Json::array({"empty/", "notes/", "notes/todo.txt", "top.md"}));
  // Outside git there is nothing to compare with, so the changes are an empty list and not an
  // error.
  EXPECT_EQ(ok("worktree_changes", {{"project", plain_hub.filename().string()}}), Json::array());
  std::error_code ec;
  // This hub was made by the test itself in the data folder, so the test removes it.
  fs::remove_all(plain_hub, ec);
}

TEST_F(DeskCommandsTest, WorktreeChangesGiveOneLetterPerFileWithoutRenames) {
  repo.write("old.txt", "old\n");
  repo.write("edited.txt", "v1\n");
  repo.write("conflict.txt", "base\n");
  repo.commit_all("start");
  // Both branches rewrite the same line of conflict.txt from a common start, so the merge further
  // down cannot finish and leaves the file unmerged.
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("conflict.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("conflict.txt", "ours\n");
  repo.commit_all("ours");
  git::testing::git_try(repo.path(), {"merge", "-q", "other"});  // stops on the conflict
  // Git could show this move as one rename. The command reports it as a deletion of the old path
  // and an addition of the new one.
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("edited.txt", "v2\n");
  repo.write("added.txt", "staged\n");
  repo.git({"add", "added.txt"});
  repo.write("loose.txt", "untracked\n");

  Json changes = ok("worktree_changes", {{"project", key}});
  std::map<std::string, std::string> by_path;
  for (const auto& change : changes) by_path[change["path"]] = change["status"];
  EXPECT_EQ(by_path["conflict.txt"], "U");
  EXPECT_EQ(by_path["old.txt"], "D");
  EXPECT_EQ(by_path["new.txt"], "A");
  EXPECT_EQ(by_path["edited.txt"], "M");
  EXPECT_EQ(by_path["added.txt"], "A");
  EXPECT_EQ(by_path["loose.txt"], "?");
  // Exactly six paths means that nothing besides the files prepared above was reported.
  EXPECT_EQ(by_path.size(), 6u) << changes.dump();
}

TEST_F(DeskCommandsTest, WorktreeChangesStopAtFiveHundred) {
  // The 600 untracked files exceed the cap by 100, so an answer of 500 shows that the list was
  // cut.
  for (int i = 0; i < 600; ++i) repo.write(fmt::format("many/f{:03}.txt", i), "x");
  EXPECT_EQ(ok("worktree_changes", {{"project", key}}).size(), 500u);
}

TEST_F(DeskCommandsTest, WorktreeDiffShowsChangesAndUntrackedFilesAsAdded) {
  repo.write("tracked.txt", "one\ntwo\n");
  repo.commit_all("tracked");
  // Returns the raw result rather than unwrapping it, since the test reads both values and errors
  // from it.
  auto diff = [&](std::string_view path) { return call("worktree_diff", {{"project", key}, {"path", path}}); };

  repo.write("tracked.txt", "one\nTWO\n");
  auto changed = diff("tracked.txt");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get<std::string>().find("-two\n+TWO\n"), std::string::npos) << changed->dump();

  repo.write("fresh.txt", "a\nb\nc\n");
  // An untracked file has no old side, so the hunk starts at -0,0 and its three lines are all
  // additions: +1,3.
  EXPECT_EQ(diff("fresh.txt").value(), "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n");
  // A tracked file without changes is shown whole, as added.
  EXPECT_EQ(diff("README").value().get<std::string>().substr(0, 15), "@@ -0,0 +1,1 @@");
  // The explicit length of 6 keeps the two zero bytes, which a plain C string would drop at the
  // first one.
  repo.write("picture.png", std::string("\x89PNG\0\0", 6));
  EXPECT_EQ(diff("picture.png").value(), "Binary file\n");
  // A file that does not exist gives an empty diff, while absolute, blank and escaping paths are
  // errors.
  EXPECT_EQ(diff("no-such-file.txt").value(), "");
  EXPECT_EQ(diff("/etc/passwd").error(), "Invalid file path.");
  EXPECT_EQ(diff("   ").error(), "Invalid file path.");
  EXPECT_EQ(diff("../outside.txt").error(), "outside");

  // Each line is 29 bytes because "é" takes two in UTF-8, so the loop stops after 2414 lines with
  // 70,006 bytes, past the 65,536-byte cut.
  std::string big;
  while (big.size() < 70'000) big += "é line of text that goes on\n";
  // An empty version is committed first, so the big text shows up as a change to a tracked file.
  repo.write("big.txt", "");
  repo.commit_all("big");
  repo.write("big.txt", big);
  std::string cut = diff("big.txt").value().get<std::string>();
  const std::string note = "\n... (truncated)\n";
  ASSERT_TRUE(cut.ends_with(note));
  std::string body = cut.substr(0, cut.size() - note.size());
  EXPECT_LE(body.size(), 65'536u);
  // The cut may fall in the middle of the two-byte "é". It then steps back one byte, so the body
  // is 65,535 or 65,536 bytes long and remains valid UTF-8.
  EXPECT_GE(body.size(), 65'535u);
  EXPECT_TRUE(system::is_valid_utf8(body));
}

}  // namespace
}  // namespace bm::app::commands
