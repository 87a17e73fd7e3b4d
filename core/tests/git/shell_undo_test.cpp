/*
 * Checks the undoing of file changes that a shell command made in a protected checkout. A hook
 * before the command records the checkout's state under a file name built from the session, the
 * call and the root; the hook after it compares, moves new and changed files to a held folder,
 * restores the checkout and returns a message as JSON. Both halves must see the same event and
 * root, or the second finds no state and does nothing. The recorded state serves one undo only, so
 * a test that undoes twice has to record twice.
 */
#include "git/shell_undo.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/output.h"
#include "git/tool_targets.h"
#include "git_fixture.h"
#include "system/paths.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using testing::Repo;

// A checkout with two tracked files, and the before/after halves of one tool call.
struct UndoFixture {
  // Each test its own checkout name, so their held folders stay apart.
  Repo repo{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::string root;
  Json event = Json{{"session_id", "s1"}, {"tool_use_id", "call-1"}};
  UndoFixture() {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    // Ignoring MEMORY.md keeps it out of git's status, which is the case that the memory file test
    // needs.
    repo.write(".gitignore", "MEMORY.md\n");
    repo.commit_all("files");
    // The root goes into the state file's name, so both halves use this one resolved spelling.
    root = plain_path_string(fs::canonical(repo.path()));
  }
  // The flag chooses the form of the answer: an "overwriteResult" object when set, otherwise a
  // block decision with a reason.
  std::optional<std::string> after(bool camel = false) { return undo_shell_changes(event, root, camel); }
  // Reads the text from either form of answer. No answer, or one that is not JSON, gives an empty
  // string, so the comparison in the test fails instead of the parsing.
  std::string message(const std::optional<std::string>& answer) {
    auto parsed = parse_json(answer.value_or("{}"));
    if (!parsed) return {};
    if (parsed->contains("overwriteResult")) return (*parsed)["overwriteResult"].get<std::string>();
    return parsed->value("reason", std::string());
  }
  fs::path held_root() const { return system::data_dir() / "main-folder-held" / fs::path(root).filename(); }
};

std::string only_held_folder(const fs::path& parent) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent)) names.push_back(entry.path().filename().string());
  // Gives the name only if there is exactly one, so an unexpected second held folder makes the
  // caller's checks fail.
  return names.size() == 1 ? names[0] : "";
}

TEST(ShellUndo, HoldsNewAndChangedFilesAndRestoresTheCheckout) {
  UndoFixture f;
  // Changed before the state is recorded, so this file already counts as the user's and must be
  // left alone, even when the command changes it again.
  f.repo.write("b.txt", "changed before\n");
  record_before_state(f.event, f.root);
  // What the command does.
  f.repo.write("a.txt", "agent\n");
  f.repo.write("b.txt", "changed again\n");
  f.repo.write("out/deep/new.txt", "new\n");
  // Deleting the ignore file tests that the undo copes with changed ignore rules as well as with a
  // missing tracked file.
  fs::remove(f.repo / ".gitignore");

  auto answer = f.after();
  ASSERT_TRUE(answer);
  std::string message = f.message(answer);
  // Listing a folder that does not exist would throw, so the test stops here first.
  ASSERT_TRUE(fs::exists(f.held_root()));
  fs::path held = f.held_root() / only_held_folder(f.held_root());
  EXPECT_EQ(
      message,
      "Brindlemor put back what this command changed in a checkout reserved for integrating missions (.gitignore, "
      "a.txt, out/deep/new.txt): files changed here get mixed into the user's tree. The files are kept in " +
          plain_path_string(held) +
          ". Write outputs to a temporary folder, or hand the change to a mission with the brindlemor server's "
          "mission_create.");
  EXPECT_TRUE(answer->starts_with("{\"decision\":\"block\",\"reason\":"));
  EXPECT_NE(answer->find(",\"hookSpecificOutput\":{\"hookEventName\":\"PostToolUse\",\"additionalContext\":"),
            std::string::npos);
  EXPECT_EQ(testing::read_file(f.repo / "a.txt"), "a\n");
  EXPECT_EQ(testing::read_file(held / "a.txt"), "agent\n");
  EXPECT_EQ(testing::read_file(held / "out/deep/new.txt"), "new\n");
  EXPECT_FALSE(fs::exists(f.repo / "out"));  // the folders the new file left empty went too
  EXPECT_TRUE(fs::exists(f.repo / ".gitignore"));
  EXPECT_FALSE(fs::exists(held / ".gitignore"));  // a deleted file: restored, nothing to hold
  // Changed before the command: not the command's doing.
  EXPECT_EQ(testing::read_file(f.repo / "b.txt"), "changed again\n");

  // The state went with the first after hook.
  EXPECT_FALSE(fs::exists(guard_state_file(f.event, f.root)));
  // A repeated hook for the same call finds no state and must not undo later work.
  EXPECT_EQ(f.after(), std::nullopt);
}

TEST(ShellUndo, DeletedFileIsRestoredWithoutAHeldFolder) {
  UndoFixture f;
  record_before_state(f.event, f.root);
  fs::remove(f.repo / "a.txt");
  std::string message = f.message(f.after(true));
  // The sentence about kept files is missing, because a deleted file leaves nothing to keep.
  EXPECT_EQ(message,
            "Brindlemor put back what this command changed in a checkout reserved for integrating missions "
            "(a.txt): files changed here get mixed into the user's tree. Write outputs to a temporary folder, "
            "or hand the change to a mission with the brindlemor server's mission_create.");
  EXPECT_EQ(testing::read_file(f.repo / "a.txt"), "a\n");
}

TEST(ShellUndo, StagedNewFileIsHeldAndUnstaged) {
  UndoFixture f;
  record_before_state(f.event, f.root);
  f.repo.write("staged.txt", "s\n");
  // Staging puts the file into the index too. Removing just the file would leave the entry behind,
  // shown as added and then deleted.
  f.repo.git({"add", "staged.txt"});
  auto answer = f.after(true);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("{\"overwriteResult\":\"Brindlemor put back"));
  EXPECT_FALSE(fs::exists(f.repo / "staged.txt"));
  // An empty status shows that neither the file nor its index entry is left.
  EXPECT_EQ(f.repo.git({"status", "--porcelain"}), "");
}

TEST(ShellUndo, IgnoredMemoryFileIsPutBackFromItsCopy) {
  UndoFixture f;
  f.repo.write("MEMORY.md", "old notes\n");
  // Git has no version of an ignored file to restore, so its content has to be saved at this
  // point, before the command runs.
  record_before_state(f.event, f.root);
  f.repo.write("MEMORY.md", "agent notes\n");
  std::string message = f.message(f.after());
  EXPECT_NE(message.find("(MEMORY.md)"), std::string::npos) << message;
  EXPECT_EQ(testing::read_file(f.repo / "MEMORY.md"), "old notes\n");
  fs::path held = f.held_root() / only_held_folder(f.held_root());
  EXPECT_EQ(testing::read_file(held / "MEMORY.md"), "agent notes\n");

  // One that did not exist before goes again, kept in a new held folder.
  fs::remove(f.repo / "MEMORY.md");
  // The first undo used up its state, so the same ids can be recorded again. This time the record
  // says that the file does not exist.
  record_before_state(f.event, f.root);
  f.repo.write("MEMORY.md", "created\n");
  ASSERT_TRUE(f.after());
  EXPECT_FALSE(fs::exists(f.repo / "MEMORY.md"));
  std::size_t held_count = std::distance(fs::directory_iterator(f.held_root()), fs::directory_iterator());
  // The second undo must not write into the first one's folder, where it would overwrite the copy
  // kept there under the same name.
  EXPECT_EQ(held_count, 2u);
}

TEST(ShellUndo, NamesTenFilesAndCountsTheRest) {
  UndoFixture f;
  record_before_state(f.event, f.root);
  // Makes the twelve files n10 to n21. Two digits each make the sorted order that of the numbers,
  // so ten are named and two are counted.
  for (int i = 10; i < 22; ++i) f.repo.write("n" + std::to_string(i) + ".txt", "x");
  std::string message = f.message(f.after());
  EXPECT_NE(message.find("(n10.txt, n11.txt, n12.txt, n13.txt, n14.txt, n15.txt, n16.txt, n17.txt, n18.txt, n19.txt "
                         "and 2 more)"),
            std::string::npos)
      << message;
}

TEST(ShellUndo, SecondUndoInTheSameSecondTakesTheNextHeldName) {
  UndoFixture f;
  // The names carry the current second: a try across a tick of the clock starts again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::path first = guard_held_folder(f.root);
    // The call only picks a name that is still free. The folder has to be created before the next
    // call, or the same name would come back.
    fs::create_directories(first);
    fs::path second = guard_held_folder(f.root);
    fs::create_directories(second);
    fs::path third = guard_held_folder(f.root);
    std::string stem = first.filename().string();
    // The later names extend the first one's with a number, so a shared start means the second has
    // not changed.
    bool same_second = second.filename().string().starts_with(stem) && third.filename().string().starts_with(stem);
    if (!same_second) {
      fs::remove_all(first);
      fs::remove_all(second);
      continue;
    }
    EXPECT_EQ(second.filename().string(), stem + "-2");
    EXPECT_EQ(third.filename().string(), stem + "-3");
    return;
  }
  FAIL() << "the clock ticked over during every try";
}

TEST(ShellUndo, NothingToPutBackWithoutABeforeState) {
  UndoFixture f;
  f.repo.write("a.txt", "agent\n");
  EXPECT_EQ(f.after(), std::nullopt);
  EXPECT_EQ(testing::read_file(f.repo / "a.txt"), "agent\n");
  // Nothing changed since the before hook: no answer.
  record_before_state(f.event, f.root);
  // The edit to a.txt was there when the state was recorded, so it is not the command's change and
  // stays.
  EXPECT_EQ(f.after(), std::nullopt);
}

TEST(ShellUndo, StateKeysAndStatusRecords) {
  Json event = Json{{"session_id", "sé 1"}, {"call_id", "c/2"}};
  // Each character outside the permitted set becomes one underscore: the accented letter and the
  // blank give two, and the slashes of "/r" and "c/2" one each.
  EXPECT_EQ(guard_state_file(event, "/r").filename(), "_r_s__1_c_2.status");
  Json odd = Json{{"session_id", 5}, {"toolCall", {{"id", "inner"}}}};
  // A session id that is not a string is replaced by "session". The call's id is also found inside
  // the nested "toolCall" object.
  EXPECT_EQ(guard_state_file(odd, "/r").filename(), "_r_session_inner.status");
  // An event that is not an object must not throw; both parts then take their fixed words.
  EXPECT_EQ(guard_state_file(Json::array(), "/r").filename(), "_r_session_call.status");
  std::string long_root = "/" + std::string(300, 'x');
  // The name is cut to 180 characters before the 7 of ".status" are added, which keeps it below
  // the usual limit of 255 bytes for a file name.
  EXPECT_EQ(guard_state_file(Json::object(), long_root).filename().string().size(), 180u + 7u);
  // The length is given because the text contains NUL bytes, at which a plain string would end.
  // The records take 9, 7 and 3 bytes, 19 in all, and "xy" is skipped because it is too short to
  // hold a path.
  auto entries = status_entries(std::string_view(" M a.txt\0?? b c\0xy\0", 19));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].xy, "??");
  EXPECT_EQ(entries[1].path, "b c");
}

}  // namespace
}  // namespace bm::git
