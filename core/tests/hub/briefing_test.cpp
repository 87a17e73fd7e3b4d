/*
 * Checks how mission files, sessions and landing records turn into a briefing. The first tests
 * work on JSON text: read_mission_head decodes a mission file, briefing_entry turns that head into
 * an entry or into nothing, and briefing_numbers does the arithmetic over merged items. The
 * BuildBriefing tests write a real data folder and run build_briefing over it. There a
 * BriefingCache passed from one build to the next carries the parsed files and the last logged
 * line, so the order of builds, file removals and trims decides what each step expects.
 */
#include "hub/briefing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "hub/hub_folders.h"
#include "mission/after_merge/landing_records.h"
#include "record_test_support.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// Seconds from the start of 1970 to the start of 2001, UTC. The mission files written below count
// "updated" from 2001 while now counts from 1970, so one must be shifted before the two can be
// compared.
constexpr double kSince2001 = 978307200.0;

// Folds both steps into one comparable value: "unreadable" when the head does not decode, nullopt
// when the mission yields no entry, "merged" when the entry carries no reason, and otherwise the
// text of the wait reason.
std::optional<std::string> reason_of(std::string_view json) {
  auto head = read_mission_head(json);
  if (!head) return "unreadable";
  auto entry = briefing_entry(*head);
  if (!entry) return std::nullopt;
  return entry->reason ? std::string(wait_reason_text(*entry->reason)) : std::string("merged");
}

TEST(BriefingEntry, ReasonsFollowTheirRulesInOrder) {
  struct Case {
    const char* json;
    std::optional<std::string> reason;
  };
  // Rows with several signs at once pin which one wins: merged beats stuck and blocked, blocked
  // beats stuck, and a start block beats a conflict. Status gates the rest, so a waiting mission
  // that is stuck and a planning one with a start block give no entry. A missing engine counts as
  // claude in the limit rows: the codex row, with only claude limited, stays stuck. A cancelled
  // resume, or three attempts without a nextAt, also leaves the mission stuck, while a nextAt
  // means it will still resume.
  const Case cases[] = {
      {R"({"status":"merged","stuck":true,"blocked":"x"})", "merged"},
      {R"({"status":"waiting","stuck":true})", std::nullopt},
      {R"({"status":"running"})", std::nullopt},
      {R"({"status":"running","blocked":"tests fail","stuck":true})", "notMerged"},
      // Stuck only because its own engine hit a usage limit: it resumes by itself.
      {R"({"status":"running","stuck":true,"limitedEngines":["claude"]})", std::nullopt},
      {R"({"status":"running","stuck":true,"limitedEngines":["claude"],"usageLimitResume":{"resetAt":1,"attempts":0,"cancelled":true}})", "stuck"},
      {R"({"status":"running","stuck":true,"engine":"codex","limitedEngines":["claude"]})", "stuck"},
      {R"({"status":"running","stuck":true,"limitedEngines":["claude"],"usageLimitResume":{"resetAt":1,"attempts":3}})", "stuck"},
      {R"({"status":"running","stuck":true,"limitedEngines":["claude"],"usageLimitResume":{"resetAt":1,"attempts":3,"nextAt":5}})",
       std::nullopt},
      {R"({"status":"running","conflict":true})", "conflict"},
      {R"({"status":"running","conflict":true,"clash":["src/a.rs"],"startBlock":"mcp"})", "mcp"},
      {R"({"status":"running","conflict":true,"clash":[1]})", "unreadable"},
      {R"({"status":"running","startBlock":"signIn"})", "signIn"},
      {R"({"status":"planning","startBlock":"trust"})", std::nullopt},
      {R"({"title":"no status"})", "unreadable"},
  };
  // The JSON is printed on failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(reason_of(c.json), c.reason) << c.json;
}

// A briefing reads only its 17 keys of a mission file, and those strictly.
TEST(BriefingHead, ReadsItsKeysStrictlyAndStepsOverTheRest) {
  // Status is the one key this file gives; what is absent must come back empty or unset, not as an
  // error.
  auto only = read_mission_head(R"({"status":"running"})");
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(only->title, "");
  EXPECT_TRUE(only->criteria.empty());
  EXPECT_FALSE(only->updated || only->stuck || only->clash || only->usage_limit_resume);

  // The nested goal is not a briefing key and must be skipped whole, whatever its depth. Null for
  // stuck and usageLimitResume reads the same as leaving the key out.
  auto full = read_mission_head(R"({"goal":{"deep":[1,{"x":null}]},"status":"merged","branch":"b","updated":12,)"
                         R"("stuck":null,"usageLimitResume":null,"criteria":[],"clash":["a"]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->updated, 12.0);
  EXPECT_FALSE(full->stuck);
  EXPECT_EQ(full->clash, std::vector<std::string>{"a"});

  // A criterion and the usage limit record may each be written as an object or as an array of
  // values by place. So ["make"] sets check, and [1000,2,null,1200.5] sets the reset time, the
  // attempts and, in fourth place, the last attempt. A criterion without a check and one with a
  // null check both give nullopt.
  auto checks = read_mission_head(R"({"status":"running","criteria":[{"id":"c1","text":"builds","check":"make"},)"
                                  R"({"text":"reads well"},["make"],{"check":null}],)"
                                  R"("usageLimitResume":[1000,2,null,1200.5]})");
  ASSERT_TRUE(checks) << checks.error();
  ASSERT_EQ(checks->criteria.size(), 4u);
  EXPECT_EQ(checks->criteria[0].check, "make");
  EXPECT_EQ(checks->criteria[1].check, std::nullopt);
  EXPECT_EQ(checks->criteria[2].check, "make");
  EXPECT_EQ(checks->criteria[3].check, std::nullopt);
  EXPECT_EQ(checks->usage_limit_resume, (Retry{.reset_at = 1000, .attempts = 2, .last_attempt = 1200.5}));

  // The whole head may also be an array by place, status first and title second. The loop adds
  // places 2 to 16, which makes 17 in total; place 7 gets an empty array where the others get
  // null.
  Json array = Json::array({"running", "T"});
  for (int i = 2; i < 17; ++i) array.push_back(i == 7 ? Json::array() : Json());
  auto by_place = read_mission_head(array.dump());
  ASSERT_TRUE(by_place) << by_place.error();
  EXPECT_EQ(by_place->title, "T");

  // One place too few and one too many: erasing index 16 leaves 16 values, and the extra push
  // makes 18. They must fail with different errors, a wrong length and trailing characters.
  Json short_array = array;
  short_array.erase(16);
  Json long_array = array;
  long_array.push_back(1);
  // Each text must be refused with an error that contains the given words; a substring is
  // compared, so the rest of the message is free to change. Null is refused for criteria although
  // it is accepted for optional keys, and a repeated title is an error, not a case of the last one
  // winning. The pair holds a std::string so that the dumped arrays are owned by the table.
  for (auto [text, error] : {std::pair<std::string, const char*>{R"({"title":"T","criteria":[]})", "missing field `status`"},
                             {R"({"status":"running","criteria":null})", "invalid type"},
                             {R"({"status":"running","updated":"12"})", "invalid type"},
                             {R"({"status":"running","stuck":"yes"})", "invalid type"},
                             {R"({"status":"running","usageLimitResume":7})", "invalid type"},
                             {R"({"status":"running","usageLimitResume":{"attempts":1}})", "missing field `resetAt`"},
                             {R"({"status":"running","usageLimitResume":[1]})", "invalid length 1"},
                             {R"({"status":"running","criteria":[[]]})", "invalid length 0"},
                             {R"({"status":"running","criteria":[["a","b"]]})", "trailing characters"},
                             {R"({"status":"running","criteria":{"check":"make"}})", "invalid type"},
                             {R"({"status":"running","criteria":[{"check":1}]})", "invalid type"},
                             {R"({"status":"running","title":"a","title":"b"})", "duplicate field `title`"},
                             {R"({"status":"running"} x)", "trailing characters"},
                             {short_array.dump(), "invalid length 16"},
                             {long_array.dump(), "trailing characters"},
                             {"7", "invalid type"}}) {
    auto refused = read_mission_head(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_NE(refused.error().find(error), std::string::npos) << refused.error();
  }
}

TEST(BriefingEntry, MergedLineTitleAndChecks) {
  // The display title is blank, so the stored title is used. The summary gives its first line that
  // is not blank, trimmed. Of three criteria only "make test" counts, since an empty check and a
  // missing one are no checks.
  auto entry = briefing_entry(read_mission_head(
      R"({"status":"merged","title":"Stored","displayTitle":"   ","summary":"\n  \n  First line  \nSecond",)"
      R"("criteria":[{"check":""},{},{"check":"make test"}],"graded":true,"updated":100})").value());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "Stored");
  EXPECT_EQ(entry->merged_line, "First line");
  EXPECT_EQ(entry->checks, 1u);
  EXPECT_TRUE(entry->auto_merged);
  EXPECT_EQ(entry->merged_at, 100);
  // The ungraded flag overrides graded, so this merge does not count as automatic. A display title
  // that is not blank wins and is trimmed.
  auto by_user = briefing_entry(read_mission_head(R"({"status":"merged","graded":true,"ungraded":true,"displayTitle":" Shown "})").value());
  ASSERT_TRUE(by_user);
  EXPECT_FALSE(by_user->auto_merged);
  EXPECT_EQ(by_user->title, "Shown");
}

// Sets just the two fields the numbers depend on here: the count of checks and whether the mission
// merged by itself.
MergedItem landed(std::uint32_t checks, bool by_itself) {
  MergedItem item;
  item.checks = checks;
  item.auto_merged = by_itself;
  return item;
}

TEST(BriefingNumbers, PassPercentRoundsHalfAwayFromZero) {
  // Builds the merged list with the automatic merges first; every item gets the same number of
  // checks.
  auto merged = [](int by_itself, int by_user, std::uint32_t checks) {
    std::vector<MergedItem> out;
    for (int i = 0; i < by_itself; ++i) out.push_back(landed(checks, true));
    for (int i = 0; i < by_user; ++i) out.push_back(landed(checks, false));
    return out;
  };
  // Four merged plus one that ended without merging gives 5 ended. Only the 3 automatic merges
  // passed, so 3 of 5 is 60 percent.
  auto n = briefing_numbers(merged(3, 1, 0), 1, 0, 0);
  EXPECT_EQ(n.passed, 3u);
  EXPECT_EQ(n.ended, 5u);
  EXPECT_EQ(n.pass_percent, 60u);
  // 1 of 3 is 33.3 and rounds down to 33.
  EXPECT_EQ(briefing_numbers(merged(1, 0, 0), 2, 0, 0).pass_percent, 33u);
  // 1 of 8 is 12.5, the exact half, and must become 13 instead of being cut to 12.
  EXPECT_EQ(briefing_numbers(merged(1, 0, 0), 7, 0, 0).pass_percent, 13u);
  // With nothing ended there is no percentage at all, which differs from 0 percent and avoids a
  // division by zero.
  EXPECT_EQ(briefing_numbers({}, 0, 0, 0).pass_percent, std::nullopt);
  // Checks are summed over the items and count three minutes each: 4 + 6 = 10 checks, 30 minutes.
  std::vector<MergedItem> two{landed(4, true), landed(6, true)};
  EXPECT_EQ(briefing_numbers(two, 0, 0, 0).saved_minutes, 30u);
}

class BuildBriefing : public ::testing::Test {
 protected:
  // Must stay the first member, because the initialiser of project calls data.path() and members
  // are initialised in the order they are declared.
  bm::testing::TempDir data{"briefing"};
  fs::path project = data.path() / "work" / "shop";
  fs::path hub;
  // Whole seconds since 1970, read once per test, so repeated builds in a test see the same
  // moment.
  double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  // The project folder is made before its hub is named and created. A fatal failure here makes
  // gtest skip the test body, so no test runs on a half-made hub.
  void SetUp() override {
    fs::create_directories(project);
    hub = hub_folder_name(project, data.path());
    ASSERT_TRUE(create_hub_folder(hub, project));
  }
  // Writes the mission file directly, so a test controls exactly which keys it holds.
  void mission(int number, Json record) {
    bm::testing::write_bytes(hub / "missions" / fmt::format("{}.json", number), record.dump());
  }
  // Lays out a session folder under the data folder. The activity file is written only for a
  // session that is asking; the others have none.
  void session(std::string_view id, Json meta, bool asking) {
    auto folder = data.path() / "sessions" / std::string(id);
    bm::testing::write_bytes(folder / "meta.json", meta.dump());
    if (asking) bm::testing::write_bytes(folder / "ipc" / "activity", "asking\n");
  }
  // The fixture's current moment as mission files store it, in seconds since 2001.
  double today_2001() const { return now - kSince2001; }
};

TEST_F(BuildBriefing, EmptyDataFolderGivesZeroesAndNoAlerts) {
  // The folder "none" is never created, so a missing data folder must behave as an empty one. The
  // text is compared, not the values, which also pins the key order and the null for passPercent.
  BriefingCache cache;
  auto out = briefing_json(build_briefing(cache, data.path() / "none", [](std::string_view) { return true; }, now));
  EXPECT_EQ(out.dump(),
            R"({"numbers":{"conquered":0,"streak":0,"passed":0,"ended":0,"passPercent":null,"savedMinutes":0},)"
            R"("waiting":[],"merged":[]})");
}

// The numbers read the landings the mission end writes, in the shape it writes them.
TEST_F(BuildBriefing, TodaysLandingsAndTheStreakComeFromTheMomentumRecord) {
  std::string today = mission::local_date_today();
  std::string yesterday = mission::day_before(today);
  // Three days before today. The day between it and yesterday gets no landing, and that gap is
  // what ends the streak at 2.
  std::string three_ago = mission::day_before(mission::day_before(yesterday));
  // Today is recorded twice: both landings count as conquered, but the streak counts days, so
  // today adds one to it.
  for (const std::string& day : {today, today, yesterday, three_ago})
    mission::record_momentum(data.path(), std::nullopt, true, day, now);
  BriefingCache cache;
  auto built = build_briefing(cache, data.path(), [](std::string_view) { return true; }, now);
  EXPECT_EQ(built.numbers.conquered, 2u);
  EXPECT_EQ(built.numbers.streak, 2u) << "the day between breaks the run";

  // With nothing landed today yet, the run still counts back from yesterday.
  fs::remove(data.path() / "momentum.json");
  // The record was removed just above, so this landing is the only one and the streak is exactly
  // 1.
  mission::record_momentum(data.path(), std::nullopt, false, yesterday, now);
  built = build_briefing(cache, data.path(), [](std::string_view) { return true; }, now);
  EXPECT_EQ(built.numbers.conquered, 0u);
  EXPECT_EQ(built.numbers.streak, 1u);
}

// Mission 1 merged today and mission 2 three days ago, so only the first is listed and counted.
// Missions 3 and 4 wait. The file abc.json has no number for a name and is passed over, while
// 9.json is counted as unreadable.
TEST_F(BuildBriefing, GathersWaitingAndMergedAcrossTheHubAndReadsUnchangedFilesOnce) {
  mission(1, {{"status", "merged"}, {"title", "Cart"}, {"summary", "Cart works"}, {"graded", true},
              {"criteria", Json::array({{{"check", "make test"}}, {{"check", "make lint"}}})},
              {"updated", today_2001()}});
  mission(2, {{"status", "merged"}, {"title", "Old"}, {"updated", today_2001() - 3 * 86400.0}});
  mission(3, {{"status", "running"}, {"title", "Login"}, {"stuck", true}, {"updated", today_2001()}});
  mission(4, {{"status", "running"}, {"title", "Trust me"}, {"startBlock", "trust"}, {"agent", "Claude 1A2B"}});
  bm::testing::write_bytes(hub / "missions" / "abc.json", "{}");
  bm::testing::write_bytes(hub / "missions" / "9.json", "{ broken");
  // Same project and author as mission 4's agent, which is how the trust entry below finds its
  // session.
  session("held", {{"project", project.string()}, {"author", "Claude 1A2B"}, {"started", 10.0}}, false);
  // This session names mission 5, which has no file here; the number in its meta data is still
  // reported.
  session("asks", {{"project", project.string()}, {"author", "Codex 77"}, {"started", 20.0}, {"mission", 5}}, true);
  // Asks too, but alive() denies it, so it must not appear.
  session("asks-dead", {{"project", project.string()}, {"author", "Codex 78"}, {"started", 30.0}}, true);
  // Asks and is alive, but its project has no hub in this data folder, so it is left out as well.
  session("elsewhere", {{"project", "/not/listed"}, {"author", "Codex 79"}, {"started", 40.0}}, true);
  auto alive = [](std::string_view id) { return id != "asks-dead"; };

  BriefingCache cache;
  auto built = build_briefing(cache, data.path(), alive, now);
  EXPECT_EQ(cache.files_parsed, 4u);  // the broken file is retried, not cached
  // The order is fixed: asking, then held at the start, then stopped.
  ASSERT_EQ(built.waiting.size(), 3u);
  EXPECT_EQ(built.waiting[0].why, WaitReason::asking);
  EXPECT_EQ(built.waiting[0].session, "asks");
  EXPECT_EQ(built.waiting[0].mission, 5);
  EXPECT_EQ(built.waiting[1].why, WaitReason::trust);
  EXPECT_EQ(built.waiting[1].session, "held");
  EXPECT_EQ(built.waiting[1].title, "Trust me");
  EXPECT_EQ(built.waiting[2].why, WaitReason::stuck);
  // Mission 3 names no agent, so no session is attached to it.
  EXPECT_EQ(built.waiting[2].session, std::nullopt);
  ASSERT_EQ(built.merged.size(), 1u);
  EXPECT_EQ(built.merged[0].line, "Cart works");
  // Ended counts today's merge and the stuck mission, not the one held by trust nor the old merge:
  // 1 of 2 is 50 percent. Two checks at three minutes each save 6.
  EXPECT_EQ(built.numbers.passed, 1u);
  EXPECT_EQ(built.numbers.ended, 2u);
  EXPECT_EQ(built.numbers.pass_percent, 50u);
  EXPECT_EQ(built.numbers.saved_minutes, 6u);
  EXPECT_EQ(cache.last_line, "1 asking, 1 held, 1 stopped; 1 merged today, 1 of them by itself; 0 conquered, "
                             "0-day streak, 1 unreadable");

  // The count of parsed files starts anew with each build, and the broken file does not add to it,
  // so an unchanged hub gives 0.
  auto again = build_briefing(cache, data.path(), alive, now);
  EXPECT_EQ(cache.files_parsed, 0u);
  EXPECT_EQ(briefing_json(again), briefing_json(built));

  // A removed file leaves the cache with the next build.
  fs::remove(hub / "missions" / "3.json");
  auto after = build_briefing(cache, data.path(), alive, now);
  EXPECT_EQ(after.waiting.size(), 2u);
  EXPECT_EQ(cache.projects.begin()->second.count(3), 0u);
}

TEST_F(BuildBriefing, TrimKeepsOnlyEntriesAndLogsTheLineAgain) {
  // An old merged file waits for nothing: it is cached without an entry.
  mission(1, {{"status", "merged"}, {"title", "Old"}, {"updated", today_2001() - 3 * 86400.0}});
  // The file's own time is set 72 hours back to agree with the three days in its content.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(72);
  fs::last_write_time(hub / "missions" / "1.json", old_time);
  mission(2, {{"status", "running"}, {"title", "Login"}, {"stuck", true}, {"updated", today_2001()}});
  auto alive = [](std::string_view) { return true; };

  BriefingCache cache;
  // Created before the first build so that the lines of both builds are counted.
  bm::testing::LogSince log;
  auto first = build_briefing(cache, data.path(), alive, now);
  ASSERT_EQ(cache.projects.size(), 1u);
  // Refers into the cache, so it is used only up to the trim; afterwards the table is looked up
  // again.
  const auto& table = cache.projects.begin()->second;
  ASSERT_EQ(table.size(), 2u);
  // The file stays in the table without an entry, which lets a later build skip it. The entries
  // count leaves it out: two files, one entry.
  EXPECT_FALSE(table.at(1).entry);
  EXPECT_EQ(cache.entries, 1u);
  EXPECT_TRUE(cache.buffer.empty());
  // An equal capacity to that of a fresh string shows that the read buffer's memory was given
  // back; clear() alone would normally keep it.
  EXPECT_EQ(cache.buffer.capacity(), std::string().capacity());

  trim_briefing_cache(cache);
  // Emptying the last line is what lets the next build log the same text again.
  EXPECT_EQ(cache.last_line, "");
  ASSERT_EQ(cache.projects.size(), 1u);
  EXPECT_EQ(cache.projects.begin()->second.count(1), 0u);
  EXPECT_EQ(cache.projects.begin()->second.count(2), 1u);
  EXPECT_EQ(cache.entries, 1u);

  // The trimmed file is read again; the kept one is not; the same line is logged twice.
  auto second = build_briefing(cache, data.path(), alive, now);
  EXPECT_EQ(cache.files_parsed, 1u);
  EXPECT_EQ(briefing_json(second), briefing_json(first));
  EXPECT_EQ(log.count("0 held, 1 stopped; 0 merged today"), 2u) << log.text();

  // A hub with nothing but entry-less files leaves the cache whole.
  fs::remove(hub / "missions" / "2.json");
  (void)build_briefing(cache, data.path(), alive, now);
  // The remaining file has no entry, so its project's table becomes empty and the project goes
  // too.
  trim_briefing_cache(cache);
  EXPECT_TRUE(cache.projects.empty());
  EXPECT_EQ(cache.entries, 0u);
}

TEST_F(BuildBriefing, DropHandledAskingKeepsEverythingElse) {
  // The first two items keep the default reason, which the drop treats as asking. The third has
  // the same session as the first but waits for trust, so matching on the session alone would
  // wrongly remove it.
  std::vector<WaitingItem> waiting(3);
  waiting[0].session = "a";
  waiting[1].session = "b";
  waiting[2].why = WaitReason::trust;
  waiting[2].session = "a";
  drop_handled_asking(waiting, {"a"});
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].session, "b");
  EXPECT_EQ(waiting[1].why, WaitReason::trust);
}

}  // namespace
}  // namespace bm::hub
