/*
 * Checks when a bot's timed sources fall due: probes, web pages, remote branches and GitHub. Each
 * rule combines the watch, what the bot's mind remembers and the results of background runs; a
 * time at or before now means due, and no value means there is nothing to wait for or a run in
 * flight will answer. The background functions take no state object and keep their records under
 * the hub path and an item, so each test's own temporary hub keeps them apart, and a run that was
 * begun must also be ended.
 */
#include "bot/watch_poll.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

// A null text leaves the bot without a watch. Any other text must be valid JSON, as the parse
// result is used unchecked.
Bot bot_with(std::string name, const char* watch_text) {
  Bot bot;
  bot.name = std::move(name);
  if (watch_text) bot.watch = *parse_json(watch_text);
  return bot;
}

// Goes through the reader for stored watches, which applies no bounds, so a test can use values
// that parse_bot_watch would refuse.
BotWatch watch_of(const char* text) { return *read_stored_watch(*parse_json(text)); }

class PollDue : public ::testing::Test {
 protected:
  bm::testing::TempDir hub{"bm-poll-hub"};
  ProjectWatchState state;
  void SetUp() override { state.hub_dir = hub.path(); }
};

TEST_F(PollDue, ProbeCountsOnlyWhenRealAndAllowed) {
  BotWatch watch;
  watch.probe = std::string(WATCH_PROBE_PLACEHOLDER);
  EXPECT_EQ(counted_probe(watch, "ask"), std::nullopt);
  // Only the exact placeholder is ignored; one more character makes it a real command.
  watch.probe = std::string(WATCH_PROBE_PLACEHOLDER) + "x";
  EXPECT_TRUE(counted_probe(watch, "ask"));
  watch.probe = "  ";
  EXPECT_EQ(counted_probe(watch, "ask"), std::nullopt);
  watch.probe = " make check ";
  EXPECT_EQ(counted_probe(watch, "ask"), "make check");
  // The author is compared without regard to case. An agent's probe counts only when approval is
  // "all", and a template's not even then.
  watch.extra.set("probe_by", Json("Agent"));
  EXPECT_EQ(counted_probe(watch, "ask"), std::nullopt);
  EXPECT_EQ(counted_probe(watch, "all"), "make check");
  watch.extra.set("probe_by", Json("TEMPLATE"));
  EXPECT_EQ(counted_probe(watch, "all"), std::nullopt);
  watch.extra.set("probe_by", Json("user"));
  EXPECT_TRUE(counted_probe(watch, "ask"));
}

// The stored 20 is raised to the minimum of 30. From the third quiet run the interval doubles and
// from the sixth it is four times as long, which is also the limit: 1000 + 30, + 60 and + 120.
TEST_F(PollDue, ProbeIntervalWithBackoff) {
  BotWatch watch = watch_of(R"({"sources":["probe"],"probe":"true","probe_every":20})");
  const double now = 10000;
  EXPECT_EQ(probe_due(state, watch, std::nullopt, "ask", now), now);
  BotMind mind;
  EXPECT_EQ(probe_due(state, watch, mind, "ask", now), now);
  mind.probed_at = 1000;
  struct Case {
    std::optional<std::uint32_t> quiet;
    double due;
  };
  for (auto c : {Case{std::nullopt, 1030}, {2, 1030}, {3, 1060}, {6, 1120}, {100, 1120}}) {
    mind.probe_quiet = c.quiet;
    EXPECT_EQ(probe_due(state, watch, mind, "ask", now), c.due) << c.quiet.value_or(0);
  }
  BotWatch plain = watch_of(R"({"sources":["probe"],"probe":"true"})");
  mind.probe_quiet.reset();
  // Without probe_every the default is 300, so 1000 + 300.
  EXPECT_EQ(probe_due(state, plain, mind, "ask", now), 1300);
}

TEST_F(PollDue, BackgroundResultsAndRunsInFlight) {
  state.probes_off_thread = true;
  BotWatch watch = watch_of(R"({"sources":["probe"],"probe":"echo off-thread"})");
  BotMind mind;
  mind.probed_at = 500;
  const std::string hub_text = hub.path().string();
  // Only the first caller may start a run; until it ends, a second is turned away.
  ASSERT_TRUE(begin_background_run(hub_text, "echo off-thread"));
  EXPECT_FALSE(begin_background_run(hub_text, "echo off-thread"));
  EXPECT_EQ(probe_due(state, watch, mind, "ask", 9000), std::nullopt) << "the run in flight will answer";
  // The last field is the time of the result. 400 lies before the probe at 500 that the mind
  // already knows, while the 600 below lies after it.
  record_background_result(hub_text, "echo off-thread", {"x", 0, 400});
  EXPECT_EQ(probe_due(state, watch, mind, "ask", 9000), std::nullopt) << "an older result is no news";
  record_background_result(hub_text, "echo off-thread", {"x", 0, 600});
  EXPECT_EQ(probe_due(state, watch, mind, "ask", 9000), 9000) << "a newer result is due even with a run in flight";
  EXPECT_EQ(background_result(hub_text, "echo off-thread"), (ProbeResult{"x", 0, 600}));
  // The line break keeps path and item from running into each other.
  EXPECT_EQ(background_key(hub_text, "i"), hub_text + "\ni");
  end_background_run(hub_text, "echo off-thread");
  EXPECT_FALSE(background_running(hub.path(), "echo off-thread"));
}

TEST_F(PollDue, WebAddresses) {
  BotWatch watch = watch_of(R"({"sources":["web"],"urls":["https://a.io/1"," ","https://a.io/2"]})");
  EXPECT_EQ(watch_urls_for_timing(watch), (std::vector<std::string>{"https://a.io/1", "https://a.io/2"}));
  BotMind mind;
  MindWeb seen;
  seen.at = 100;
  seen.next = 50;  // in the past, still the due time
  mind.web = std::map<std::string, MindWeb>{{"https://a.io/2", seen}};
  // The dues stand in the order of the addresses, with the blank one dropped: the first was never
  // fetched, so it is due now.
  EXPECT_EQ(web_dues(state, watch, mind, 1000), (std::vector<std::optional<double>>{1000, 50}));
  state.probes_off_thread = true;
  record_background_result(hub.path().string(), web_item("https://a.io/2"), {"{}", 0, 200});
  ASSERT_TRUE(begin_background_run(hub.path().string(), web_item("https://a.io/1")));
  // A run in flight silences the first address; the second has a result from 200, newer than its
  // last fetch at 100, and is due at once.
  EXPECT_EQ(web_dues(state, watch, mind, 1000), (std::vector<std::optional<double>>{std::nullopt, 1000}));
  end_background_run(hub.path().string(), web_item("https://a.io/1"));
}

// One listing serves all the bots: their remote branches are merged and sorted without the
// remote's name, and the shortest interval wins, 200 over 900. A bot with only local branches adds
// nothing.
TEST_F(PollDue, RemoteFetchPlanAndDue) {
  std::vector<Bot> bots{bot_with("a", R"({"sources":["refs"],"refs":["origin/main"],"remote_every":900})"),
                        bot_with("b", R"({"sources":["refs"],"refs":["origin/main"],"remote_every":200})"),
                        bot_with("c", R"({"sources":["refs"],"refs":["origin/dev"]})"),
                        bot_with("d", R"({"sources":["refs"],"refs":["main"]})")};
  auto plan = remote_fetch_plan(bots);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (RemoteFetchPlan{"\x01refs dev main", 200}));
  EXPECT_EQ(remote_fetch_plan({bots[3]}), std::nullopt);
  // An interval of 60 is raised to 120.
  EXPECT_EQ(remote_fetch_plan({bot_with("e", R"({"sources":["refs"],"refs":["origin/x"],"remote_every":60})")})->interval, 120u);

  EXPECT_EQ(remote_refs_due(state, bots[3], std::nullopt, plan, 5000), std::nullopt) << "only local branches";
  EXPECT_EQ(remote_refs_due(state, bots[0], std::nullopt, plan, 5000), 5000);
  BotMind mind;
  EXPECT_EQ(remote_refs_due(state, bots[0], mind, plan, 5000), 5000);
  mind.remote_next = 4000;
  EXPECT_EQ(remote_refs_due(state, bots[0], mind, plan, 5000), 4000);
  mind.remote_at = 3000;
  // Taken at 2500, this is older than the 3000 the mind has seen, so it brings no news but still
  // delays the next listing: 2500 + 200 = 2700 beats 2600.
  record_background_result(hub.path().string(), plan->item, {"", 0, 2500});
  mind.remote_next = 2600;
  EXPECT_EQ(remote_refs_due(state, bots[0], mind, plan, 5000), 2700) << "result time plus the interval";
  record_background_result(hub.path().string(), plan->item, {"", 0, 3500});
  EXPECT_EQ(remote_refs_due(state, bots[0], mind, plan, 5000), 5000);
  state.probes_off_thread = true;
  ASSERT_TRUE(begin_background_run(hub.path().string(), plan->item));
  // Unlike a probe, a run in flight wins here even over the newer result from 3500.
  EXPECT_EQ(remote_refs_due(state, bots[0], mind, plan, 5000), std::nullopt);
  end_background_run(hub.path().string(), plan->item);
}

TEST_F(PollDue, GithubOfARealCheckout) {
  Bot bot = bot_with("g", R"({"sources":["GitHub"]})");
  EXPECT_EQ(github_due(state, bot, std::nullopt, 100), std::nullopt) << "no checkout";
  bm::git::testing::Repo repo("ghpoll");
  // The repository name that the mind's state is matched against, acme/poll, comes from this
  // address.
  repo.git({"remote", "add", "origin", "https://github.com/acme/poll.git"});
  state.project_dir = repo.path();
  EXPECT_EQ(github_due(state, bot, std::nullopt, 100), 100);
  BotMind mind;
  MindGithub poll;
  poll.next = 700;
  poll.repo = "acme/poll";
  mind.github = poll;
  EXPECT_EQ(github_due(state, bot, mind, 100), 700);
  mind.github->repo = "other/repo";
  EXPECT_EQ(github_due(state, bot, mind, 100), 100) << "a state of another repository is none";
  // The bot doesn't watch GitHub, so the remembered state gives it no due time.
  EXPECT_EQ(github_due(state, bot_with("n", R"({"sources":["issues"]})"), mind, 100), std::nullopt);
}

}  // namespace
}  // namespace bm::bot
