/*
 * Checks what happens to a mission between the caller's JSON and the stored file. A save looks at
 * the copy already on disk and at the issues linked to the mission, then may refuse, adjust the
 * status, stamp or drop fields, and create, close or remove tickets. Most tests therefore set up
 * the stored mission and its issues first, save once or twice, and inspect the returned JSON, the
 * files and the log. The wait rules are also tested directly on values in memory, and the last
 * tests cover the summary reader and the searches built on many files.
 */
#include "store/store_missions.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "store/store_scan.h"
#include "store/store_selections.h"
#include "store_fixture.h"

namespace bm::mcp {
namespace {

using namespace testing;

using MissionFiles = testing::StoreTest;

// Reading is lenient where saving is strict: a missing, non-text or unknown status comes back as
// planning, while a save with an unknown status is refused.
TEST_F(MissionFiles, UnknownStatusesReadAsPlanning) {
  struct {
    const char* file;
    const char* status;
  } cases[] = {
      {R"({"id":1,"status":"aborted"})", "planning"}, {R"({"id":1})", "planning"},
      {R"({"id":1,"status":3})", "planning"},         {R"({"id":1,"status":"waiting"})", "waiting"},
      {R"({"id":1,"status":"merged"})", "merged"},
  };
  for (const auto& c : cases) {
    write_text(mission_path(1), c.file);
    EXPECT_EQ((*read_mission_json(ctx, 1))["status"], c.status) << c.file;
  }
  EXPECT_FALSE(read_mission_json(ctx, 2));
}

TEST_F(MissionFiles, AnUnknownStatusIsRefusedAndNothingWritten) {
  put_mission({{"id", 7}, {"status", "running"}});
  // The file is compared as text, so even a rewrite with equal content but different key order
  // would show up.
  std::string before = read_text(mission_path(7));
  auto saved = save_mission_json(ctx, {{"id", 7}, {"status", "done"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Status must be one of: planning, running, merged, waiting.");
  EXPECT_EQ(read_text(mission_path(7)), before);
}

TEST_F(MissionFiles, AMergedMissionStaysMerged) {
  put_mission({{"id", 7}, {"status", "merged"}});
  // The merge on disk wins over the status in this save. The flags that describe a running mission
  // are dropped with it, even blocked, which is false, while an unrelated key like keep is still
  // stored.
  auto saved = save_mission_json(ctx, {{"id", 7}, {"status", "running"}, {"stuck", true}, {"blocked", false},
                                       {"startError", "x"}, {"keep", 1}});
  ASSERT_TRUE(saved) << saved.error();
  Json stored = file_json(mission_path(7));
  EXPECT_EQ(stored["status"], "merged");
  EXPECT_FALSE(stored.contains("stuck"));
  EXPECT_FALSE(stored.contains("blocked"));
  EXPECT_FALSE(stored.contains("startError"));
  EXPECT_EQ(stored["keep"], 1);
  EXPECT_NE(log().find("mission: 7 stays merged: a save as running, stuck came after its merge"), std::string::npos);
}

TEST_F(MissionFiles, FinishingWaitsForTheWaitingTicket) {
  put_issue({{"id", 2}, {"mission", 4}, {"status", "waiting"}});
  put_issue({{"id", 5}, {"mission", 4}, {"status", "todo"}});
  put_mission({{"id", 4}, {"status", "running"}});
  auto refused = save_mission_json(ctx, {{"id", 4}, {"status", "running"}, {"finished", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Move the waiting ticket back to todo before finishing its mission.");
  // The same waiting ticket does not hold back a save that records the merge.
  EXPECT_TRUE(save_mission_json(ctx, {{"id", 4}, {"status", "merged"}, {"finished", true}}));

  put_mission({{"id", 4}, {"status", "running"}, {"finished", true}});
  EXPECT_TRUE(save_mission_json(ctx, {{"id", 4}, {"status", "running"}, {"finished", true}}));
}

// Of several linked issues the one with the lowest id is the ticket, whatever order the
// folder lists them in ("12.json" before "3.json").
TEST_F(MissionFiles, TheLowestNumberedLinkedIssueIsTheTicket) {
  put_issue({{"id", 12}, {"mission", 4}, {"status", "todo"}});
  put_issue({{"id", 3}, {"mission", 4}, {"status", "waiting"}});
  put_mission({{"id", 4}, {"status", "running"}});
  auto refused = save_mission_json(ctx, {{"id", 4}, {"status", "running"}, {"finished", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Move the waiting ticket back to todo before finishing its mission.");
}

TEST_F(MissionFiles, TheWaitFollowsTheTicket) {
  put_issue({{"id", 3}, {"mission", 6}, {"status", "waiting"}, {"waitingOn", "user"}});
  put_mission({{"id", 6}, {"status", "running"}});
  // The caller asks for running, but the waiting ticket turns the mission to waiting. The former
  // status moves to statusBeforeWait and the ticket's waitingOn is copied over.
  auto waiting = save_mission_json(ctx, {{"id", 6}, {"status", "running"}, {"starts", 2}});
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["status"], "waiting");
  EXPECT_EQ((*waiting)["statusBeforeWait"], "running");
  EXPECT_EQ((*waiting)["waitingOn"], "user");
  EXPECT_NE(log().find("mission: 6 running -> waiting"), std::string::npos);

  put_issue({{"id", 3}, {"mission", 6}, {"status", "todo"}});
  auto back = save_mission_json(ctx, *waiting);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["status"], "running");
  for (const char* key : {"statusBeforeWait", "waitingOn", "starts"}) EXPECT_FALSE(back->contains(key)) << key;
}

TEST(MissionWait, LeavingAWaitWithoutAFormerStatus) {
  // A null ticket stands for a mission with no waiting ticket. With no statusBeforeWait to
  // restore, the status is inferred: running if there are criteria, planning if not.
  Json plain = Json::parse(R"({"status":"waiting"})");
  reconcile_mission_wait(plain, nullptr);
  EXPECT_EQ(plain["status"], "planning");
  Json with_criterion = Json::parse(R"({"status":"waiting","criteria":[{"text":"t"}]})");
  reconcile_mission_wait(with_criterion, nullptr);
  EXPECT_EQ(with_criterion["status"], "running");
  // An aborted mission is left exactly as it is, including waitingOn. A finished one also keeps
  // its status but loses both wait fields, so the two must not be treated alike.
  Json aborted = Json::parse(R"({"status":"waiting","aborted":true,"waitingOn":"x"})");
  reconcile_mission_wait(aborted, nullptr);
  EXPECT_EQ(aborted["status"], "waiting");
  EXPECT_EQ(aborted["waitingOn"], "x");
  Json finished = Json::parse(R"({"status":"waiting","finished":true,"waitingOn":"x","statusBeforeWait":"running"})");
  reconcile_mission_wait(finished, nullptr);
  EXPECT_EQ(finished.dump(), R"({"status":"waiting","finished":true})");
}

TEST(MissionWait, EnteringAWaitClearsNudgesAndMaybeStuck) {
  Json ticket = Json::parse(R"({"status":"waiting"})");
  // A wait clears stuck unless the mission has a cause of its own that outlasts the wait. A
  // startError is one, and so are 4 regrades but not 3. A limit on both engines keeps stuck, while
  // a limit on claude does not when the mission runs on codex.
  struct {
    const char* mission;
    bool stuck_stays;
  } cases[] = {
      {R"({"status":"running","stuck":true,"nudged":1,"nudges":2,"nudgedAt":3})", false},
      {R"({"status":"running","stuck":true,"nudged":1,"startError":"e"})", true},
      {R"({"status":"running","stuck":true,"nudged":1,"regrades":4})", true},
      {R"({"status":"running","stuck":true,"nudged":1,"regrades":3})", false},
      {R"({"status":"running","stuck":true,"nudged":1,"limitedEngines":["codex","claude"]})", true},
      {R"({"status":"running","stuck":true,"nudged":1,"limitedEngines":["claude"],"engine":"codex"})", false},
  };
  for (const auto& c : cases) {
    Json m = Json::parse(c.mission);
    reconcile_mission_wait(m, &ticket);
    EXPECT_EQ(m.contains("stuck"), c.stuck_stays) << c.mission;
    EXPECT_FALSE(m.contains("nudged") || m.contains("nudges") || m.contains("nudgedAt")) << c.mission;
    // This ticket has no waitingOn, so the mission must not gain an empty or null one.
    EXPECT_FALSE(m.contains("waitingOn"));
    EXPECT_EQ(m["status"], "waiting");
  }
}

TEST_F(MissionFiles, TheLineStampIsKeptWhileInLine) {
  Json in_line = {{"id", 5}, {"status", "running"}, {"finished", true}, {"branch", "b"}};
  auto first = save_mission_json(ctx, in_line);
  ASSERT_TRUE(first);
  double lined = (*first)["lined"].get<double>();
  // The object saved here still has no lined value, so the equal stamp can only come from the
  // stored copy. A new stamp on each save would cost the mission its place in line.
  auto second = save_mission_json(ctx, in_line);
  EXPECT_EQ((*second)["lined"].get<double>(), lined);

  // The stored mission is already in line but has no lined value, so its updated time, 123.5, is
  // taken over instead of the current time.
  put_mission({{"id", 5}, {"status", "running"}, {"finished", true}, {"branch", "b"}, {"updated", 123.5}});
  auto from_updated = save_mission_json(ctx, in_line);
  EXPECT_EQ((*from_updated)["lined"].get<double>(), 123.5);

  Json out = in_line;
  // A stuck mission leaves the line. The line fields go even though the caller passes them in, so
  // an old copy cannot bring them back.
  out["stuck"] = true;
  out["lined"] = 1;
  out["wentAhead"] = true;
  out["stacked"] = 1;
  out["stackSize"] = 2;
  auto left = save_mission_json(ctx, out);
  for (const char* key : {"lined", "wentAhead", "stacked", "stackSize"}) EXPECT_FALSE(left->contains(key)) << key;

  Json fresh = in_line;
  // The stored copy is out of line after the previous save, so this one enters anew. The caller's
  // value of 1 is replaced by a later stamp, which keeps a mission from returning to its old
  // place.
  fresh["lined"] = 1;
  auto again = save_mission_json(ctx, fresh);
  EXPECT_GT((*again)["lined"].get<double>(), 1);
}

TEST_F(MissionFiles, AFirstSaveLogsNoStatusChangeAndGetsATicket) {
  auto saved = save_mission_json(ctx, {{"id", 9}, {"status", "running"}, {"title", "Ship it"}});
  ASSERT_TRUE(saved);
  // There is no stored status to compare with on a first save, so no change is logged.
  EXPECT_EQ(log().find("mission: 9 "), std::string::npos);
  // No issue was linked beforehand, so the save itself creates one. It takes the mission's title
  // and starts as doing, with an empty label list.
  auto tickets = issues_of_mission(ctx, 9);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0]["title"], "Ship it");
  EXPECT_EQ(tickets[0]["status"], "doing");
  EXPECT_EQ(tickets[0]["labels"], Json::array());
  EXPECT_NE(log().find(fmt::format("issue: #{} created for mission 9", tickets[0]["id"].get<int>())), std::string::npos);
  EXPECT_EQ(log().find("tagged suggested"), std::string::npos);
}

TEST_F(MissionFiles, ExtraTicketsAreRemovedAndAMergeClosesTheTicket) {
  put_issue({{"id", 2}, {"mission", 3}, {"status", "doing"}});
  put_issue({{"id", 8}, {"mission", 3}, {"status", "todo"}});
  // One save does two things: the lowest numbered issue, 2, stays as the ticket and issue 8 loses
  // its file, then the merge moves the remaining ticket to done.
  ASSERT_TRUE(save_mission_json(ctx, {{"id", 3}, {"status", "merged"}}));
  EXPECT_FALSE(std::filesystem::exists(issue_path(8)));
  EXPECT_EQ(file_json(issue_path(2))["status"], "done");
  EXPECT_NE(log().find("#8 removed: mission 3 already has #2"), std::string::npos);
}

TEST_F(MissionFiles, SummariesReadTheirFieldsLeniently) {
  // Each field falls back by itself instead of failing the file: 12.9 is cut to 12, "Running"
  // fails the exact match and reads as planning, the 3 among the docs is skipped, and a paused
  // value of 1 is not true.
  write_text(mission_path(1), R"({"id":12.9,"status":"Running","docs":["Plan",3,"Design"],"paused":1,"finished":true})");
  std::string buffer;
  auto s = read_mission_summary(ctx, mission_path(1), buffer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 12);
  EXPECT_EQ(s->status, "planning");
  EXPECT_EQ(s->docs, (std::vector<std::string>{"Plan", "Design"}));
  EXPECT_FALSE(s->paused);
  EXPECT_TRUE(s->finished);
  // A text id reads as 0, not 7, and docs that are not a list are reported as absent rather than
  // as an empty list.
  write_text(mission_path(2), R"({"id":"7","docs":"Plan"})");
  s = read_mission_summary(ctx, mission_path(2), buffer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 0);
  EXPECT_FALSE(s->docs);
  // Leniency ends at the file as a whole: a second object, trailing text, empty content or an
  // array yields no summary.
  for (const char* broken : {R"({"id":1}{"id":2})", R"({"id":1} x)", "", "[1]"}) {
    write_text(mission_path(3), broken);
    EXPECT_FALSE(read_mission_summary(ctx, mission_path(3), buffer)) << broken;
  }
}

TEST_F(MissionFiles, MissionsCitingDocumentsAndOpenTitlesSkipBrokenFiles) {
  put_mission({{"id", 2}, {"status", "running"}, {"title", "Ship the Roadmap"}, {"docs", {"Roadmap", "Design"}}});
  put_mission({{"id", 10}, {"status", "merged"}, {"title", "Ship it again"}, {"docs", {"Roadmap"}}});
  put_mission({{"id", 5}, {"status", "waiting"}, {"title", "Other"}, {"docs", {"Notes"}}});
  // The broken file sits between missions 5 and 10 in number, so finding 10 shows that the scan
  // goes on past it. The log check at the end makes sure the skip is not silent.
  write_text(mission_path(7), "{not json");
  std::vector<std::int64_t> ids;
  // Merged missions count here, unlike in the title search below, so 10 is included.
  missions_citing_doc(ctx, "Roadmap", ids);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 10}));
  ids.clear();
  missions_citing_docs(ctx, {"Notes", "Design", "Roadmap"}, ids);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 5, 10}));  // each mission once, by file order
  // The title is matched as a prefix without regard to case. Mission 10 also starts with "ship"
  // but is merged, so 2 is returned.
  auto open = find_open_mission_by_title(ctx, "ship");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->id, 2);
  EXPECT_EQ(open->status, "running");
  EXPECT_TRUE(find_open_mission_by_title(ctx, "ship the road"));  // a prefix that ends inside a word
  EXPECT_FALSE(find_open_mission_by_title(ctx, "ship it"));        // only the merged one matches
  EXPECT_NE(read_text(data() / "logs" / "brindlemor.log").find("missions/7.json"),
            std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
