/*
 * Checks how saved mind files, watch settings and mission files turn into next-due times, engine
 * speed comparisons, activity maps and dry-run reports. The early tests are pure: they parse a
 * head from text and feed it to the due-time or speed functions. The fixture tests write hubs into
 * a temporary data folder, build the activity map from one hub and compare both the fields and the
 * logged summary. Times in minds and missions are seconds, while due times come out in Unix
 * milliseconds.
 */
#include "bot/bot_activity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_dry_run.h"
#include "bot/bot_folders.h"
#include "bot/mind_head.h"
#include "bot/wake_pass.h"
#include "bot/watch_record.h"
#include "hub/issue_store.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// Unknown keys, trailing newlines and a null time are accepted, but a known key with the wrong
// kind of value, at any depth, rejects the whole head. A repeated key, a second object after the
// first and a top-level array are rejected too.
TEST(MindHead, ReadsOnlyWellFormedHeads) {
  static const struct {
    const char* text;
    bool read;
  } cases[] = {
      {"{}", true},
      {R"({"looked": 757382400.5, "other": [1, "x"]})", true},
      {"{\"looked\": 1}\n\n", true},
      {R"({"looked": null})", true},
      {R"({"looked": "yesterday"})", false},
      {R"({"judged_ms": [1, "2"]})", false},
      {R"({"looked": 1, "looked": 2})", false},
      {R"({"looked": 1} {"looked": 2})", false},
      {R"({"web": {"https://a.test/": {"at": "soon"}}})", false},
      {R"({"github": {"items": {"x1": "t"}}})", false},
      {R"({"filtered_count": -1})", false},
      {"[1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mind_head(c.text).has_value(), c.read) << c.text;
  auto head = parse_mind_head(R"({"looked": 757382400.5, "other": [1]})");
  ASSERT_TRUE(head && head->looked);
  EXPECT_EQ(*head->looked, 757382400.5);
  // Null reads as "no time": the head itself parses, and only the field is empty.
  EXPECT_FALSE(parse_mind_head(R"({"looked": null})")->looked);
}

// Mind time counts seconds from the start of 2001 in UTC, which is 978307200 seconds after the
// Unix epoch. So 757382400.5 becomes 1735689600.5 seconds, or 1735689600500 ms, with the half
// second kept.
TEST(MindHead, TimesBecomeUnixMillisecondsSaturated) {
  EXPECT_EQ(mind_time_to_ms(757382400.5), 1735689600500);
  EXPECT_EQ(mind_time_to_ms(0), 978307200000);
  EXPECT_EQ(mind_time_to_ms(-978307200), 0);
  // A double this large does not fit in 64 bits, and converting it directly would be undefined
  // behaviour, so the result has to be clamped at both ends.
  EXPECT_EQ(mind_time_to_ms(1e300), INT64_MAX);
  EXPECT_EQ(mind_time_to_ms(-1e300), INT64_MIN);
}

// Fills in the plain fields and leaves the rest at their defaults, so that the watch is what
// differs between the due-time cases.
Bot watching(const Json& watch) {
  Bot bot;
  bot.name = "scout";
  bot.role = "Looks.";
  bot.engine = "claude";
  bot.watch = watch;
  return bot;
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. A head that does
// not parse therefore fails the test, and the caller goes on with an empty one.
MindHead head_of(const char* text) {
  auto head = parse_mind_head(text);
  EXPECT_TRUE(head) << text;
  return head.value_or(MindHead{});
}

std::int64_t ms(double t) { return mind_time_to_ms(t); }

// Each due time is the last look plus the source's interval, held back by the cooldown. The
// default cooldown gives 1000 + 180 = 1180, and a cooldown of 10 is raised to 30, giving 1030. A
// probe waits 300 seconds by default and counts from probed_at once that is set: 2000 + 300 =
// 2300. Web pages wait 3600 by default, and a web_every of 60 is raised to 300.
TEST(WatchNextDue, TakesTheEarliestTimedSourceButNotBeforeTheCooldown) {
  const double L = 1000;
  static const struct {
    const char* watch;
    const char* head;
    // Empty means no time can be given, as for a probe or issues watch whose head has no times
    // yet. Without a last look the cooldown holds nothing back: every_at 100 with every 30 gives
    // 160, since the interval is raised to 60, even though the cooldown is 600.
    std::optional<double> due;  // mind time
  } cases[] = {
      {R"({"sources":["issues","mail"]})", R"({"looked":1000})", 1180},
      {R"({"sources":["issues"],"cooldown":10})", R"({"looked":1000})", 1030},
      {R"({"sources":["probe"],"probe":"true","probe_every":5,"cooldown":10})", R"({"looked":1000})", 1030},
      {R"({"sources":["probe"],"probe":"true","cooldown":30})", R"({"looked":1000})", 1300},
      {R"({"sources":["probe"],"probe":"true"})", "{}", std::nullopt},
      {R"({"sources":["probe"],"probe":"true","cooldown":30})", R"({"looked":1000,"probed_at":2000})", 2300},
      {R"({"sources":["web"],"urls":["https://a.test/"],"cooldown":30})", R"({"looked":1000})", 4600},
      {R"({"sources":["web"],"urls":["https://a.test/"],"web_every":60,"cooldown":30})", R"({"looked":1000})", 1300},
      {R"({"sources":["web"],"urls":["https://a.test/"],"cooldown":30})",
       R"({"looked":1000,"web":{"https://b.test/":{"at":1}}})", 1030},
      {R"({"sources":["refs"],"refs":["main"],"cooldown":30})", R"({"looked":1000,"remote_next":1010})", 1030},
      {R"({"sources":["refs"],"refs":["origin/main"],"cooldown":30})", R"({"looked":1000,"remote_next":5000})", 5000},
      {R"({"sources":["refs"],"refs":["origin/main"],"cooldown":30})", R"({"looked":1000,"remote_next":900})", 1030},
      {R"({"sources":["github"],"web_every":60,"cooldown":30})", R"({"looked":1000})", 1300},
      {R"({"sources":["issues"],"every":0,"cooldown":30})", R"({"looked":1000})", 1030},
      {R"({"sources":["issues"],"every":30,"cooldown":600})", R"({"every_at":100})", 160},
      {R"({"sources":["issues"],"debounce":10})", R"({"debounce_until":50})", 50},
      {R"({"sources":["issues"]})", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto due = watch_next_due(watching(Json::parse(c.watch)), head_of(c.head));
    if (c.due)
      EXPECT_EQ(due, ms(*c.due)) << c.watch << " " << c.head;
    else
      EXPECT_FALSE(due) << c.watch << " " << c.head;
  }
  (void)L;
}

// Each bot here has one reason not to wake by the clock, and they share a head that would
// otherwise give a due time.
TEST(WatchNextDue, BotsThatDoNotWatchByThemselvesHaveNone) {
  const MindHead head = head_of(R"({"looked":1000})");
  Bot king = watching(Json{{"sources", {"issues"}}});
  king.extra.set("king", Json(true));
  Bot hq = watching(Json{{"sources", {"issues"}}});
  // The flag is set as a string here, while king above uses a boolean; both forms must count.
  hq.extra.set("hq", Json("1"));
  Bot off = watching(Json{{"sources", {"issues"}}});
  off.autonomous = false;
  Bot idle = watching(Json{{"sources", {"issues"}}});
  idle.idle = 30;
  Bot bare = watching(Json{});
  // The helper assigns a watch every time, so it has to be reset to get a bot that has none at
  // all.
  bare.watch.reset();
  for (const Bot& bot : {king, hq, off, idle, bare}) EXPECT_FALSE(watch_next_due(bot, head));
  // The control case: the same head and watch do give a time, so the loop above cannot pass merely
  // because the head is empty.
  EXPECT_TRUE(watch_next_due(watching(Json{{"sources", {"issues"}}}), head));
}

TEST(JudgmentSpeed, ComparesTheAverageWithThePreviousEngine) {
  // The average is rounded, not cut: (100 + 201) / 2 = 150.5 becomes 151. That is no better than
  // the previous 150, so the change counts as still slow; against 200, below, it does not.
  auto c = compare_judgment_speed("codex", {100, 201}, "claude", 150, SLOW_JUDGMENT_MS);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->after_avg_ms, 151);
  EXPECT_EQ(c->after_runs, 2u);
  EXPECT_TRUE(c->still_slow);
  EXPECT_FALSE(compare_judgment_speed("codex", {100, 201}, "claude", 200, SLOW_JUDGMENT_MS)->still_slow);
  // A run of 0 ms is a real run and stays in the average: (0 + 200) / 2 = 100.
  EXPECT_EQ(compare_judgment_speed("codex", {0, 200}, "claude", 200, SLOW_JUDGMENT_MS)->after_avg_ms, 100);
  // Being faster than before is not enough: 150000 beats 200000 but is still over the slow limit.
  // The padded engine name is trimmed before it is compared and reported.
  EXPECT_TRUE(compare_judgment_speed("codex", {150000}, " claude ", 200000, SLOW_JUDGMENT_MS)->still_slow);
  EXPECT_EQ(compare_judgment_speed("codex", {150000}, " claude ", 200000, SLOW_JUDGMENT_MS)->from_engine, "claude");
  // There is nothing to compare when the engine did not change, the previous name is blank, the
  // previous average is negative or there are no runs yet.
  EXPECT_FALSE(compare_judgment_speed("codex", {1}, "codex", 5, SLOW_JUDGMENT_MS));
  EXPECT_FALSE(compare_judgment_speed("codex", {1}, "  ", 5, SLOW_JUDGMENT_MS));
  EXPECT_FALSE(compare_judgment_speed("codex", {1}, "claude", -1, SLOW_JUDGMENT_MS));
  EXPECT_FALSE(compare_judgment_speed("codex", {}, "claude", 5, SLOW_JUDGMENT_MS));
}

// Sets up two sibling hubs under one data folder, so a build started from shop can find docs by
// path. The path members are built from the ones above them, so their order of declaration
// matters.
class Activity : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-activity"};
  fs::path data = root / "data";
  fs::path shop = data / "hub" / "shop-1a2b3c4d";
  fs::path docs = data / "hub" / "docs-0a0b0c0d";
  void SetUp() override {
    fs::create_directories(shop);
    fs::create_directories(docs);
  }
  Bot bot(const std::string& name, std::string engine = "claude") {
    Bot b;
    b.name = name;
    b.role = "Works.";
    b.engine = std::move(engine);
    b.watch = Json{{"sources", {"issues"}}};
    return b;
  }
  // The extra text is pasted in just before the closing brace, so it must begin with a comma.
  // Doubled braces are how fmt writes a literal brace.
  void mission(const fs::path& hub, int id, const std::string& bot, const std::string& status, double updated,
               const std::string& extra = "") {
    write_file(hub / "missions" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"Mission {}","goal":"g","status":"{}","bot":"{}","updated":{}{}}})", id,
                           id, status, bot, updated, extra));
  }
  void mind(const fs::path& hub, const std::string& name, const std::string& text) {
    write_file(hub / "minds" / (name + ".json"), text);
  }
  EngineUsable all_usable = [](std::string_view) { return true; };
};

// One mission sits on each edge: exactly at the week's start, one second before it, finished but
// running again, under an earlier name, and with an unknown status.
TEST_F(Activity, CountsMissionsOfTheWeekAndListsOpenOnesWithTheirTickets) {
  const double now = 1'000'000;
  const double week = now - 604800;
  mission(shop, 3, "scout", "running", now - 10, R"(,"finishedAs":"done")");
  mission(shop, 1, "scout", "merged", week);
  mission(shop, 2, "scout", "merged", week - 1);
  mission(shop, 4, "old-scout", "running", now);
  mission(shop, 5, "scout", "mystery", now);
  // The ticket is found from the issue's side: issue 9 points at mission 3, and the mission file
  // holds no link back.
  write_file(
      shop / "issues" / "9.json",
      R"({"id":9,"title":"a","body":"","status":"todo","assignee":"","created":1,"updated":1,"comments":[],"mission":3})");
  Bot scout = bot("scout");
  // Work done under an earlier name still counts towards the totals, which is why worked is 5 and
  // not 4.
  scout.extra.set("formerly", Json::array({"old-scout"}));

  bm::testing::LogSince log;
  auto map = build_bot_activity(shop, {scout}, now, all_usable);
  ASSERT_TRUE(map.contains("scout"));
  const BotActivity& a = map["scout"];
  EXPECT_EQ(a.worked, 5u);
  EXPECT_EQ(a.merged, 2u);
  EXPECT_EQ(a.week_finished, 2u) << "merged at week start and finishedAs count; a merge before the week does not";
  EXPECT_EQ(a.week_merged, 1u);
  // Missions 3 and 5 are open: an unknown status such as "mystery" counts as open rather than
  // being dropped.
  EXPECT_EQ(a.busy, 2u) << "the earlier name's mission is not open for the bot";
  ASSERT_EQ(a.open.size(), 2u);
  EXPECT_EQ(a.open[0].id, 3);
  EXPECT_EQ(a.open[0].ticket, fmt::format("{}-9", hub::ticket_prefix(shop)));
  EXPECT_EQ(a.open[1].id, 5);
  EXPECT_FALSE(a.open[1].ticket);
  EXPECT_EQ(a.open[0].project, "shop-1a2b3c4d");
  // Only one project is read because this bot is not shared, so the docs hub is left alone.
  EXPECT_TRUE(
      log.has("bot activity of shop-1a2b3c4d: 0 of 1 bots with a judgment; open missions scout=2 in 1 projects; "
              "worked | merged scout=5|2, last 7 days 2|1; judging none; slow last judgments none; 1 projects read"))
      << log.text();
}

// The shop mind looked at 10 and the docs mind at 20, so the texts and timings come from docs. The
// filtered counts are added up over both hubs instead: 2 + 3 = 5.
TEST_F(Activity, SharedBotsAreFollowedIntoOtherHubsAndTheNewestLookWins) {
  Bot shared = bot("scout", "codex");
  shared.everywhere = true;
  mind(shop, "scout", R"({"looked":10,"last":" older ","filtered_count":2,"last_took_ms":5})");
  mind(
      docs, "scout",
      R"({"looked":20,"last":"newer","last_trigger":" push ","filtered_count":3,"last_took_ms":140000,)"
      R"("judged_on":"codex","judged_ms":[140000,135000,134999,200000],"prev_judged_on":"claude","prev_judged_avg_ms":1000})");
  mission(docs, 1, "scout", "running", 1);
  bm::testing::LogSince log;
  auto map = build_bot_activity(shop, {shared}, 1'000'000, all_usable);
  const BotActivity& a = map["scout"];
  EXPECT_EQ(a.last, "newer");
  EXPECT_EQ(a.trigger, "push");
  EXPECT_EQ(a.filtered_count, 5u);
  EXPECT_EQ(a.took_ms, 140000);
  EXPECT_EQ(a.slow_ms, SLOW_JUDGMENT_MS);
  // The limit itself counts as slow: 140000, 135000 and 200000 are counted, 134999 is not.
  EXPECT_EQ(a.slow_runs, 3u);
  EXPECT_EQ(a.faster_engine, "claude");
  ASSERT_TRUE(a.speed_comparison);
  EXPECT_TRUE(a.speed_comparison->still_slow);
  EXPECT_EQ(a.busy, 1u);
  EXPECT_EQ(a.open.at(0).project, "docs-0a0b0c0d");
  // The average is 609999 / 4 = 152499.75, shown as 152500. The 5 in "3 of 5 recent" is not the
  // number of runs here, which is 4.
  EXPECT_TRUE(
      log.has("slow last judgments scout 140000ms, scout slow 3 of 5 recent, offered claude, scout speed claude "
              "1000ms -> 152500ms (4 runs, still slow); 2 projects read"))
      << log.text();

  // The previous engine is offered only if the callback says it can be used.
  auto none_usable = build_bot_activity(shop, {shared}, 1'000'000, [](std::string_view) { return false; });
  EXPECT_FALSE(none_usable["scout"].faster_engine);

  // Leaving out the hub the build starts from does not stop the bot being followed into docs,
  // where its open mission is.
  shared.except = std::vector<std::string>{"shop-1a2b3c4d"};
  EXPECT_FALSE(build_bot_activity(shop, {shared}, 1'000'000, all_usable)["scout"].open.empty());
  // An empty list of projects is not the same as no list: it means no project at all, so the bot
  // gets no entry.
  shared.projects = std::vector<std::string>{};
  EXPECT_TRUE(build_bot_activity(shop, {shared}, 1'000'000, all_usable).empty()) << "applies nowhere";
}

// A mind with a counter is enough for an entry even without a judgment, while an empty mind with
// no watch gives none.
TEST_F(Activity, CountersWithoutAJudgmentAndJudgmentsInFlightMakeEntries) {
  mind(shop, "quiet", R"({"filtered_count":4,"saved_judgments":0})");
  mind(shop, "silent", "{}");
  Bot quiet = bot("quiet");
  quiet.watch.reset();
  Bot silent = bot("silent");
  silent.watch.reset();
  Bot judging = bot("judging");
  // The claim is held in this variable while the map is built, so the judgment shows as in flight
  // although this bot has no mind file.
  auto claim = claim_judgment(shop, "judging");
  ASSERT_TRUE(claim);
  auto map = build_bot_activity(shop, {quiet, silent, judging}, 1'000'000, all_usable);
  EXPECT_EQ(map["quiet"].filtered_count, 4u);
  // A saved count of zero is treated as absent, which also keeps it out of the JSON below.
  EXPECT_FALSE(map["quiet"].saved_judgments);
  EXPECT_FALSE(map.contains("silent"));
  ASSERT_TRUE(map.contains("judging"));
  EXPECT_TRUE(map["judging"].judgment_in_flight);
  EXPECT_EQ(map["judging"].slow_ms, SLOW_JUDGMENT_MS);
  EXPECT_EQ(bot_activity_json(map["quiet"]).dump(), R"({"busy":0,"filtered_count":4})");
}

TEST(ActivityJson, WritesOnlyWhatIsPresentInItsOrder) {
  BotActivity a;
  EXPECT_EQ(bot_activity_json(a).dump(), R"({"busy":0})");
  a.merged = 3;
  a.week_finished = 2;
  a.open.push_back({"shop", "Shop", 4, std::nullopt, "Fix"});
  // The record's merged is 0 although the overall total was set to 3, because the record covers
  // the week. The open mission has no ticket, so that key is left out rather than written as null.
  EXPECT_EQ(
      bot_activity_json(a).dump(),
      R"({"busy":0,"open":[{"project":"shop","name":"Shop","id":4,"title":"Fix"}],"record":{"finished":2,"merged":0}})");
  // Inserted as b, then a, but written in name order, so the output is stable.
  ActivityMap map{{"b", {}}, {"a", {}}};
  EXPECT_EQ(serialize_bot_activity(map).dump(), R"({"a":{"busy":0},"b":{"busy":0}})");
}

class DryRun : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-dryrun"};
  fs::path data = root / "data";
  fs::path hub = data / "hub" / "shop-1a2b3c4d";
  void SetUp() override { fs::create_directories(hub); }
  // The bot must be stored first, as the watch is then set on it by name. A failing ASSERT leaves
  // only this helper, not the test that called it.
  void add(const std::string& name, const Json& watch) {
    auto location = hub_bots_location(hub);
    ASSERT_TRUE(write_bot(location, name, "Watches.", "claude", false));
    ASSERT_TRUE(set_bot_watch(location, name, watch));
  }
};

TEST_F(DryRun, RunsTheCheckCommandAndSavesNothing) {
  add("Prober", Json{{"sources", {"probe"}}, {"probe", "echo broken; exit 1"}});
  add("Reader", Json{{"sources", {"issues"}}});
  bm::testing::LogSince log;
  // The name is matched without regard to case, leading @ signs or outer spaces. Only the named
  // bot is run.
  auto reports = bot_dry_run(data, hub, std::nullopt, "@@PROBER ");
  ASSERT_TRUE(reports) << reports.error();
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].bot.name, "Prober");
  EXPECT_EQ((*reports)[0].probed, 1);
  EXPECT_TRUE((*reports)[0].first);
  // A failing check command is a finding to report, not an error of the dry run, so the call still
  // succeeds.
  EXPECT_EQ((*reports)[0].lines, std::vector<std::string>{"probe exited 1: broken"});
  EXPECT_FALSE(fs::exists(hub / "minds")) << "a dry run saves no mind";
  EXPECT_TRUE(log.has("dry run in shop-1a2b3c4d: 1 bots, 1 lines")) << log.text();

  auto reader = bot_dry_run(data, hub, std::nullopt, "reader");
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->at(0).probed);

  // No name means every bot, whereas a name with nothing left after its @ signs, below, is an
  // error and does not fall back to all of them.
  auto everyone = bot_dry_run(data, hub, std::nullopt, std::nullopt);
  ASSERT_TRUE(everyone);
  EXPECT_EQ(everyone->size(), 2u);
  auto missing = bot_dry_run(data, hub, std::nullopt, " @@ ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no bot @@.");
}

TEST(BotByName, FollowsCaseEarlierNamesAndTheBenchShortName) {
  Bot renamed;
  renamed.name = "Scout";
  // The number in the list of earlier names is there to show that entries which are not strings do
  // no harm.
  renamed.extra.set("formerly", Json::array({"Looker", 3}));
  Bot benchmark;
  benchmark.name = "benchmark";
  const std::vector<Bot> bots{renamed, benchmark};
  EXPECT_EQ(bot_by_name(bots, "  @@SCOUT ")->name, "Scout");
  EXPECT_EQ(bot_by_name(bots, "looker")->name, "Scout");
  EXPECT_EQ(bot_by_name(bots, "bench")->name, "benchmark");
  EXPECT_FALSE(bot_by_name(bots, "@"));
  Bot bench;
  bench.name = "Bench";
  // A bot really named Bench wins over the short form for benchmark, even though benchmark comes
  // first in the list.
  EXPECT_EQ(bot_by_name({benchmark, bench}, "bench")->name, "Bench");
}

}  // namespace
}  // namespace bm::bot
