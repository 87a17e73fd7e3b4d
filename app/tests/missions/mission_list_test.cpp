/*
 * Checks the JSON that the window gets for a hub's missions, down to the exact text and key order.
 * Tests write mission files, issues and session records straight into a temporary hub, call
 * mission_list, and compare the views that come back. A large table covers the rules for single
 * fields, one mission at a time; later tests cover merged missions, places in the merge lines and
 * the cap on merged missions. A few call build_mission_view or attachment_path_key directly, where
 * the list would hide the case.
 */
#include "bodies/mission_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../commands/hub_fixture.h"
#include "hub/issue_store.h"
#include "hub/wait_reason.h"

namespace bm::app::commands {
namespace {

class MissionListTest : public HubCommandsTest {
 protected:
  void put(const hub::Mission& m) {
    fs::create_directories(hub / "missions");
    // Writes the encoded record directly, so the file holds just what the test set.
    write_text(hub / "missions" / fmt::format("{}.json", m.id), hub::encode_mission(m));
  }
  static hub::Mission plain(std::int64_t id, std::string status = "planning") {
    hub::Mission m;
    m.id = id;
    m.title = fmt::format("Mission {}", id);
    // Padded with spaces so that tests which show the goal also prove that it is trimmed.
    m.goal = "  the goal  ";
    m.status = std::move(status);
    return m;
  }
  static hub::Mission lined(std::int64_t id, double at) {
    // Finished, with a branch and a base, is what puts a running mission into a merge line. The
    // given time decides its rank among missions with the same base.
    hub::Mission m = plain(id, "running");
    m.finished = true;
    m.branch = fmt::format("b{}", id);
    m.base_branch = "work";
    m.lined = at;
    return m;
  }
  // A stored issue that names the mission, with the given extra keys.
  std::int64_t issue_naming(std::int64_t mission, Json extra = Json::object()) {
    auto made = hub::create_issue(hub, fmt::format("Issue for {}", mission), "", "me");
    EXPECT_TRUE(made) << made.error();
    hub::Issue issue = *made;
    issue.mission = mission;
    // Extra keys are set after the issue is created, so they need the second write below to reach
    // the file.
    for (const auto& entry : extra.items()) issue.extra.set(entry.key(), entry.value());
    auto saved = hub::write_issue(hub, issue);
    EXPECT_TRUE(saved) << saved.error();
    return issue.id;
  }
  // The last activity is taken as Json so that a case can store something that is not a number.
  void session(std::string_view id, std::int64_t mission, Json last_active) {
    fs::path folder = system::data_dir() / "sessions" / id;
    fs::create_directories(folder);
    Json meta = {{"id", id}, {"hub", hub.string()}, {"mission", mission}, {"lastActive", last_active}};
    write_text(folder / "meta.json", meta.dump());
  }
  std::string key_of(std::int64_t issue) { return fmt::format("{}-{}", hub::ticket_prefix(hub), issue); }
};

// What every case's mission shares: running, nothing else known.
constexpr std::string_view kNulls =
    R"("waitingOn":null,"place":null,"ticket":null,"baseBranch":null,"branch":null,"directory":null,)"
    R"("agent":null,"summary":null,)";

std::string bare(std::int64_t id, std::string_view title, std::string_view tail) {
  // Doubled braces stand for single ones in the output. The tail follows the last fixed key, so it
  // must start with its own comma, as in ,"drafting":true. No goal key appears because the table's
  // cases clear the goal.
  return fmt::format(R"({{"id":{},"title":"{}","status":"running","phase":"notStarted",{}"checks":[],)"
                     R"("stuck":false,"finished":false,"blocked":null,"criteria":0,"passed":0{}}})",
                     id, title, kNulls, tail);
}

TEST_F(MissionListTest, EachViewRuleGivesItsExactText) {
  fs::create_directories(hub / "files");
  write_text(hub / "files" / "a.txt", "a");
  write_text(hub / "files" / "b.txt", "b");
  // The canonical spelling resolves links in the temporary folder's path, so the expected text
  // does not depend on where that folder lies.
  std::string a = fs::canonical(hub / "files" / "a.txt").string();
  std::string b = fs::canonical(hub / "files" / "b.txt").string();

  // The wanted text is a function because it may depend on what change() stored, such as the
  // number of a newly created issue. So change() has to run before want().
  struct Case {
    const char* rule;
    std::int64_t id;
    std::function<void(hub::Mission&)> change;
    std::function<std::string()> want;
  };
  std::int64_t attached_issue = 0;
  Case cases[] = {
      {"a display title is trimmed", 11, [](auto& m) { m.extra.set("displayTitle", "  Shown  "); },
       [] { return bare(11, "Shown", R"(,"drafting":true)"); }},
      {"a blank display title shows the stored title", 12, [](auto& m) { m.extra.set("displayTitle", " \t "); },
       [] { return bare(12, "Mission 12", R"(,"drafting":true)"); }},
      {"a mission with criteria is not drafting", 13,
       [](auto& m) { m.criteria.push_back({1, "builds", "make", true, std::nullopt, std::nullopt, {}}); },
       [] {
         // One criterion that passed gives "criteria":1 and "passed":1, and the "drafting" key is
         // left out altogether instead of being sent as false.
         return fmt::format(R"({{"id":13,"title":"Mission 13","status":"running","phase":"notStarted",{})"
                            R"("checks":[{{"text":"builds","check":"make","passed":true,"output":null}}],)"
                            R"("stuck":false,"finished":false,"blocked":null,"criteria":1,"passed":1}})",
                            kNulls);
       }},
      {"a planning mission drafts even with criteria", 14,
       [](auto& m) {
         m.status = "planning";
         // A criterion without a result is counted in "criteria" but not in "passed", and its open
         // fields are sent as null.
         m.criteria.push_back({1, "builds", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}});
       },
       [] {
         return fmt::format(R"({{"id":14,"title":"Mission 14","status":"planning","phase":"notStarted",{})"
                            R"("checks":[{{"text":"builds","check":null,"passed":null,"output":null}}],)"
                            R"("stuck":false,"finished":false,"blocked":null,"criteria":1,"passed":0,)"
                            R"("drafting":true}})",
                            kNulls);
       }},
      {"progressAt needs progress", 15, [](auto& m) { m.extra.set("progressAt", 100); },
       [] { return bare(15, "Mission 15", R"(,"drafting":true)"); }},
      {"a blank progress sends neither", 16,
       [](auto& m) {
         // The blank text counts as no progress, and the time is dropped with it even though it is
         // valid.
         m.extra.set("progress", "   ");
         m.extra.set("progressAt", 100);
       },
       [] { return bare(16, "Mission 16", R"(,"drafting":true)"); }},
      {"progress is trimmed and brings its time", 17,
       [](auto& m) {
         m.extra.set("progress", "  half way ");
         // Stored seconds become milliseconds on another zero point: 100.5 + 978307200 =
         // 978307300.5 seconds, sent as 978307300500. The added number is the Unix time of the
         // start of 2001 in UTC.
         m.extra.set("progressAt", 100.5);
       },
       [] { return bare(17, "Mission 17", R"(,"drafting":true,"progress":"half way","progressAt":978307300500)"); }},
      {"requirement documents are trimmed, blanks dropped, repeats kept", 18,
       [](auto& m) {
         m.goal = "see [[Other]]";
         // " Plan " is trimmed, the blank and the number 3 are dropped, and the second "Plan"
         // stays, which gives ["Plan","Plan"]. The link in the goal is ignored because the list
         // has usable names.
         m.extra.set("prdDocs", Json::array({" Plan ", "  ", 3, "Plan"}));
       },
       [] {
         return fmt::format(R"({{"id":18,"title":"Mission 18","goal":"see [[Other]]","status":"running",)"
                            R"("phase":"notStarted",{}"checks":[],"stuck":false,"finished":false,"blocked":null,)"
                            R"("criteria":0,"passed":0,"drafting":true,"docs":["Plan","Plan"]}})",
                            kNulls);
       }},
      {"without listed documents the goal's links count, each once", 19,
       [](auto& m) {
         m.goal = "Build [[Spec.md]], [[ Road | the road ]], [[Spec]], [[  ]] and [[open";
         // A list without a single usable name counts as no list, so the goal's links are read.
         // "Spec.md" loses its ending, " Road | the road " keeps the trimmed part before the bar,
         // the second Spec is a repeat, the blank link is dropped and the unclosed one is not a
         // link. That leaves ["Spec","Road"].
         m.extra.set("prdDocs", Json::array({3}));
       },
       [] {
         return fmt::format(R"({{"id":19,"title":"Mission 19","goal":"Build [[Spec.md]], [[ Road | the road ]], )"
                            R"([[Spec]], [[  ]] and [[open","status":"running","phase":"notStarted",{}"checks":[],)"
                            R"("stuck":false,"finished":false,"blocked":null,"criteria":0,"passed":0,)"
                            R"("drafting":true,"docs":["Spec","Road"]}})",
                            kNulls);
       }},
      {"a blank commit falls back to the merged commit", 20,
       [](auto& m) {
         // Blank after trimming counts as absent, so the merged commit is used, itself trimmed.
         m.commit = "  ";
         m.extra.set("mergedCommit", " abc123 ");
       },
       [] { return bare(20, "Mission 20", R"(,"drafting":true,"commit":"abc123")"); }},
      {"the mission's own commit wins, trimmed", 21,
       [](auto& m) {
         m.commit = " def456\n";
         m.extra.set("mergedCommit", "abc123");
       },
       [] { return bare(21, "Mission 21", R"(,"drafting":true,"commit":"def456")"); }},
      {"the pull request address is trimmed and read from prUrl alone", 22,
       [](auto& m) {
         m.extra.set("prUrl", " https://example.invalid/pr/2 ");
         // A second address under another key, which must not show up in the view.
         m.extra.set("pullRequest", "https://example.invalid/pr/9");
       },
       [] { return bare(22, "Mission 22", R"(,"drafting":true,"prUrl":"https://example.invalid/pr/2")"); }},
      {"no prUrl, no address", 23, [](auto& m) { m.extra.set("pullRequest", "https://example.invalid/pr/9"); },
       [] { return bare(23, "Mission 23", R"(,"drafting":true)"); }},
      {"a hook problem is trimmed", 24, [](auto& m) { m.hook_problem = "  pre-commit failed \n"; },
       [] { return bare(24, "Mission 24", R"(,"drafting":true,"hookProblem":"pre-commit failed")"); }},
      {"the latest activity of the mission's own sessions", 25,
       [this](auto&) {
         // Of mission 25's own sessions 100.5 is the latest number. The 900 belongs to mission 26
         // and "soon" is not a number, so both are passed over.
         session("s-old", 25, 50.0);
         session("s-new", 25, 100.5);
         session("s-other", 26, 900.0);
         session("s-none", 25, "soon");
       },
       [] { return bare(25, "Mission 25", R"(,"drafting":true,"lastActivity":978307300500)"); }},
      {"a finished mission has no last activity", 27,
       [this](auto& m) {
         m.finished = true;
         // The session would give a last activity if the mission were still at work.
         session("s-finished", 27, 100.5);
       },
       [] {
         return fmt::format(R"({{"id":27,"title":"Mission 27","status":"running","phase":"notStarted",{}"checks":[],)"
                            R"("stuck":false,"finished":true,"blocked":null,"criteria":0,"passed":0,"drafting":true}})",
                            kNulls);
       }},
      {"a mission waiting in its merge line shows its merge stage", 28,
       [](auto& m) {
         m.finished = true;
         m.branch = "mission-28";
         // The start of the wait lies centuries ahead, so the shown wait stays at "0s" whenever
         // the test runs and the text can be compared exactly.
         m.extra.set("mergeWait", Json{{"since", 1e10}, {"why", "checks pending"}});
       },
       [] {
         return R"({"id":28,"title":"Mission 28","status":"running","phase":"waiting","waitingOn":null,"place":1,)"
                R"("ticket":null,"baseBranch":null,"branch":"mission-28","directory":null,"agent":null,)"
                R"("summary":null,"checks":[],"stuck":false,"finished":true,"blocked":null,"criteria":0,"passed":0,)"
                R"("stage":"Waiting to merge · checks pending · 0s","drafting":true})";
       }},
      {"a working mission has no merge stage", 29,
       [](auto& m) {
         m.branch = "mission-29";
         // The same wait record as in the case before; since this mission is not finished, it
         // gives neither a stage nor a place.
         m.extra.set("mergeWait", Json{{"since", 1e10}, {"why", "checks pending"}});
       },
       [] {
         return R"({"id":29,"title":"Mission 29","status":"running","phase":"notStarted","waitingOn":null,)"
                R"("place":null,"ticket":null,"baseBranch":null,"branch":"mission-29","directory":null,"agent":null,)"
                R"("summary":null,"checks":[],"stuck":false,"finished":false,"blocked":null,"criteria":0,"passed":0,)"
                R"("drafting":true})";
       }},
      {"attachments: the mission's own, then its issue's files, each path once", 30,
       [&](auto& m) {
         // The issue names two files in the hub and one path that does not belong to it, which is
         // left out. The number is kept for want(), which needs it for the ticket and issueId.
         attached_issue = issue_naming(30, {{"attachments", Json::array({a, b, "/not/in/the/hub.txt"})}});
         // The first two spellings are one path, so "/x/a.png" is sent once; the blank and the
         // number 5 are dropped. The last entry is file a behind a "//?/" prefix: it comes before
         // the issue's a, so its spelling is sent and the issue adds just b.
         m.extra.set("attachments", Json::array({" /x/a.png ", "/x/a.png/", "  ", 5, "//?/" + a}));
       },
       [&] {
         return fmt::format(R"({{"id":30,"title":"Mission 30","status":"running","phase":"notStarted",)"
                            R"("waitingOn":null,"place":null,"ticket":"{}","issueId":{},"baseBranch":null,)"
                            R"("branch":null,"directory":null,"agent":null,"summary":null,"checks":[],)"
                            R"("stuck":false,"finished":false,"blocked":null,"criteria":0,"passed":0,)"
                            R"("drafting":true,"attachments":["/x/a.png",{},{}]}})",
                            key_of(attached_issue), attached_issue, Json("//?/" + a).dump(), Json(b).dump());
       }},
  };
  for (const auto& c : cases) {
    hub::Mission m = plain(c.id, "running");
    // An empty goal keeps the "goal" key out of the view and offers no links as documents, unless
    // a case sets its own.
    m.goal.clear();
    c.change(m);
    put(m);
    Json list = bodies::mission_list(hub);
    ASSERT_EQ(list.size(), 1u) << c.rule;
    EXPECT_EQ(list[0].dump(), c.want()) << c.rule;
    // Each case must find the hub with a single mission. Issues and sessions of earlier cases
    // stay, but they name other missions.
    fs::remove(hub / "missions" / fmt::format("{}.json", c.id));
  }
}

TEST_F(MissionListTest, WithoutAKeyTheViewAsksTheHubByTheMissionsNumber) {
  std::int64_t issue = issue_naming(5);
  hub::Mission m = plain(5);
  hub::Mission other = plain(6);
  EXPECT_EQ(bodies::build_mission_view(hub, m, std::nullopt, std::nullopt).ticket, key_of(issue));
  // The lookup by mission number fills in the ticket alone; the issue number stays as it was
  // passed in, here empty.
  EXPECT_EQ(bodies::build_mission_view(hub, m, std::nullopt, std::nullopt).issue_id, std::nullopt);
  EXPECT_EQ(bodies::build_mission_view(hub, other, std::nullopt, std::nullopt).ticket, std::nullopt);
  // Mission 6 has no issue in the hub, so the ticket can come only from the argument.
  EXPECT_EQ(bodies::build_mission_view(hub, other, "XY-3", 3).ticket, "XY-3") << "a given key is taken as it is";
}

TEST_F(MissionListTest, AHookProblemKeptAmongTheExtraKeysIsShown) {
  hub::Mission m = plain(5, "running");
  m.extra.set("hookProblem", " hook refused ");
  EXPECT_EQ(bodies::build_mission_view(hub, m, std::nullopt, std::nullopt).hook_problem, "hook refused");
  // The mission's own field wins over the extra key, which is read while that field is empty.
  m.hook_problem = "own problem";
  EXPECT_EQ(bodies::build_mission_view(hub, m, std::nullopt, std::nullopt).hook_problem, "own problem");
}

// Two issues name mission 3. The view takes both the ticket and the issue number from the one
// created later.
TEST_F(MissionListTest, ALaterIssueNamingTheMissionGivesItsKey) {
  issue_naming(3);
  std::int64_t later = issue_naming(3);
  put(plain(3));
  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("ticket"), key_of(later));
  EXPECT_EQ(list[0].at("issueId"), later);
}

// Fills in nearly everything a mission can carry, then shows what a merged one still sends. The
// folder, checks, attachments, progress, effort, queue state and hook problem fall away, while the
// branch names, documents, commit and creation time remain.
TEST_F(MissionListTest, AMergedMissionSendsOnlyWhatItsRecordSays) {
  hub::Mission m = plain(8, "merged");
  m.extra.set("displayTitle", " Shipped ");
  m.directory = "/w/8";
  m.branch = "mission-8";
  m.base_branch = "main";
  m.finished = true;
  m.criteria.push_back({1, "builds", "make", true, "ok", std::nullopt, {}});
  // One of two criteria passed, so the view says "criteria":2 and "passed":1 although the list of
  // checks itself is sent empty.
  m.criteria.push_back({2, "tests", "ctest", false, std::nullopt, std::nullopt, {}});
  m.extra.set("attachments", Json::array({"/x/a.png"}));
  m.extra.set("progress", "done");
  m.extra.set("progressAt", 5);
  m.extra.set("effort", "high");
  m.extra.set("goalLoop", true);
  m.queued = true;
  m.hook_problem = "hook";
  m.extra.set("mergedCommit", " abc ");
  m.extra.set("prdDocs", Json::array({"Plan"}));
  // One second after the zero point, sent as (1 + 978307200) * 1000 = 978307201000.
  m.created = 1;
  put(m);
  std::int64_t issue = issue_naming(8);
  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dump(),
            fmt::format(R"({{"id":8,"title":"Shipped","goal":"the goal","status":"merged","phase":"merged",)"
                        R"("waitingOn":null,"place":null,"ticket":"{}","issueId":{},"baseBranch":"main",)"
                        R"("branch":"mission-8","directory":null,"agent":null,"summary":null,"checks":[],)"
                        R"("stuck":false,"finished":true,"blocked":null,"criteria":2,"passed":1,"docs":["Plan"],)"
                        R"("commit":"abc","created":978307201000}})",
                        key_of(issue), issue));
}

// Missions 1 and 2 share the base "work" with the times 900 and 100, so mission 2 has place 1 and
// mission 1 place 2. Mission 5 has the later time 950 but another base, so it is first in its own
// line.
TEST_F(MissionListTest, ViewsCarryPlacesPhasesAndWaitDetailNewestFirst) {
  put(lined(1, 900));
  put(lined(2, 100));
  hub::Mission queued = plain(3);
  queued.queued = true;
  hub::set_memory_wait(queued, "place", system::WaitDetail(system::WaitQueueAhead{2, 1}));
  // Trims to "default", which is the same as no choice, so the view leaves the effort out.
  queued.extra.set("effort", " default ");
  queued.extra.set("displayTitle", "Shown title");
  put(queued);
  hub::Mission paused = plain(4, "running");
  paused.paused = true;
  paused.extra.set("effort", " high ");
  put(paused);
  hub::Mission other_line = lined(5, 950);
  other_line.base_branch = "release";
  put(other_line);

  // The newest id comes first, so index 0 is mission 5 and index 4 is mission 1.
  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::int64_t> ids;
  for (const auto& v : list) ids.push_back(v.at("id"));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(list[0].at("place"), 1) << "another line counts on its own";
  EXPECT_EQ(list[4].at("place"), 2);
  EXPECT_EQ(list[3].at("place"), 1);
  EXPECT_EQ(list[4].at("phase"), "waiting");
  EXPECT_EQ(list[2].at("place"), nullptr);
  EXPECT_EQ(list[2].at("title"), "Shown title");
  EXPECT_EQ(list[2].at("goal"), "the goal");
  EXPECT_FALSE(list[2].contains("effort"));
  // The wait detail stored with the queued mission returns as an object: two ahead and room for
  // one.
  EXPECT_EQ(list[2].at("waitDetail"), (Json{{"kind", "queueAhead"}, {"ahead", 2}, {"room", 1}}));
  EXPECT_EQ(list[2].at("queued"), true);
  EXPECT_EQ(list[1].at("phase"), "paused");
  EXPECT_EQ(list[1].at("effort"), "high");
  EXPECT_EQ(list[1].at("place"), nullptr) << "a paused mission stands in no line";
  EXPECT_FALSE(list[1].contains("waitDetail"));
}

TEST_F(MissionListTest, KeepsTheNewestFiftyMergedMissions) {
  // Sixty merged missions are ten over the cap, so ids 1 to 10 are left out. Mission 61 is still
  // planning and does not use up one of the fifty, which makes 51 views.
  for (std::int64_t id = 1; id <= 60; ++id) put(plain(id, "merged"));
  put(plain(61));
  // A file that cannot be read as a mission is skipped and not counted: the log line speaks of 61
  // missions, not 62.
  write_text(hub / "missions" / "62.json", "{ not a mission");
  // Remembers the length of the log, so that the search below covers just what this call wrote.
  std::size_t logged = log_text().size();
  Json list = bodies::mission_list(hub);
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list[0].at("id"), 61);
  EXPECT_EQ(list[1].at("id"), 60);
  EXPECT_EQ(list[50].at("id"), 11);
  EXPECT_NE(log_text().substr(logged).find("list: 51 of 61 missions sent, 10 older merged ones left out"),
            std::string::npos);
}

TEST_F(MissionListTest, FiftyMergedMissionsAreAllSentWithoutALogLine) {
  // Exactly at the cap nothing is dropped, so there is nothing to report either.
  for (std::int64_t id = 1; id <= 50; ++id) put(plain(id, "merged"));
  std::size_t logged = log_text().size();
  EXPECT_EQ(bodies::mission_list(hub).size(), 50u);
  EXPECT_EQ(log_text().substr(logged).find("older merged ones left out"), std::string::npos);
}

TEST(AttachmentPathKey, SpellingsOfOnePathMeet) {
  struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"  \\\\?\\C:\\work\\a.png\\ ", "C:/work/a.png"},
      {"//?/C:/work/a.png", "C:/work/a.png"},
      {"\\\\?\\UNC\\server\\share", "//server/share"},
      {"//?/unc/server/share/", "//server/share"},
      {"\\\\?\\uncle\\x", "uncle/x"},
      {"/home/me/a.png///", "/home/me/a.png"},
      {"/", ""},
      {" \t ", ""},
  };
  // The key trims blanks, turns backslashes into slashes, drops a "//?/" prefix and cuts slashes
  // at the end, so "/" alone becomes empty. After that prefix "unc" in either case becomes "//",
  // but only as a whole part of the path: "uncle" keeps its name.
  for (const auto& c : cases) EXPECT_EQ(bodies::attachment_path_key(c.path), c.key) << c.path;
}

// A hub without missions gives an empty array, not null.
TEST_F(MissionListTest, AnEmptyHubListsNothing) { EXPECT_EQ(bodies::mission_list(hub).dump(), "[]"); }

}  // namespace
}  // namespace bm::app::commands
