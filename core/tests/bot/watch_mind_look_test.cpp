/*
 * Covers two ways to notice that something moved since the last look: a cache of bot minds kept in
 * the project state, and a hash over the sources a bot reads together with the bot's own
 * definition. The cache is judged by its hit and miss counters, which run on through the whole
 * test, so its steps depend on their order. Each fingerprint is taken with a new pass cache, so a
 * different result comes from the files or the bot, not from an earlier listing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "bot/watch_fingerprint.h"
#include "bot/watch_look.h"
#include "bot/watch_mind_cache.h"
#include "system/hash.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

class MindCache : public ::testing::Test {
 protected:
  bm::testing::TempDir hub{"bm-minds"};
  ProjectWatchState state;
  void SetUp() override { state.hub_dir = hub.path(); }
};

TEST_F(MindCache, ReadsAgainOnlyWhenTheFileMoved) {
  EXPECT_EQ(cached_bot_mind(state, "scout"), std::nullopt);
  EXPECT_EQ(state.mind_cache_misses, 1u);
  EXPECT_EQ(cached_bot_mind(state, "scout"), std::nullopt);
  EXPECT_EQ(state.mind_cache_hits, 1u) << "a missing file stays cached as missing";

  BotMind mind;
  mind.looked = 100;
  // The save creates the file, so the cached "missing" no longer fits and the next read counts as
  // a miss.
  ASSERT_TRUE(save_bot_mind(hub.path(), "scout", mind));
  auto read = cached_bot_mind(state, "scout");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->looked, 100);
  EXPECT_EQ(state.mind_cache_misses, 2u);
  EXPECT_EQ(cached_bot_mind(state, "scout")->looked, 100);
  EXPECT_EQ(state.mind_cache_hits, 2u);

  // Same size, same file time: only this process's save count tells the copies apart.
  fs::path file = *bot_mind_path(hub.path(), "scout");
  auto time = fs::last_write_time(file);
  // 100 and 200 have the same number of digits, which keeps the file size equal.
  mind.looked = 200;
  ASSERT_TRUE(save_bot_mind(hub.path(), "scout", mind));
  fs::last_write_time(file, time);
  EXPECT_EQ(cached_bot_mind(state, "scout")->looked, 200);
  EXPECT_EQ(state.mind_cache_misses, 3u);

  // A mind the pass saved itself goes straight into the cache.
  mind.looked = 300;
  ASSERT_TRUE(save_bot_mind(hub.path(), "scout", mind));
  // Storing the mind together with the save spares the next read: it returns 300 and the misses
  // stay at 3.
  remember_bot_mind(state, "scout", mind);
  EXPECT_EQ(cached_bot_mind(state, "scout")->looked, 300);
  EXPECT_EQ(state.mind_cache_misses, 3u);

  // Written by someone else: read again.
  bm::testing::write_file(file, R"({"channels":{},"issues":{},"looked":400.5})");
  EXPECT_EQ(cached_bot_mind(state, "scout")->looked, 400.5);
  EXPECT_EQ(state.mind_cache_misses, 4u);

  // A name that cannot be a bot's is turned away before the cache is consulted, so neither counter
  // moves.
  auto hits = state.mind_cache_hits, misses = state.mind_cache_misses;
  EXPECT_EQ(cached_bot_mind(state, "bad name!"), std::nullopt);
  EXPECT_EQ(state.mind_cache_hits, hits);
  EXPECT_EQ(state.mind_cache_misses, misses);
}

class LookFingerprint : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-look"};
  ProjectWatchState state;
  void SetUp() override {
    state.data_dir = root / "data";
    state.hub_dir = root / "data" / "hub" / "p-1";
    fs::create_directories(state.hub_dir / "issues");
  }
  Bot bot(std::string name, const char* watch) {
    Bot b;
    b.name = std::move(name);
    b.role = "reads";
    b.engine = "claude";
    if (watch) b.watch = *parse_json(watch);
    return b;
  }
  // A bot without a watch is hashed with a default one.
  std::string look(const Bot& b) {
    WatchPassCache cache;
    return look_fingerprint(state, b, bot_watch_of(b).value_or(BotWatch{}), cache);
  }
};

TEST_F(LookFingerprint, SourceOrderAndWhatTakesPart) {
  // Returns the keys in the order they were read. That order is fixed and does not follow the
  // request: "channels" is asked for first below and comes fourth.
  auto list = [&](std::vector<std::string> areas) {
    WatchPassCache cache;
    sources_fingerprint(state, areas, cache);
    std::string names;
    for (const auto& [key, text] : cache.read_list) names += (names.empty() ? "" : ",") + key;
    return names;
  };
  // Some areas share a reading: merges come from the issues and runs from the workflows. Web,
  // probe, refs and github read nothing from the hub.
  EXPECT_EQ(list({"merges"}), "issues");
  EXPECT_EQ(list({"runs", "workflows"}), "workflows");
  EXPECT_EQ(list({"runs"}), "workflows");
  EXPECT_EQ(list({"web", "probe", "refs", "github"}), "");
  EXPECT_EQ(list({"channels", "issues", "docs", "files", "missions"}), "issues,missions,docs,channels,files");
  WatchPassCache counted;
  sources_fingerprint(state, {"issues", "merges"}, counted);
  // Two areas that need the same source cause one read in a pass.
  EXPECT_EQ(counted.read_counts["issues"], 1u);
}

TEST_F(LookFingerprint, MovesWithSourcesAndTheBotsOwnDefinition) {
  // This watch names urls before probe and the copy below names them the other way round, so the
  // match shows that the hash uses the stored order, not the order given.
  Bot web_only = bot("scout", R"({"sources":["web","probe"],"urls":["https://a.io"],"probe":"true"})");
  Bot canonical = web_only;
  canonical.watch = *parse_json(R"({"sources":["web","probe"],"probe":"true","urls":["https://a.io"]})");
  std::string json = encode_bot(canonical);  // the watch in its stored order
  // Nothing read: the hash runs over "|" and the bot's JSON alone.
  EXPECT_EQ(system::fnv1a64("|"), 0xaf63f14c8602103bull);
  // The second argument is the hash so far, so this equals one hash over "|" followed by the JSON.
  // The format pads to 16 hex digits.
  EXPECT_EQ(look(web_only), fmt::format("{:016x}", system::fnv1a64(json, system::fnv1a64("|"))));

  Bot scout = bot("scout", R"({"sources":["issues"]})");
  std::string first = look(scout);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(look(scout), first);
  // One new file in the issues folder is enough to move the hash.
  bm::testing::write_file(state.hub_dir / "issues" / "1.json", "{}");
  std::string after_issue = look(scout);
  EXPECT_NE(after_issue, first);
  Bot changed = scout;
  changed.role = "reads more";
  EXPECT_NE(look(changed), after_issue);
  // Each variant starts again from the unchanged bot, so each difference is due to a single field:
  // role, extra, watch or name.
  changed = scout;
  changed.extra.set("note", Json("x"));
  EXPECT_NE(look(changed), after_issue);
  changed = scout;
  changed.watch = *parse_json(R"({"sources":["issues"],"keywords":["x"]})");
  EXPECT_NE(look(changed), after_issue);
  EXPECT_NE(look(bot("other", R"({"sources":["issues"]})")), after_issue);
}

}  // namespace
}  // namespace bm::bot
