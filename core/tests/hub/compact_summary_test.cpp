/*
 * Checks that issue and mission files survive being packed into compact summaries. Each test
 * decodes JSON, packs it and reads the values back through accessors, then looks at the storage:
 * common values belong in codes, ids or small numbers, and the separate rare record should exist
 * only when something does not fit. Both sides matter, since a value that reads back correctly may
 * still have cost a rare record it did not need.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "hub/issue_summary.h"
#include "hub/issue_wire.h"
#include "hub/mission_summary.h"

namespace bm::hub {
namespace {

// An issue file of the given keys over a plain one (a key given replaces the plain one's).
IssueSummary issue(std::string_view keys) {
  Json file = Json::parse(
      R"({"id":4,"title":"Fix it","body":"","status":"todo","assignee":"ann","created":1,"updated":2,"comments":[]})");
  // The doubled braces are literal ones around the keys, so callers pass bare "key":value pairs.
  Json given = Json::parse(fmt::format("{{{}}}", keys));
  for (auto& [key, value] : given.items()) file[key] = value;
  auto s = decode_issue_summary(file.dump());
  EXPECT_TRUE(s) << (s ? "" : s.error());
  // The check above does not stop the test, so a failed decode must still return something; an
  // empty summary avoids reading a missing value.
  return s ? std::move(*s) : IssueSummary{};
}

// Unlike in issue(), the keys are appended after the fixed ones, so callers should not pass id,
// title, goal or status again.
MissionSummary mission(std::string_view keys) {
  auto wire = hub::decode_mission_wire(fmt::format(
      R"({{"id":9,"title":"Ship","goal":"Ship","status":"running"{}}})", keys.empty() ? "" : fmt::format(",{}", keys)));
  EXPECT_TRUE(wire) << (wire ? "" : wire.error());
  return pack_mission_summary(wire ? std::move(*wire) : hub::MissionWire{});
}

TEST(IssueSummaryPacking, StatusWordsBecomeCodesAndOtherTextIsKept) {
  // Matching is exact: "Doing" with a capital is not the known word and must come back as written.
  // The empty status is also "other", yet it needs no stored text.
  struct {
    const char* status;
    IssueStatusCode code;
  } cases[] = {{"todo", IssueStatusCode::todo},   {"waiting", IssueStatusCode::waiting},
               {"doing", IssueStatusCode::doing}, {"review", IssueStatusCode::review},
               {"done", IssueStatusCode::done},   {"Doing", IssueStatusCode::other},
               {"", IssueStatusCode::other}};
  for (const auto& c : cases) {
    auto wire = decode_issue_wire(fmt::format(
        R"({{"id":1,"title":"T","body":"","status":"{}","assignee":"","created":0,"updated":0,"comments":[]}})",
        c.status));
    ASSERT_TRUE(wire);
    IssueSummary s = pack_issue_summary(std::move(*wire));
    EXPECT_EQ(s.status_code(), c.code) << c.status;
    EXPECT_EQ(s.status(), c.status);
    // Only a status of its own, non-empty text needs the rare record.
    EXPECT_EQ(s.rare != nullptr, c.code == IssueStatusCode::other && *c.status) << c.status;
  }
}

TEST(IssueSummaryPacking, MissionLinkInlineOnlyInItsRange) {
  // An inline 0 means that nothing is stored inline, so only 1 to 2147483647 fits there. A real
  // link to 0, a negative one or 2147483648 must go to the rare record, or it would be lost or
  // read as no link.
  struct {
    const char* keys;
    std::optional<std::int64_t> linked;
    std::uint32_t inline_value;
  } cases[] = {
      {"", std::nullopt, 0},
      {R"("mission":7)", 7, 7},
      {R"("mission":2147483647)", 2147483647, 2147483647u},
      {R"("mission":2147483648)", 2147483648, 0},
      {R"("mission":0)", 0, 0},
      {R"("mission":-3)", -3, 0},
  };
  for (const auto& c : cases) {
    IssueSummary s = issue(c.keys);
    EXPECT_EQ(s.mission(), c.linked) << c.keys;
    EXPECT_EQ(s.mission_inline, c.inline_value) << c.keys;
    // A rare record is expected exactly where a link exists but its inline value is 0.
    EXPECT_EQ(s.rare != nullptr, c.linked && c.inline_value == 0) << c.keys;
  }
}

TEST(IssueSummaryPacking, AuthorFallsBackToTheFirstComment) {
  // The first comment's author stands in only when the issue names none; an author of its own
  // wins, and with neither there is no author. The comments themselves are reduced to a count.
  IssueSummary from_comment =
      issue(R"("comments":[{"author":"alice","text":"x","time":1},{"author":"bo","text":"y","time":2}])");
  EXPECT_EQ(from_comment.author(), "alice");
  EXPECT_EQ(from_comment.comment_count, 2u);
  EXPECT_EQ(issue(R"("author":"carol","comments":[{"author":"alice","text":"x","time":1}])").author(), "carol");
  EXPECT_FALSE(issue("").author());
}

TEST(IssueSummaryPacking, ShortTextsShareOneIdAndLongOnesAreOwnCopies) {
  IssueSummary a = issue(R"("waitingOn":"review by ann","starting":"now")");
  IssueSummary b = issue(R"("waitingOn":"review by ann","starting":"now")");
  // Equal packed words mean that both issues hold the same text ids, so the repeated texts are
  // stored once.
  EXPECT_EQ(a.packed, b.packed);  // same ids, same codes
  EXPECT_EQ(a.rare, nullptr);
  EXPECT_EQ(a.assignee(), "ann");
  EXPECT_EQ(a.waiting_on(), "review by ann");
  EXPECT_EQ(a.starting(), "now");

  // At 129 characters the text is too long to share, so it must land in the rare record and still
  // read back whole. The {0} below puts it into both fields.
  std::string long_text(129, 'w');
  IssueSummary c = issue(fmt::format(R"("assignee":"{0}","waitingOn":"{0}")", long_text));
  ASSERT_NE(c.rare, nullptr);
  EXPECT_EQ(c.assignee(), long_text);
  EXPECT_EQ(c.waiting_on(), long_text);
  EXPECT_FALSE(c.starting());
}

TEST(IssueSummaryPacking, FlagsAndRareFieldsReadBack) {
  IssueSummary plain = issue("");
  EXPECT_FALSE(plain.unseen());
  EXPECT_FALSE(plain.follows());
  EXPECT_EQ(plain.rare, nullptr);
  IssueSummary full = issue(
      R"("unseen":false,"follows":1,"labels":["bug"],"due":"2026-01-02","retried":"once","startFailed":true,"goalLoop":false)");
  // Unseen has three states. Comparing with false fails on an absent value, so this proves that an
  // explicit false is kept apart from the plain issue's missing one.
  EXPECT_EQ(full.unseen(), false);
  // The file gives the number 1 here, which reads as true.
  EXPECT_TRUE(full.follows());
  EXPECT_EQ(full.labels(), std::vector<std::string>{"bug"});
  EXPECT_EQ(full.due(), Json("2026-01-02"));
  EXPECT_EQ(full.retried(), "once");
  EXPECT_EQ(full.start_failed(), true);
  EXPECT_EQ(full.goal_loop(), false);
  EXPECT_EQ(issue(R"("unseen":true)").unseen(), true);
}

TEST(MissionSummaryPacking, StatusCodes) {
  // As with issues, case matters: "Running" is no known status and keeps its own text.
  struct {
    const char* status;
    MissionStatusCode code;
  } cases[] = {{"planning", MissionStatusCode::planning},
               {"running", MissionStatusCode::running},
               {"merged", MissionStatusCode::merged},
               {"waiting", MissionStatusCode::waiting},
               {"stopped", MissionStatusCode::stopped},
               {"Running", MissionStatusCode::other},
               {"", MissionStatusCode::other}};
  for (const auto& c : cases) {
    auto wire =
        hub::decode_mission_wire(fmt::format(R"({{"id":1,"title":"T","goal":"T","status":"{}"}})", c.status));
    ASSERT_TRUE(wire);
    MissionSummary packed = pack_mission_summary(std::move(*wire));
    EXPECT_EQ(packed.status_code, c.code) << c.status;
    EXPECT_EQ(packed.status(), c.status);
  }
}

TEST(MissionSummaryPacking, GoalKeptOnlyWhenItDiffersFromTheTitle) {
  // Takes title and goal as they stand inside JSON strings, so escapes must be written for JSON.
  auto packed = [](std::string_view title, std::string_view goal) {
    auto wire = hub::decode_mission_wire(
        fmt::format(R"({{"id":1,"title":"{}","goal":"{}","status":"running"}})", title, goal));
    EXPECT_TRUE(wire);
    return pack_mission_summary(std::move(*wire));
  };
  // The doubled backslash reaches the decoder as a JSON tab. Blanks around the goal are ignored in
  // the comparison, so nothing extra is stored and goal() answers with the title.
  MissionSummary same = packed("Ship it", "  Ship it \\t");
  EXPECT_EQ(same.rare, nullptr);
  EXPECT_EQ(same.goal(), "Ship it");
  MissionSummary other = packed("Ship it", "Ship it to every user");
  ASSERT_NE(other.rare, nullptr);
  EXPECT_EQ(other.goal(), "Ship it to every user");
  // A differing goal needs the rare record but none of the rare fields within it.
  EXPECT_EQ(other.rare_fields(), nullptr);
}

TEST(MissionSummaryPacking, MergedPoolSlotDropsTheFolderAndPacksTheBranch) {
  // A folder inside .pool and a branch shaped like an issue key: together with the merged status
  // they allow the smallest form.
  constexpr const char* kPool = R"("directory":"/home/u/worktrees/.pool/3","branch":"BRI-42")";
  auto pack = [](std::string_view keys) {
    auto wire = hub::decode_mission_wire(fmt::format(R"({{"id":9,"title":"Ship","goal":"Ship",{}}})", keys));
    EXPECT_TRUE(wire) << (wire ? "" : wire.error());
    return pack_mission_summary(wire ? std::move(*wire) : hub::MissionWire{});
  };
  // The folder is dropped for good and the branch shrinks to a packed form with the number 42, so
  // no rare record is needed.
  MissionSummary in_pool = pack(fmt::format(R"("status":"merged",{})", kPool));
  EXPECT_FALSE(in_pool.directory());
  EXPECT_EQ(in_pool.branch(), "BRI-42");
  EXPECT_EQ(in_pool.branch_number, 42u);
  EXPECT_EQ(in_pool.rare, nullptr);

  // Same folder and branch, but the mission is not merged: the folder must stay, and the branch is
  // kept as text with its number left at 0.
  MissionSummary running = pack(fmt::format(R"("status":"running",{})", kPool));
  EXPECT_EQ(running.directory(), "/home/u/worktrees/.pool/3");
  EXPECT_EQ(running.branch(), "BRI-42");
  EXPECT_EQ(running.branch_number, 0u);
  ASSERT_NE(running.rare, nullptr);
  EXPECT_EQ(running.rare->branch, "BRI-42");

  // Merged, but the folder lies outside .pool, so it is kept and the branch is not packed either.
  MissionSummary outside = pack(R"("status":"merged","directory":"/home/u/work/bri","branch":"BRI-42")");
  EXPECT_EQ(outside.directory(), "/home/u/work/bri");
  EXPECT_EQ(outside.branch_number, 0u);
  EXPECT_EQ(outside.branch(), "BRI-42");

  // The .pool folder must also be recognised between backslashes; the JSON escapes decode to
  // single ones.
  MissionSummary windows = pack(R"("status":"merged","directory":"C:\\w\\.pool\\1","branch":"A1-9")");
  EXPECT_FALSE(windows.directory());
  EXPECT_EQ(windows.branch(), "A1-9");

  // A merged mission whose clean-up is still pending keeps its folder.
  MissionSummary cleaning = pack(fmt::format(R"("status":"merged","cleanupPid":77,{})", kPool));
  EXPECT_EQ(cleaning.directory(), "/home/u/worktrees/.pool/3");
  EXPECT_EQ(cleaning.cleanup_pid(), 77);

  // A merged mission with no folder at all has nothing to keep, so its branch is packed too.
  MissionSummary no_folder = pack(R"("status":"merged","branch":"BRI-7")");
  EXPECT_FALSE(no_folder.directory());
  EXPECT_EQ(no_folder.branch_number, 7u);
}

TEST(MissionSummaryPacking, IssueKeyBranchForm) {
  // The compact form is one to four capitals or digits starting with a letter, a dash, and a
  // number from 1 to 4294967295, the largest that 32 bits hold. A leading zero is refused because
  // "BRI-042" stored as 42 would read back as "BRI-42". Zero is refused because branch_number 0
  // marks a branch that is not packed.
  struct {
    const char* branch;
    bool compact;
  } cases[] = {{"BRI-42", true},   {"A1-9", true},    {"ABCD-4294967295", true}, {"BRI-042", false}, {"bri-42", false},
               {"ABCDE-1", false}, {"BRI-0", false},  {"BRI-4294967296", false}, {"1BR-2", false},   {"BRI-", false},
               {"-4", false},      {"BRI-4a", false}, {"BRI-42-x", false},       {"B_I-4", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(issue_key_branch(c.branch).has_value(), c.compact) << c.branch;
    auto wire = hub::decode_mission_wire(fmt::format(
        R"({{"id":1,"title":"T","goal":"T","status":"merged","directory":"/w/.pool/1","branch":"{}"}})", c.branch));
    ASSERT_TRUE(wire);
    MissionSummary s = pack_mission_summary(std::move(*wire));
    // Whichever way it is stored, the branch must read back letter for letter.
    EXPECT_EQ(s.branch(), c.branch);
    EXPECT_EQ(s.branch_number != 0, c.compact) << c.branch;
  }
}

TEST(MissionSummaryPacking, OptionalFieldsReadBackAndAbsentTimesAreNaN) {
  MissionSummary plain = mission("");
  // None of the optional keys is given, and their absence alone must not create a rare record.
  EXPECT_EQ(plain.rare, nullptr);
  EXPECT_FALSE(plain.created());
  EXPECT_FALSE(plain.updated());
  EXPECT_FALSE(plain.finished());
  EXPECT_FALSE(plain.agent());
  EXPECT_FALSE(plain.branch());

  // The flags mix true and false so that an explicit false is told apart from an absent flag. The
  // second criterion is written as an array by place and must count as well: two in total, one
  // passed.
  MissionSummary full = mission(
      R"("created":10.5,"updated":20,"finished":true,"stuck":false,"queued":true,"paused":false,"conflict":true,)"
      R"("agent":"claude","baseBranch":"main","baseDirectory":"/repo","bot":"scout","mergedCommit":"abc",)"
      R"("finishedAs":0,"blocked":"key","lined":3,"blockedTries":2,"leftWorkAgedAt":5,"criteria":[{"passed":true},[false]])");
  EXPECT_EQ(full.created(), 10.5);
  EXPECT_EQ(full.updated(), 20);
  EXPECT_EQ(full.finished(), true);
  EXPECT_EQ(full.stuck(), false);
  EXPECT_EQ(full.queued(), true);
  EXPECT_EQ(full.paused(), false);
  EXPECT_EQ(full.conflict(), true);
  EXPECT_EQ(full.agent(), "claude");
  EXPECT_EQ(full.base_branch(), "main");
  EXPECT_EQ(full.base_directory(), "/repo");
  EXPECT_EQ(full.bot(), "scout");
  EXPECT_TRUE(full.merged_commit());
  // The file gives 0 here, so this checks that the value is present, not that it is nonzero.
  EXPECT_TRUE(full.finished_as());
  EXPECT_EQ(full.blocked(), "key");
  EXPECT_EQ(full.lined(), 3);
  EXPECT_EQ(full.blocked_tries(), 2);
  EXPECT_EQ(full.left_work_aged_at(), 5u);
  EXPECT_EQ(full.criteria.total, 2u);
  EXPECT_EQ(full.criteria.passed, 1u);
  // Short texts cost ids, not copies: two missions on one agent and base share them.
  MissionSummary again = mission(R"("agent":"claude","baseBranch":"main")");
  EXPECT_EQ(again.agent_id, full.agent_id);
  EXPECT_EQ(again.base_branch_id, full.base_branch_id);
  EXPECT_EQ(again.rare, nullptr);
}

}  // namespace
}  // namespace bm::hub
