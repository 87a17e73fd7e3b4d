/*
 * Calls the issue commands with JSON arguments, then checks the answer, the stored issue and the
 * log, so that what a command says and what it leaves behind are both covered. Issues are numbered
 * from 1 in each test's new hub, which is why fixed ids appear in the checks. The log can already
 * hold lines from earlier calls, so several checks note its length first and search just the text
 * after it. Attachments are followed from staging through creation to the issue page.
 */
#include "commands/issues.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "attachment_paths.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_record.h"
#include "hub_fixture.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;

using IssueCommandsTest = HubCommandsTest;

// The title is stored without its outer blanks. A new issue already has one comment, written by
// the command itself. Comparing the keys as a list checks their order too, and shows that an unset
// field such as due is left out.
TEST_F(IssueCommandsTest, CreateIssueWritesTheIssueAndAnswersItsCard) {
  Json view = create("  Fix the login  ");
  EXPECT_EQ(view["id"], 1);
  EXPECT_EQ(view["title"], "Fix the login");
  EXPECT_EQ(view["body"], "the body");
  EXPECT_EQ(view["status"], "todo");
  EXPECT_EQ(view["owner"], "me");
  EXPECT_EQ(view["comments"], 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "status", "updated", "comments", "owner"}));

  hub::Issue issue = stored(1);
  ASSERT_EQ(issue.comments.size(), 1u);
  EXPECT_EQ(issue.comments[0].author, "Me");
  EXPECT_EQ(issue.comments[0].text, "Created the issue.");
  EXPECT_EQ(create("second")["id"], 2);
}

TEST_F(IssueCommandsTest, CreateIssueInKoreanWritesTheFirstCommentInKorean) {
  // Set after SetUp has registered the commands, so the language has to be looked up when the
  // issue is made.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  create("한국어 이슈");
  hub::Issue issue = stored(1);
  ASSERT_EQ(issue.comments.size(), 1u);
  EXPECT_EQ(issue.comments[0].author, "나");
  EXPECT_EQ(issue.comments[0].text, "이슈를 만들었습니다.");
}

TEST_F(IssueCommandsTest, CreateIssueRefusesABlankTitleAndWritesNothing) {
  auto refused = call("create_issue", {{"project", key}, {"title", "   "}, {"body", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An issue needs a title.");
  EXPECT_EQ(issue_files(), 0u);
  EXPECT_NE(log_text().find("recorded error.operation from command create_issue: An issue needs a title."), std::string::npos);
}

TEST_F(IssueCommandsTest, CreateIssueRefusesBadArgumentsAndUnknownProjects) {
  // A missing key and a wrong type are argument errors that name the command and the key, while a
  // project key with a path in it gets the plain no-such-project answer. files must be a list, so
  // a single string is refused and not taken as one file.
  struct {
    Json args;
    const char* error;
  } cases[] = {
      {{{"title", "t"}, {"body", "b"}},
       "invalid args `project` for command `create_issue`: command create_issue missing required key project"},
      {{{"project", key}, {"title", "t"}, {"body", "b"}, {"files", "one"}},
       "invalid args `files` for command `create_issue`: invalid type: string \"one\", expected a sequence"},
      {{{"project", "../elsewhere"}, {"title", "t"}, {"body", "b"}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto result = call("create_issue", c.args);
    ASSERT_FALSE(result) << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(issue_files(), 0u);
}

TEST_F(IssueCommandsTest, CreateIssueWithoutFilesHasNoAttachmentStep) {
  // Missing, null and empty files mean the same: no attachments entry and no log line about
  // attaching.
  Json given[] = {Json::object(), {{"files", nullptr}}, {{"files", Json::array()}}};
  std::int64_t id = 0;
  for (const auto& extra : given) {
    size_t before = log_text().size();
    Json view = create("plain", extra);
    EXPECT_EQ(view["id"], ++id) << extra.dump();
    EXPECT_FALSE(stored(id).extra.contains("attachments")) << extra.dump();
    EXPECT_EQ(log_text().substr(before).find("attached"), std::string::npos);
  }
}

TEST_F(IssueCommandsTest, CreateIssueKeepsOnlyStagedProjectAndPickedFiles) {
  auto staged = call("stage_issue_file", {{"name", "notes.txt"}, {"bytes", {104, 105}}});
  ASSERT_TRUE(staged) << staged.error();
  write_text(project / "design.md", "inside the project");
  // Points at a file that is allowed on its own, so it is the link itself that gets refused.
  fs::create_symlink(project / "design.md", project / "link.md");
  testing::TempDir elsewhere;
  write_text(elsewhere / "outside.txt", "outside");
  write_text(elsewhere / "picked.txt", "picked");
  // Picking allows the one file, not its folder: outside.txt lies next to it and is still refused.
  std::vector<fs::path> picked = {elsewhere / "picked.txt"};
  remember_picked_files(picked);

  size_t before = log_text().size();
  // Three of the seven survive: the staged file, design.md and picked.txt, in the order given.
  // link.md and missing.txt fall under the first log message below, outside.txt under the second,
  // and the blank entry is dropped. A refused path does not make the command fail.
  Json files = {staged->get<std::string>(),
                (project / "design.md").string(),
                (project / "link.md").string(),
                (elsewhere / "outside.txt").string(),
                (project / "missing.txt").string(),
                (elsewhere / "picked.txt").string(),
                "  "};
  Json view = create("with files", {{"files", files}});
  std::string written = log_text().substr(before);
  EXPECT_NE(written.find("refused attachment path: missing or symlink"), std::string::npos);
  EXPECT_NE(written.find("refused attachment path outside staging, picker, and project roots"), std::string::npos);

  hub::Issue issue = stored(view["id"].get<std::int64_t>());
  const Json* attachments = issue.extra.find("attachments");
  ASSERT_TRUE(attachments);
  ASSERT_EQ(attachments->size(), 3u) << attachments->dump();
  std::vector<std::string> names;
  for (const auto& path : *attachments) names.push_back(fs::path(path.get<std::string>()).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "design.md", "picked.txt"}));
  EXPECT_EQ(read_text((*attachments)[0].get<std::string>()), "hi");
  EXPECT_FALSE(fs::exists(staged->get<std::string>()));  // moved, not copied
  // A project file is copied; moving it would take it out of the user's own folder.
  EXPECT_TRUE(fs::exists(project / "design.md"));

  auto page = call("issue", {{"project", key}, {"id", view["id"]}});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ((*page)["attachments"].size(), 3u);
  EXPECT_EQ((*page)["attachments"][1]["name"], "design.md");
  EXPECT_EQ((*page)["attachments"][1]["bytes"], 18);
}

TEST_F(IssueCommandsTest, CreateIssueLogsSkippedFilesAndKeepsTheIssueWhenAttachingFails) {
  std::ofstream(project / "huge.bin").close();
  fs::resize_file(project / "huge.bin", hub::kMaxIssueFileBytes + 1);  // sparse, takes no room
  size_t before = log_text().size();
  // One byte over the limit is enough for the file to be skipped, while the issue is still made
  // and the command succeeds.
  Json view = create("huge", {{"files", {(project / "huge.bin").string()}}});
  EXPECT_NE(log_text().substr(before).find(fmt::format("#{} new issue skipped 1 attachment(s)", view["id"].get<int>())),
            std::string::npos);
  EXPECT_FALSE(stored(view["id"].get<std::int64_t>()).extra.contains("attachments"));

  // The issue files area cannot hold this hub's folder.
  fs::remove_all(hub::hub_issue_files_dir(hub));
  fs::create_directories(hub::hub_issue_files_dir(hub).parent_path());
  // A plain file where the folder should be makes the attaching itself fail, which is an error of
  // the command, unlike a skipped file.
  write_text(hub::hub_issue_files_dir(hub), "in the way");
  write_text(project / "small.txt", "x");
  reliability::clear_repeat_table();  // an earlier failure of this command would fold this one
  auto failed =
      call("create_issue",
           {{"project", key}, {"title", "blocked"}, {"body", ""}, {"files", {(project / "small.txt").string()}}});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_NE(log_text().find("recorded error.operation from command create_issue: " + failed.error().substr(0, 100)), std::string::npos);
  // The issue is stored before its files are attached, so it stays although the call failed. It is
  // number 2, after the huge one.
  EXPECT_EQ(stored(2).title, "blocked");
  fs::remove(hub::hub_issue_files_dir(hub));
}

TEST_F(IssueCommandsTest, StageIssueFileKeepsTheBytesPrivately) {
  // The folder part of the given name must not count: the file lands in the staging folder under a
  // name ending in -shot.png. The byte 255 has to survive unchanged.
  auto staged = call("stage_issue_file", {{"name", "../shot.png"}, {"bytes", {1, 2, 255}}});
  ASSERT_TRUE(staged) << staged.error();
  fs::path path = staged->get<std::string>();
  EXPECT_EQ(path.parent_path(), hub::staged_issue_files_dir());
  EXPECT_TRUE(path.filename().string().ends_with("-shot.png"));
  EXPECT_EQ(read_text(path), std::string("\x01\x02\xff", 3));
  // Masked to the permission bits and compared for equality, so any access for group or others
  // fails the test.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // 256 is the first value that does not fit in a byte; it is refused, not cut down to 0.
  auto refused = call("stage_issue_file", {{"name", "x"}, {"bytes", Json::parse("[1,256]")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `bytes` for command `stage_issue_file`: invalid value: integer `256`, expected u8");
}

// The size limit is checked on the bytes themselves; a JSON array of fifty million
// numbers would only measure the JSON reader.
TEST_F(IssueCommandsTest, StagingTakesFiftyMegabytesAndNotOneByteMore) {
  // The limit is inclusive: 50 * 1024 * 1024 is 52,428,800 bytes and is accepted, and the one byte
  // added below is refused.
  std::string content(hub::kMaxIssueFileBytes, 'a');
  auto kept = hub::stage_dropped_file("big.bin", content);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(fs::file_size(*kept), 52'428'800u);
  content.push_back('a');
  auto refused = hub::stage_dropped_file("big.bin", content);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "big.bin is too large (max 50 MB).");
}

TEST_F(IssueCommandsTest, IssueOpensActiveAndArchivedIssues) {
  create("first");
  size_t before = log_text().size();
  auto page = call("issue", {{"project", key}, {"id", 1}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(log_text().substr(before).find("#1 page opened in the desktop app (1 comments)"), std::string::npos);
  EXPECT_EQ((*page)["issue"]["title"], "first");
  EXPECT_EQ((*page)["issue"]["body"], "the body");
  ASSERT_EQ((*page)["commentList"].size(), 1u);
  EXPECT_EQ((*page)["commentList"][0]["author"], "Me");
  // Marks the comment the app wrote at creation; a comment the user types carries false.
  EXPECT_EQ((*page)["commentList"][0]["app"], true);
  EXPECT_EQ((*page)["session"], nullptr);
  EXPECT_TRUE((*page)["keyPrefix"].is_string());
  EXPECT_FALSE(page->contains("workStarted"));  // a todo issue has not been worked on

  archive(1);
  auto archived = call("issue", {{"project", key}, {"id", 1}});
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ((*archived)["issue"]["id"], 1);

  auto missing = call("issue", {{"project", key}, {"id", 9}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #9.");
  // A fractional id is an argument error and is not rounded to a whole issue number.
  auto fraction = call("issue", {{"project", key}, {"id", 1.5}});
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(),
            "invalid args `id` for command `issue`: invalid type: floating point `1.5`, expected i64");
}

TEST_F(IssueCommandsTest, UpdateIssueRefusesBadFieldsAndChangesNothing) {
  create("steady");
  // The whole file is kept as text and compared at the end, so a change to any field would show.
  std::string before = read_text(hub::active_issue_path(hub, 1));
  // The second row has two faults and the title is named, so the title is checked before the
  // status. Doing fails because status words are case-sensitive. 2026-02-30 has the right shape
  // but is no real day, so the date is checked against the calendar.
  struct {
    Json fields;
    std::int64_t id;
    const char* error;
  } cases[] = {
      {{{"title", "new"}}, 7, "There is no issue #7."},
      {{{"title", "  "}, {"status", "bogus"}}, 1, "The issue title cannot be empty."},
      {{{"status", "Doing"}}, 1, "Unknown issue status: Doing."},
      {{{"due", "2026-13-01"}}, 1, "Invalid due date \"2026-13-01\"; expected YYYY-MM-DD."},
      {{{"due", "2026-02-30"}}, 1, "Invalid due date \"2026-02-30\"; expected YYYY-MM-DD."},
      {{{"due", "1 May"}}, 1, "Invalid due date \"1 May\"; expected YYYY-MM-DD."},
  };
  for (const auto& c : cases) {
    Json args = {{"project", key}, {"id", c.id}};
    args.update(c.fields);
    auto result = call("update_issue", args);
    ASSERT_FALSE(result) << args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(read_text(hub::active_issue_path(hub, 1)), before);
}

TEST_F(IssueCommandsTest, UpdateIssueChangesOnlyTheGivenFields) {
  create("old title");
  // A null body counts as not given and leaves the old text, while title and due are trimmed
  // before they are stored.
  auto first =
      call("update_issue",
           {{"project", key}, {"id", 1}, {"title", "  new title "}, {"due", " 2026-02-28 "}, {"body", nullptr}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["issue"]["title"], "new title");
  EXPECT_EQ((*first)["issue"]["body"], "the body");
  EXPECT_EQ((*first)["issue"]["due"], "2026-02-28");
  EXPECT_EQ(stored(1).extra.find("due")->get<std::string>(), "2026-02-28");

  size_t before = log_text().size();
  // An empty due removes the date from the record. title and body are left out here and must stay
  // as they were.
  auto second = call("update_issue", {{"project", key}, {"id", 1}, {"due", ""}, {"status", "doing"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(log_text().substr(before).find("#1 updated by Me (status=doing, due=none)"), std::string::npos);
  hub::Issue issue = stored(1);
  EXPECT_FALSE(issue.extra.contains("due"));
  EXPECT_EQ(issue.title, "new title");
  EXPECT_EQ(issue.body, "the body");
  EXPECT_EQ(issue.status, "doing");
  EXPECT_FALSE((*second)["issue"].contains("due"));
  EXPECT_TRUE(second->contains("workStarted"));
}

TEST_F(IssueCommandsTest, CommentIssueAddsTheCommentAndLogsWhenNobodyTakesIt) {
  create("talk");
  size_t before = log_text().size();
  // No hand-off is set yet. The comment is kept all the same, and the log says why nobody got it.
  auto page = call("comment_issue", {{"project", key}, {"id", 1}, {"text", "please look"}});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ((*page)["commentList"].size(), 2u);
  EXPECT_EQ((*page)["commentList"][1]["author"], "Me");
  EXPECT_EQ((*page)["commentList"][1]["text"], "please look");
  EXPECT_EQ((*page)["commentList"][1]["app"], false);
  EXPECT_NE(log_text().substr(before).find("#1 comment not handed on: no mission engine is running."),
            std::string::npos);

  std::vector<std::string> handed;
  // Records its arguments and then reports a failure. The command still succeeds, since the
  // comment is stored whether or not it can be handed on.
  set_comment_hand_off([&](const fs::path& folder, const fs::path& h, std::int64_t id, std::string_view text) {
    handed.push_back(fmt::format("{}|{}|{}|{}", folder.string(), h.string(), id, text));
    return std::expected<void, std::string>(std::unexpected(std::string("The mission is gone.")));
  });
  before = log_text().size();
  ASSERT_TRUE(call("comment_issue", {{"project", key}, {"id", 1}, {"text", "again"}}));
  EXPECT_EQ(handed, (std::vector<std::string>{fmt::format("{}|{}|1|again", project.path().string(), hub.string())}));
  EXPECT_NE(log_text().substr(before).find("#1 comment not handed on: The mission is gone."), std::string::npos);

  // Without this file the project folder is unknown, so the hand-off is not called at all, yet the
  // comment is stored as the fourth.
  fs::remove(hub / "folder.json");
  handed.clear();
  before = log_text().size();
  auto unrecorded = call("comment_issue", {{"project", key}, {"id", 1}, {"text", "third"}});
  ASSERT_TRUE(unrecorded) << unrecorded.error();
  EXPECT_EQ((*unrecorded)["commentList"].size(), 4u);
  EXPECT_TRUE(handed.empty());
  EXPECT_NE(log_text().substr(before).find("#1 comment not handed on: This project has no folder recorded."),
            std::string::npos);

  for (auto [id, text, error] : {std::tuple{1, "  ", "The comment is empty."}, {5, "hello", "There is no issue #5."}}) {
    auto refused = call("comment_issue", {{"project", key}, {"id", id}, {"text", text}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error);
  }
}

TEST_F(IssueCommandsTest, SetIssueStatusChecksTheWordFirstAndBringsArchivedIssuesBack) {
  // Issue 42 does not exist, but the answer is about the status word, so the word is checked
  // before the issue is looked up. Done fails on its capital letter.
  for (auto [id, status] : {std::pair{42, "bogus"}, {42, "Done"}}) {
    auto refused = call("set_issue_status", {{"project", key}, {"id", id}, {"status", status}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Status must be one of: todo, waiting, doing, review, done.");
  }
  auto missing = call("set_issue_status", {{"project", key}, {"id", 42}, {"status", "done"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #42.");

  create("move me");
  size_t before = log_text().size();
  auto moved = call("set_issue_status", {{"project", key}, {"id", 1}, {"status", "review"}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["status"], "review");
  EXPECT_EQ((*moved)["body"], "the body");
  EXPECT_NE(log_text().substr(before).find("#1 todo -> review by Me"), std::string::npos);
  EXPECT_EQ(stored(1).status, "review");

  archive(1);
  ASSERT_TRUE(call("set_issue_status", {{"project", key}, {"id", 1}, {"status", "done"}}));
  EXPECT_TRUE(fs::exists(hub::archived_issue_path(hub, 1)));
  EXPECT_FALSE(fs::exists(hub::active_issue_path(hub, 1)));
  ASSERT_TRUE(call("set_issue_status", {{"project", key}, {"id", 1}, {"status", "todo"}}));
  EXPECT_TRUE(fs::exists(hub::active_issue_path(hub, 1)));
  EXPECT_FALSE(fs::exists(hub::archived_issue_path(hub, 1)));
  EXPECT_EQ(stored(1).status, "todo");
}

}  // namespace
}  // namespace bm::app::commands
