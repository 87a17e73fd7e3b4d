/*
 * Checks a bot's saved mind: how it is turned into JSON and back, how it is kept on disk under the
 * hub's minds folder, and two helpers that work on it. Encoding is compared as exact text, so key
 * order and left-out fields are part of the contract. Saving writes minds/<bot>.json and raises a
 * counter for that file; loading gives nothing when the file is absent or does not parse. The
 * helpers keep the latest judgment times and look up web or GitHub validators across several bots'
 * minds.
 */
#include "bot/bot_mind.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

// Only channels and issues are written when empty; other unset fields are left out. Whole numbers
// lose their fraction (1.7e9 becomes 1700000000), and infinity becomes null because JSON has no
// such number. The GitHub item's number 12 turns into the text key "12".
TEST(BotMinds, AFreshMindHasOnlyItsTwoMarks) {
  EXPECT_EQ(encode_bot_mind(BotMind{}), R"({"channels":{},"issues":{}})");
  BotMind m;
  m.looked = 1.7e9;
  m.crm_stamp = 0.5;
  m.calendar_stamp = std::numeric_limits<double>::infinity();
  m.workflow_runs = {};
  m.web = std::map<std::string, MindWeb>{{"https://x.io", MindWeb{}}};
  MindGithub repo;
  repo.repo = "o/r";
  repo.items = {{12, "open"}};
  repo.newest = 12;
  repo.fails = 2;
  m.github = repo;
  EXPECT_EQ(encode_bot_mind(m),
            R"({"channels":{},"issues":{},"looked":1700000000,"crm_stamp":0.5,"calendar_stamp":null,)"
            R"("web":{"https://x.io":{}},"github":{"repo":"o/r","items":{"12":"open"},"newest":12,"fails":2}})");
}

// The known fields stand in the order the encoder writes them, since the result must equal the
// text exactly. The event id is the largest unsigned 64-bit value, which a signed or
// floating-point field would not bring back. Item 2 comes before 10, so items are ordered as
// numbers, not as text. The unknown keys zeta and alpha come last, in the order they were read and
// not sorted.
TEST(BotMinds, EveryFieldRoundTripsAndUnknownKeysKeepTheirOrder) {
  std::string text =
      R"({"channels":{"general":120},"issues":{"3":"ab"},"docs":{"Plan":5.5},"workflows":["w1"],"looked":12,)"
      R"("day":"2026-12-27","looksToday":-1,"passes":2,"last":"said","last_trigger":"news","last_took_ms":900,)"
      R"("judged_ms":[1,2],"judged_on":"claude","prev_judged_on":"codex","prev_judged_avg_ms":7,"memory":["m"],)"
      R"("mail_id":4,"crm_stamp":1,"crm_deals":{"d":"x"},"calendar_stamp":2,"calendar_seen":["e"],)"
      R"("workflow_runs":{"1":3},"run_ends":{"1":4},"mission_alerts":{"9":"stuck"},"alerts":["a"],"probed_at":3,)"
      R"("probe_hash":"h","probe_quiet":1,"remote_quiet":2,"git_head":"abc","event_id":18446744073709551615,)"
      R"("web":{"u":{"etag":"e","last_modified":"l","hash":"h","seen":["s"],"at":1,"next":2,"fails":1,"quiet":3}},)"
      R"("refs":{"main":"c"},"remote_at":1,"remote_fails":1,"remote_next":5,"pending_lines":["p"],)"
      R"("debounce_until":6,"every_at":7,"filtered_count":8,"saved_judgments":9,"skipped_ticks":10,)"
      R"("github":{"repo":"o/r","etag":"g","items":{"2":"b","10":"a"},"newest":10,"at":1,"next":2,"quiet":1},)"
      R"("zeta":1,"alpha":[true]})";
  auto mind = parse_bot_mind(text);
  ASSERT_TRUE(mind) << mind.error();
  EXPECT_EQ(encode_bot_mind(*mind), text);
  // Each text breaks one rule: a negative channel mark, a text where a number belongs, a key given
  // twice, an item key that is no number, a negative failure count, and a top level that is not an
  // object.
  for (auto broken : {R"({"channels":{"a":-1}})", R"({"passes":"two"})", R"({"looked":1,"looked":2})",
                      R"({"github":{"items":{"x":"y"}}})", R"({"web":{"u":{"fails":-1}}})", "[]"})
    EXPECT_FALSE(parse_bot_mind(broken)) << broken;
}

TEST(BotMinds, SavedAndLoadedWithTheirFileAndCounter) {
  bm::testing::TempDir hub;
  BotMind mind;
  mind.channels["general"] = 7;
  ASSERT_TRUE(save_bot_mind(hub.path(), "scout", mind));
  fs::path file = hub / "minds" / "scout.json";
  EXPECT_EQ(read_text(file), R"({"channels":{"general":7},"issues":{}})");
  EXPECT_EQ(mind_save_count(file), 1u);
  // The counter counts saves, not changes: the same mind saved again still moves it from 1 to 2.
  ASSERT_TRUE(save_bot_mind(hub.path(), "scout", mind));
  EXPECT_EQ(mind_save_count(file), 2u);
  EXPECT_EQ(load_bot_mind(hub.path(), "scout"), mind);
  EXPECT_FALSE(load_bot_mind(hub.path(), "nobody"));

  bm::testing::LogSince log;
  // The caller gets the refused name back in the error, but the log line holds only its length.
  auto refused = save_bot_mind(hub.path(), "a/b", mind);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not save the mind of a bot named a/b: the name breaks the bot name rule.");
  EXPECT_TRUE(log.has("refused a mind file for a name that breaks the bot name rule (3 chars)"));
  write_file(hub / "minds" / "broken.json", R"({"passes":"x"})");
  EXPECT_FALSE(load_bot_mind(hub.path(), "broken"));
  EXPECT_TRUE(log.has("could not read the mind of broken in " + hub.path().filename().string())) << log.text();

  // A folder already standing at the target path makes the save fail. The loop below then checks
  // that the failed save left no .tmp file in the minds folder.
  fs::create_directories(hub / "minds" / "blocked.json");
  auto failed = save_bot_mind(hub.path(), "blocked", mind);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not save the mind of blocked.");
  for (const auto& entry : fs::directory_iterator(hub / "minds"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// Only the latest five times stay, so of six the 10 is dropped. When the engine changes, the old
// engine's average is kept and the list starts anew: 100 and 201 average 150.5, stored as 151. A
// negative time such as -5 is recorded as 0.
TEST(BotMinds, JudgmentTimesKeepFiveAndThePreviousEnginesAverage) {
  BotMind mind;
  for (int ms : {10, 20, 30, 40, 50, 60}) record_judgment_time(mind, "a", ms);
  EXPECT_EQ(mind.judged_ms, (std::vector<std::int64_t>{20, 30, 40, 50, 60}));
  BotMind two;
  record_judgment_time(two, "a", 100);
  record_judgment_time(two, "a", 201);
  bm::testing::LogSince log;
  record_judgment_time(two, "b", -5);
  EXPECT_EQ(two.prev_judged_on, "a");
  EXPECT_EQ(two.prev_judged_avg_ms, 151);
  EXPECT_EQ(two.judged_ms, std::vector<std::int64_t>{0});
  EXPECT_EQ(two.judged_on, "b");
  EXPECT_TRUE(log.has("kept previous engine speed for comparison: a avg 151ms before switching to b"));
}

// A validator pair is the etag and then the last-modified text. The bots are tried in the given
// order: "missing" has no file, "one" knows the page only by its hash, which is no validator, so
// "two" supplies "Mon".
TEST(BotMinds, ValidatorsComeFromTheFirstBotThatHasThem) {
  bm::testing::TempDir hub;
  BotMind none, web_only, github;
  MindWeb hashed, dated;
  hashed.hash = "h";
  dated.last_modified = "Mon";
  none.web = std::map<std::string, MindWeb>{{"https://x.io/feed", hashed}};
  web_only.web = std::map<std::string, MindWeb>{{"https://x.io/feed", dated}};
  github.github = MindGithub{};
  github.github->repo = "o/other";
  github.github->etag = "E";
  ASSERT_TRUE(save_bot_mind(hub.path(), "one", none));
  ASSERT_TRUE(save_bot_mind(hub.path(), "two", web_only));
  ASSERT_TRUE(save_bot_mind(hub.path(), "three", github));
  MindCache cache;
  // The \x01 is part of the key, as the lookup without it further down finds nothing. In the
  // literal it ends before 'w' and 'g' only because these are not hex digits.
  auto found = mind_validators(hub.path(), {"missing", "one", "two"}, cache, "\x01web https://x.io/feed");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, std::nullopt);
  EXPECT_EQ(found->second, "Mon");
  EXPECT_EQ(cache.size(), 3u) << "each mind is read once per pass, an absent one too";
  // A GitHub entry counts only for its own repository: the mind holds o/other, so o/repo gets
  // nothing.
  EXPECT_FALSE(mind_validators(hub.path(), {"three"}, cache, "\x01github o/repo"));
  EXPECT_EQ(mind_validators(hub.path(), {"three"}, cache, "\x01github o/other"),
            (Validators{std::string("E"), std::nullopt}));
  EXPECT_FALSE(mind_validators(hub.path(), {"two"}, cache, "web https://x.io/feed"));
  EXPECT_FALSE(mind_validators(hub.path(), {}, cache, "\x01web https://x.io/feed"));
}

}  // namespace
}  // namespace bm::bot
