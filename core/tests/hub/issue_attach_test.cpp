/*
 * Checks how files become attachments of an issue, against a real hub folder made anew for each
 * test. A path goes into `attach_issue_files`, which puts a copy in the issue's own folder,
 * records its full path under the `attachments` key and returns the updated issue together with
 * the names it skipped. `issue_attachments` then turns that stored list into what can be shown.
 * Status changes are tested here too, because moving an issue to done empties its listing.
 */
#include "hub/issue_attach.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_moves.h"
#include "hub/issue_store.h"
#include "record_test_support.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::log_count;
using bm::testing::read_bytes;
using bm::testing::write_bytes;

class IssueAttach : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use `hub` and
  // `issue` without checking them again.
  void SetUp() override {
    hub = hub_folder_name(project.path(), system::data_dir(), "");
    ASSERT_TRUE(create_hub_folder(hub, project.path()));
    auto made = create_issue(hub, "with files", "", "Me");
    ASSERT_TRUE(made) << made.error();
    issue = *made;
  }
  void TearDown() override {
    // The attachment copies live outside the hub folder, so two trees have to be removed. The
    // error code overloads keep a missing folder from throwing during teardown.
    std::error_code ec;
    fs::remove_all(hub, ec);
    fs::remove_all(hub_issue_files_dir(hub), ec);
  }
  bm::testing::TempDir project{"attach-project"};
  fs::path hub;
  Issue issue;
};

// Two sources with the same name are told apart by where they come from. The staged file is moved,
// so it is gone afterwards, and its token prefix is dropped from the stored name. The project file
// is copied and stays in place. The list keeps the order of the arguments, so the first gets
// `report.pdf` and the second `report (2).pdf`.
TEST_F(IssueAttach, AStagedFileMovesInUnderItsDroppedNameAndAClashGetsANumber) {
  auto staged = stage_dropped_file("report.pdf", "first");
  ASSERT_TRUE(staged) << staged.error();
  write_bytes(project / "report.pdf", "second");
  auto attached = attach_issue_files(hub, issue, {*staged, project / "report.pdf"});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_TRUE(attached->second.empty());
  const Json* list = attached->first.extra.find("attachments");
  ASSERT_TRUE(list);
  fs::path folder = issue_files_dir(hub, issue.id);
  EXPECT_EQ(*list, Json({(folder / "report.pdf").string(), (folder / "report (2).pdf").string()}));
  EXPECT_EQ(read_bytes(folder / "report.pdf"), "first");
  EXPECT_EQ(read_bytes(folder / "report (2).pdf"), "second");
  EXPECT_FALSE(fs::exists(*staged));
  EXPECT_TRUE(fs::exists(project / "report.pdf"));
  // The copy is readable and writable by its owner alone, whatever mode the source file had.
  EXPECT_EQ(fs::status(folder / "report (2).pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Reads the issue back from the hub, which shows that the list was saved and not just set on the
  // returned object.
  EXPECT_EQ(read_hub_issue(hub, issue.id)->extra.find("attachments")->size(), 2u);
  EXPECT_EQ(issue_attachments(hub, attached->first).size(), 2u);
}

// An attacher killed while it copies leaves no empty or partial file under the name,
// and the name stays free for the next attacher.
TEST_F(IssueAttach, AKilledAttacherLeavesNoPartialCopyUnderTheName) {
  write_bytes(project / "report.pdf", std::string(64 * 1024, 'r'));
  int status =
      bm::testing::killed_child_status(true, [&] { (void)attach_issue_files(hub, issue, {project / "report.pdf"}); });
  // `WTERMSIG` has a meaning only if the child was ended by a signal, hence the ASSERT first.
  // SIGXFSZ is raised by a write beyond the file size limit, so the child dies while writing.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  fs::path folder = issue_files_dir(hub, issue.id);
  EXPECT_FALSE(fs::exists(folder / "report.pdf"));

  auto attached = attach_issue_files(hub, issue, {project / "report.pdf"});
  ASSERT_TRUE(attached) << attached.error();
  // The plain name without a number proves that the killed attempt did not reserve it.
  EXPECT_EQ(*attached->first.extra.find("attachments"), Json({(folder / "report.pdf").string()}));
  // Comparing inside EXPECT_TRUE keeps 64 KiB of file content out of a failure message.
  EXPECT_TRUE(read_bytes(folder / "report.pdf") == read_bytes(project / "report.pdf"));
}

TEST_F(IssueAttach, LinksAndMissingFilesAreSkippedByName) {
  write_bytes(project / "real.txt", "x");
  fs::create_symlink(project / "real.txt", project / "link.txt");
  // When no file could be attached, the call still succeeds but must leave the record byte for
  // byte as it was and create no attachment folder.
  std::string before = read_bytes(active_issue_path(hub, issue.id));
  auto attached = attach_issue_files(hub, issue, {project / "link.txt", project / "gone.txt"});
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(attached->second, (std::vector<std::string>{"link.txt", "gone.txt"}));
  EXPECT_EQ(attached->first, issue);
  EXPECT_EQ(read_bytes(active_issue_path(hub, issue.id)), before);
  EXPECT_FALSE(fs::exists(issue_files_dir(hub, issue.id)));
  EXPECT_EQ(log_count(fmt::format("#{} attached 0 temporary copie(s), skipped 2", issue.id)), 1u);
}

TEST_F(IssueAttach, TheListingDropsFilesOutsideTheHubAndGoneCopies) {
  bm::testing::TempDir other;
  write_bytes(other / "elsewhere.txt", "x");
  write_bytes(project / "kept.txt", "x");
  auto attached = attach_issue_files(hub, issue, {project / "kept.txt"});
  ASSERT_TRUE(attached) << attached.error();
  Issue listed = attached->first;
  Json list = *listed.extra.find("attachments");
  list.push_back((other / "elsewhere.txt").string());
  // An entry that is not a string must be passed over without failing. It still counts in the
  // logged total: the kept file, the outside file and the 7 make 3 listed, with 1 on disk.
  list.push_back(7);
  listed.extra.set("attachments", list);
  auto shown = issue_attachments(hub, listed);
  EXPECT_EQ(shown, (std::vector<std::string>{list[0].get<std::string>()}));
  EXPECT_EQ(
      log_count(fmt::format("#{} skipped out-of-project attachment: {}", issue.id, (other / "elsewhere.txt").string())),
      1u);
  EXPECT_EQ(log_count(fmt::format("#{} lists 3 attachment(s), 1 on disk", issue.id)), 1u);

  auto done = change_issue_status(hub, issue.id, "done", "Me", MoveReason::ByHand);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(issue_attachments(hub, *done).empty());
}

TEST_F(IssueAttach, SettingTheSameStatusRewritesWithoutAMoveLine) {
  std::string same = fmt::format("#{} todo -> todo", issue.id);
  // The newline pins the end of the log line: with the empty name passed below, nothing may follow
  // the status. `same` has no newline, so it would also match a line that goes on after the
  // status.
  std::string move = fmt::format("#{} todo -> doing\n", issue.id);
  // The counts are compared with a starting value, so matching lines already in the log do not
  // disturb the result.
  std::size_t same_before = log_count(same), move_before = log_count(move);
  auto again = change_issue_status(hub, issue.id, "todo", "Me", MoveReason::ByHand);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(log_count(same), same_before);
  auto moved = change_issue_status(hub, issue.id, "doing", "", MoveReason::ByHand);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(log_count(move), move_before + 1);
  EXPECT_TRUE(moved->extra.contains("workStarted"));
}

}  // namespace
}  // namespace bm::hub
