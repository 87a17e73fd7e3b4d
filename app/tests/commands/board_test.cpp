/*
 * Calls the board and archive commands by name on a hub kept on disk, then checks the answer
 * together with the files and log lines left behind. Tests create issues, change their stored
 * records with hub::write_issue where a state is needed, archive some of them and call the command
 * with the project key. Log checks note the log's size first and search only what was added after
 * it. The filter choices lie in the data folder, outside the hub, so tests that write them remove
 * them again.
 */
#include "commands/board.h"

#include <gtest/gtest.h>

#include "hub/issue_store.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"
#include "hub_fixture.h"

#include <fstream>
#include <optional>

#include "hub/record_caches.h"

namespace bm::app::commands {
namespace {

using BoardCommandsTest = HubCommandsTest;

// Archived issues by owner; the files are touched one after the other so their order
// by modification time is the order made.
class ArchiveTest : public HubCommandsTest {
 protected:
  // Makes six archived issues whose ids follow the assignee list, so in a fresh hub id 2 is
  // Claude's and id 3 is Me's. The assignee is set on the stored record before archiving.
  void SetUp() override {
    HubCommandsTest::SetUp();
    const char* assignees[] = {"", "Claude", "Me", "Codex x", "Claude", ""};
    for (const char* assignee : assignees) {
      Json view = create("archived");
      std::int64_t id = view["id"].get<std::int64_t>();
      hub::Issue issue = stored(id);
      issue.assignee = assignee;
      ASSERT_TRUE(hub::write_issue(hub, issue));
      archive(id);
      // The loop can finish within one tick of the file clock, so the id is added in seconds to
      // keep the times apart. Id 6 ends up newest.
      fs::last_write_time(hub::archived_issue_path(hub, id),
                          fs::file_time_type::clock::now() + std::chrono::seconds(id));
    }
  }
  // Values in extra are merged over the project key. A failed call is reported by the expectation
  // and gives a null Json, so the error result is not dereferenced.
  Json page(Json extra) {
    Json args = {{"project", key}};
    args.update(extra);
    auto result = call("archived_issues", args);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }
  static std::vector<std::int64_t> ids(const Json& page) {
    std::vector<std::int64_t> out;
    for (const auto& issue : page["issues"]) out.push_back(issue["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(BoardCommandsTest, BoardSendsEveryCardWithoutBodiesAndTheStoredChoices) {
  create("one");
  create("two");
  create("three");
  archive(3);
  write_text(system::data_dir() / "board-filter", "mine");
  write_text(system::data_dir() / "board-assignee", "claude");  // not an allowed word
  // The log already has lines from the setup calls. Searching from this size on ties the match to
  // the board call itself.
  size_t before = log_text().size();
  auto board = call("board", {{"project", key}});
  ASSERT_TRUE(board) << board.error();
  // Issue 3 is archived, so two cards remain and the archive appears only as a count. Cards come
  // without their bodies.
  ASSERT_EQ((*board)["issues"].size(), 2u);
  EXPECT_EQ((*board)["issues"][0]["title"], "one");
  EXPECT_FALSE((*board)["issues"][0].contains("body"));
  EXPECT_EQ((*board)["archived"], 1);
  EXPECT_EQ((*board)["filter"], "mine");
  // The stored word claude is not accepted in this letter case, so the answer falls back to all
  // instead of failing the board.
  EXPECT_EQ((*board)["assignee"], "all");
  EXPECT_TRUE((*board)["keyPrefix"].is_string());
  EXPECT_NE(log_text().substr(before).find("2 card summaries of " + key + " read for the desktop board in "),
            std::string::npos);

  auto unknown = call("board", {{"project", ".hidden"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no such project.");
  std::filesystem::remove(system::data_dir() / "board-filter");
  std::filesystem::remove(system::data_dir() / "board-assignee");
}

TEST_F(BoardCommandsTest, SetBoardFilterStoresAllowedWordsOnly) {
  fs::path data = system::data_dir();
  fs::remove(data / "board-filter");
  fs::remove(data / "board-assignee");
  // With neither choice given the command succeeds with null and creates no file.
  ASSERT_EQ(call("set_board_filter", Json::object()).value(), Json(nullptr));
  EXPECT_FALSE(fs::exists(data / "board-filter"));
  EXPECT_FALSE(fs::exists(data / "board-assignee"));

  // In the first case both values are bad and the sentence about the filter comes back, so the
  // filter is checked before the assignee. Letter case counts: Mine is refused although mine is
  // allowed.
  struct {
    Json args;
    const char* error;
  } refusals[] = {
      {{{"filter", "Mine"}, {"assignee", "TAV"}}, "Filter must be one of: all, mine, suggested."},
      {{{"assignee", "claude"}}, "Assignee must be all, me or an agent's name."},
  };
  for (const auto& r : refusals) {
    auto refused = call("set_board_filter", r.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
  EXPECT_FALSE(fs::exists(data / "board-assignee"));  // nothing after the first bad value

  size_t before = log_text().size();
  ASSERT_TRUE(call("set_board_filter", {{"filter", "suggested"}, {"assignee", "Antigravity"}}));
  EXPECT_EQ(read_text(data / "board-filter"), "suggested");
  EXPECT_EQ(read_text(data / "board-assignee"), "Antigravity");
  // A leftover part file would mean that the write was not carried through to its final name.
  EXPECT_FALSE(fs::exists(data / "board-filter.part"));
  EXPECT_NE(log_text().substr(before).find("board-filter kept for the next time: suggested"), std::string::npos);
  before = log_text().size();
  // The filter is the one already stored and a null assignee means no choice, so nothing is logged
  // as kept.
  ASSERT_TRUE(call("set_board_filter", {{"filter", "suggested"}, {"assignee", nullptr}}));
  EXPECT_EQ(log_text().substr(before).find("kept for the next time"), std::string::npos);
  fs::remove(data / "board-filter");
  fs::remove(data / "board-assignee");
}

TEST_F(ArchiveTest, AllPagesTheNewestFilesAndCountsEveryFile) {
  // With ids 1 to 6 and id 6 newest, a limit of 2 gives 6 and 5. The total still counts all six
  // files, and a limit of 0 gives an empty page with the same total.
  Json all = page({{"limit", 2}});
  EXPECT_EQ(ids(all), (std::vector<std::int64_t>{6, 5}));
  EXPECT_EQ(all["total"], 6);
  EXPECT_FALSE(all["issues"][0].contains("body"));
  EXPECT_EQ(page({{"limit", 2}, {"assignee", "all"}}), all);
  Json none = page({{"limit", 0}});
  EXPECT_EQ(none["issues"], Json::array());
  EXPECT_EQ(none["total"], 6);
}

TEST_F(ArchiveTest, AnOwnerFilterCountsOnlyItsIssues) {
  // Me owns three of the six: the one assigned to Me and the two with an empty assignee. The total
  // is 3 although the limit cuts the page to two.
  Json mine = page({{"limit", 2}, {"assignee", "me"}});
  EXPECT_EQ(mine["total"], 3);
  EXPECT_EQ(mine["issues"].size(), 2u);
  for (const auto& issue : mine["issues"]) EXPECT_EQ(issue["owner"], "me");
  EXPECT_EQ(page({{"limit", 9}, {"assignee", "Claude"}})["total"], 2);
  // Only the exact word all lifts the filter. Other spellings are taken as an owner's name, and
  // here no issue has such an owner.
  EXPECT_EQ(page({{"limit", 9}, {"assignee", "ALL"}})["total"], 0);
  EXPECT_EQ(page({{"limit", 9}, {"assignee", "all "}})["total"], 0);

  auto negative = call("archived_issues", Json::parse(R"({"project":")" + key + R"(","limit":-1})"));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(),
            "invalid args `limit` for command `archived_issues`: invalid value: integer `-1`, expected u64");
}

TEST_F(BoardCommandsTest, RestoreIssuesBringsArchivedIssuesBackAsTodo) {
  create("waiting one");
  create("on the board");
  hub::Issue issue = stored(1);
  issue.status = "waiting";
  // The two extra fields belong to the waiting state. They are set here to prove below that a
  // restore takes them off along with the status.
  issue.extra.set("waitingOn", "PRJ-9");
  issue.extra.set("starting", "now");
  ASSERT_TRUE(hub::write_issue(hub, issue));
  archive(1);

  size_t before = log_text().size();
  // Only id 1 is in the archive. Id 2 is still on the board and id 8 does not exist, and neither
  // of them fails the call; the answer lists just what was restored.
  auto restored = call("restore_issues", {{"project", key}, {"ids", {2, 1, 8}}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, Json({1}));
  std::string written = log_text().substr(before);
  EXPECT_NE(written.find("#2 not restored: it is not in the archive, or already on the board"), std::string::npos);
  EXPECT_NE(written.find("#1 restored from the archive (waiting -> todo) by Me"), std::string::npos);
  EXPECT_NE(written.find("1 ticket(s) restored to the board in "), std::string::npos);

  EXPECT_FALSE(fs::exists(hub::archived_issue_path(hub, 1)));
  hub::Issue back = stored(1);
  EXPECT_EQ(back.status, "todo");
  EXPECT_FALSE(back.extra.contains("waitingOn"));
  EXPECT_FALSE(back.extra.contains("starting"));
  EXPECT_EQ(back.comments.back().text, "Restored from the archive to the board.");
  EXPECT_EQ(back.comments.back().author, "Me");

  EXPECT_EQ(call("restore_issues", {{"project", key}, {"ids", Json::array()}}).value(), Json::array());
}

TEST_F(BoardCommandsTest, DismissIssuesArchivesOnlyWaitingAndUntouchedTickets) {
  struct {
    const char* status;
    std::optional<std::int64_t> mission;
    bool starting;
  } tickets[] = {
      {"waiting", 7, false}, {"todo", std::nullopt, false}, {"doing", std::nullopt, false},
      {"todo", 8, false},    {"todo", std::nullopt, true},  {"waiting", 9, false},
  };
  for (const auto& t : tickets) {
    std::int64_t id = create("ticket")["id"].get<std::int64_t>();
    hub::Issue issue = stored(id);
    issue.status = t.status;
    issue.mission = t.mission;
    if (t.starting) issue.extra.set("starting", "now");
    ASSERT_TRUE(hub::write_issue(hub, issue));
  }
  for (auto [id, status] : {std::pair{7, "waiting"}, {9, "merged"}}) {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.status = status;
    // Written as it stands: a save would move the merged mission's card to done.
    fs::create_directories(hub / "missions");
    std::ofstream(hub::mission_file_path(hub, id)) << hub::encode_mission(m);
    // The file was written behind the store's back, so a cached reading of this path has to be
    // dropped before the command looks at the mission.
    hub::invalidate_hub_cache(hub::mission_file_path(hub, id));
  }
  std::vector<std::int64_t> discarded;
  // The discarder stands in for the real discarding of a mission and records which ids it is asked
  // for. It captures locals by reference, so it is taken out again right after the call, before
  // any assertion can leave the test.
  set_mission_discarder([&](const fs::path& folder, const fs::path& h, std::int64_t mission) {
    EXPECT_EQ(folder, project.path());
    EXPECT_EQ(h, hub);
    discarded.push_back(mission);
    return std::expected<void, std::string>();
  });

  size_t before = log_text().size();
  // Id 2 comes twice and 40 does not exist. The first 2 archives the ticket, and the second is
  // logged as gone or archived already, so the answer holds 2 only once.
  auto dismissed = call("dismiss_issues", {{"project", key}, {"ids", {1, 2, 3, 4, 5, 6, 2, 40}}});
  set_mission_discarder(nullptr);
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_EQ(*dismissed, Json({1, 2, 6}));
  EXPECT_EQ(discarded, (std::vector<std::int64_t>{7}));  // mission 9 is merged already
  std::string written = log_text().substr(before);
  EXPECT_NE(written.find("#3 not dismissed: status=doing, mission=None, starting=false"), std::string::npos);
  EXPECT_NE(written.find("#4 not dismissed: status=todo, mission=Some(8), starting=false"), std::string::npos);
  EXPECT_NE(written.find("#5 not dismissed: status=todo, mission=None, starting=true"), std::string::npos);
  EXPECT_NE(written.find("#2 not dismissed: it is gone or archived already"), std::string::npos);
  EXPECT_NE(written.find("3 ticket(s) dismissed from the board in " + key), std::string::npos);

  // The issue can still be read by id after its active file has moved to the archive. A dismissed
  // waiting ticket ends as done, with a comment that differs from the one for an untouched ticket.
  hub::Issue waiting = stored(1);
  EXPECT_TRUE(fs::exists(hub::archived_issue_path(hub, 1)));
  EXPECT_FALSE(fs::exists(hub::active_issue_path(hub, 1)));
  EXPECT_EQ(waiting.status, "done");
  EXPECT_EQ(waiting.comments.back().text, "Discarded from the board while waiting.");
  EXPECT_EQ(waiting.comments.back().author, "Me");
  EXPECT_EQ(stored(2).comments.back().text, "Dismissed from the board.");
  EXPECT_TRUE(fs::exists(hub::active_issue_path(hub, 3)));

  EXPECT_EQ(call("dismiss_issues", {{"project", key}, {"ids", Json::array()}}).value(), Json::array());
  // Without folder.json the hub no longer knows the project's folder, which the discarder is given
  // as its first argument. The call is refused even though ticket 3 has no mission.
  fs::remove(hub / "folder.json");
  auto no_folder = call("dismiss_issues", {{"project", key}, {"ids", {3}}});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "This project has no folder recorded.");
}

}  // namespace
}  // namespace bm::app::commands
