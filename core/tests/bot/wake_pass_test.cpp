/*
 * Checks the loop that watches projects for bots: a pass decides which bots look, queues slow
 * probes for others to run, and turns their results into judgment jobs. Most tests play the watch
 * thread by hand, calling a pass with chosen times and moving its probe job along, so each stage
 * can be inspected. One test starts the real runner with its threads instead. Probes and judgments
 * are both claimed while they are pending, and those claims must be given back or the bot's later
 * looks stay blocked. The last test covers the web feed and page logic, which needs no project.
 */
#include "bot/wake_pass.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "bot/bot_folders.h"
#include "bot/trigger_request.h"
#include "bot/wake_runner.h"
#include "bot/watch_hold.h"
#include "bot/watch_lease.h"
#include "bot/watch_poll.h"
#include "bot/web_watch.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// root must stay declared first, because data and hub are built from it. state carries queued
// probes from one pass to the next, so a test that calls several passes has to use the same one.
class WakePass : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-wake"};
  fs::path data = root / "data";
  fs::path hub = root / "data" / "hub" / "shop-1a2b3c4d";
  BotWakeState state;

  void SetUp() override { fs::create_directories(hub); }
  // The bot must exist before its watch can be set, hence the order. ASSERT leaves only this
  // helper on failure, not the test that called it.
  void add_bot(const std::string& name, const Json& watch) {
    auto location = hub_bots_location(hub);
    ASSERT_TRUE(write_bot(location, name, "Watches the shop.", "claude", false));
    ASSERT_TRUE(set_bot_watch(location, name, watch));
  }
  // Lease times are Unix seconds; the pass takes watch times.
  double now() const { return watch_now(); }
};

TEST_F(WakePass, ProbesRunOffTheWatchThreadAndOneJudgmentPerBotIsQueued) {
  add_bot("Probewatch", Json{{"sources", {"probe"}}, {"probe", "echo disk full; exit 3"}});
  double t = now();
  // The first pass only queues the probe, so the watch thread never waits for a shell command.
  auto first = wake_project_bots(state, data, hub, std::nullopt, t, false, "start");
  EXPECT_TRUE(first.judgments.empty()) << "the probe has not run yet";
  ASSERT_EQ(state.probes.size(), 1u);
  EXPECT_EQ(state.probes[0].label, "echo disk full; exit 3");
  // The queued job still holds the claim on this command in this hub, so asking for it again gives
  // nothing.
  EXPECT_FALSE(claim_probe(hub, "echo disk full; exit 3", std::nullopt, {}, {})) << "claimed once";

  bm::testing::LogSince log;
  // The job is moved out before the list is cleared, then handed over whole, because its claim
  // travels with it and ends with the run.
  ProbeJob job = std::move(state.probes[0]);
  state.probes.clear();
  ProbeResult result = run_watch_probe(std::move(job));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "disk full\n");
  EXPECT_TRUE(log.has("probe in shop-1a2b3c4d exited 3 after ")) << log.text();
  // The 10 characters are "disk full" and its line break. The judgment line further down drops
  // that break.
  EXPECT_TRUE(log.has("ms off the watch thread (10 chars out)")) << log.text();
  {
    // The inner block matters: this claim ends with it. Held any longer, it would still be taken
    // when the next pass runs.
    auto again = claim_probe(hub, "echo disk full; exit 3", std::nullopt, {}, {});
    EXPECT_TRUE(again) << "the run gave its claim back";
  }

  // The result is not passed in here; the pass finds what the finished run left behind. Exit code
  // 3 and the output then become one judgment line.
  auto second = wake_project_bots(state, data, hub, std::nullopt, t + 1, false, "probe done");
  ASSERT_EQ(second.judgments.size(), 1u);
  EXPECT_EQ(second.judgments[0].lines, std::vector<std::string>{"probe exited 3: disk full"});
  // The key joins the hub path and the bot's name in lower case, so Probewatch and probewatch
  // share one claim.
  EXPECT_EQ(second.judgments[0].in_flight.key(), fmt::format("{}#probewatch", hub.string()));
  EXPECT_TRUE(judgment_in_flight(in_flight_key(hub, "Probewatch")));

  Bot stored = list_bots(hub_bots_location(hub)).front();
  bm::testing::LogSince held;
  // second still holds its judgment job, so this look must wait and must leave the stored bot as
  // it was.
  auto third = wake_one_bot(state, data, hub, stored, t + 2, std::nullopt);
  EXPECT_TRUE(third.judgments.empty());
  EXPECT_TRUE(held.has("Probewatch still judges in shop-1a2b3c4d: its next look waits for that judgment")) << held.text();
  EXPECT_EQ(list_bots(hub_bots_location(hub)).front().autonomous, stored.autonomous) << "the stored bot is untouched";

  // Destroying the job is enough to free the bot, even though the judgment never ran.
  second.judgments.clear();
  EXPECT_FALSE(judgment_in_flight(in_flight_key(hub, "Probewatch"))) << "a discarded job gives its key back";
}

TEST_F(WakePass, AProjectWatchedByAnotherProcessIsLeftToIt) {
  add_bot("Probewatch", Json{{"sources", {"probe"}}, {"probe", "exit 3"}});
  // The lease wants Unix seconds while now() gives watch time, so the offset is added. Without it
  // the lease would carry a time on the wrong scale.
  ASSERT_TRUE(take_watch_lease(hub, "companion", now() + kWatchEpochOffset));
  auto report = wake_project_bots(state, data, hub, std::nullopt, now(), false, "start");
  EXPECT_TRUE(report.left_to_other);
  EXPECT_TRUE(report.looks.empty());
  EXPECT_TRUE(state.probes.empty());
}

TEST_F(WakePass, ATriggerRequestForcesTheNamedBot) {
  add_bot("Probewatch", Json{{"sources", {"probe"}}, {"probe", "exit 0"}, {"probe_every", 3600}});
  double t = now();
  (void)sweep_bot_watch(state, data, {{hub, "start"}}, t);
  // The request names the bot in lower case and does not ask for force, yet being named is enough
  // to force its look. The request file is gone after the sweep, so it acts once.
  ASSERT_TRUE(write_trigger_request(hub, "probewatch", false, "companion"));
  bm::testing::LogSince log;
  auto sweep = sweep_bot_watch(state, data, {{hub, "timer"}}, t + 5);
  EXPECT_TRUE(log.has("bot wake: shop-1a2b3c4d executing external trigger handoff from companion (bot=probewatch, force=false)"))
      << log.text();
  EXPECT_TRUE(log.has("bot wake: shop-1a2b3c4d forced look of 1 bots")) << "the named bot looks by force";
  EXPECT_FALSE(fs::exists(trigger_request_path(hub)));
  EXPECT_EQ(sweep.probes.size(), 1u) << "a forced look asks for its probe again";
  ASSERT_TRUE(sweep.next_looks.contains(hub));
}

TEST_F(WakePass, TheWatchThreadRunsProbesAndJudgmentsOnThreadsOfTheirOwn) {
  add_bot("Probewatch", Json{{"sources", {"probe"}}, {"probe", "echo breaking news; exit 4"}});
  std::mutex lock;
  std::vector<std::vector<std::string>> judged;
  // The runner calls this from another thread, so the list is only touched under the lock. It also
  // refers to locals of this test, which is why the runner is stopped and the callback cleared
  // before they go away.
  set_judgment_runner([&](JudgmentJob& job) {
    std::lock_guard guard(lock);
    judged.push_back(job.lines);
    return std::string("pass");
  });
  {
    BotWatchRunner runner(data);
    ASSERT_TRUE(runner.start());
    runner.wake(hub, "start");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock is released before the sleep; otherwise the callback would have little chance
        // to add its result. The 60 seconds are only an upper limit, as the loop ends on the first
        // judgment.
        std::lock_guard guard(lock);
        if (!judged.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.stop();
  }
  set_judgment_runner(nullptr);
  std::lock_guard guard(lock);
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0], std::vector<std::string>{"probe exited 4: breaking news"});
  EXPECT_FALSE(judgment_in_flight(in_flight_key(hub, "Probewatch")));
}

TEST(WebNews, FeedItemsFireOnceAndPagesWhenTheirTextMoves) {
  // The first item has no guid, so its link serves as its id; the second uses its guid. The entity
  // inside CDATA is decoded as well.
  std::string rss = "<?xml version=\"1.0\"?><rss><channel><item><title>One</title><link>https://x.test/1</link></item>"
                    "<item><title><![CDATA[Two &amp; more]]></title><guid>g2</guid></item></channel></rss>";
  ASSERT_TRUE(is_feed_document("application/xml", rss));
  EXPECT_FALSE(is_feed_document("text/html", "<html><rss>"));
  auto items = feed_items(rss);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "https://x.test/1");
  EXPECT_EQ(items[1].title, "Two & more");

  WebOutcome feed;
  feed.ok = feed.feed = true;
  feed.items = items;
  feed.hash = "h1";
  // A first look only remembers what is there, so old items do not all fire. The next look is due
  // at 10 + 300 = 310.
  auto first = evaluate_web_outcome("Feedbot", "https://x.test/feed", feed, 10, 10, std::nullopt, 300);
  EXPECT_TRUE(first.lines.empty()) << "nothing fires on the first look";
  EXPECT_EQ(first.state.seen.size(), 2u);
  EXPECT_EQ(first.state.next, 310);
  // Only the item not yet in the seen list fires, even though it stands first and moves the others
  // down.
  feed.items->insert(feed.items->begin(), FeedItem{"g3", "Three", ""});
  auto second = evaluate_web_outcome("Feedbot", "https://x.test/feed", feed, 20, 20, first.state, 300);
  EXPECT_EQ(second.lines, std::vector<std::string>{"[web:x.test/feed] new: Three g3"});

  WebOutcome failed;
  failed.error = "HTTP 503";
  // One failure doubles the wait: 30 + 2 * 300 = 630. The seen items are kept, or each of them
  // would fire as new once the feed is back.
  auto backoff = evaluate_web_outcome("Feedbot", "https://x.test/feed", failed, 30, 30, second.state, 300);
  EXPECT_EQ(backoff.state.fails, 1u);
  EXPECT_EQ(backoff.state.next, 630) << "the first failure waits twice the interval";
  EXPECT_EQ(backoff.state.seen, second.state.seen);
  // A longer retry_after replaces the doubled wait: 30 + 7200 = 7230.
  failed.retry_after = 7200;
  EXPECT_EQ(evaluate_web_outcome("Feedbot", "https://x.test/feed", failed, 30, 30, second.state, 300).state.next, 7230);

  // The comparison goes word by word. New words are shown as they are, and "removed" appears only
  // when words went away with nothing in their place.
  for (auto [old_text, new_text, snippet] : {std::tuple{"the cat sat", "the dog sat", "dog"}, {"a b c", "a c", "removed b"},
                                             {"the cat sat", "the sat", "removed cat"}, {"", "fresh", "fresh"}})
    EXPECT_EQ(change_snippet(old_text, new_text), snippet) << old_text << " -> " << new_text;
  // Entities are decoded once, so &amp;lt; becomes &lt; and not a bare bracket. The script and the
  // comment vanish, and the end of the paragraph leaves a blank.
  EXPECT_EQ(html_to_text("<p>a&amp;lt;b</p><script>x</script><!-- c -->d"), "a&lt;b d");
  EXPECT_EQ(parse_web_outcome(serialize_web_outcome(feed)), feed);
  EXPECT_EQ(parse_web_outcome("not json"), std::nullopt);
}

}  // namespace
}  // namespace bm::bot
