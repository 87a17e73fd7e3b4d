/*
 * Covers the small state files of the hqs folder and the daily reigns that use them. HQ records
 * are encoded, listed and looked up by id, name or project; bot records decide who may command. A
 * reign picks a due HQ, calls back with its commander and projects, and stores the outcome in that
 * HQ's journal, which in turn sets the next due time. The remaining tests cover the list of seen
 * projects and the chat read mark, where damaged content must read as unknown.
 */
#include "bot/hq/hq_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "bot/hq/hq_order.h"
#include "bot/hq/hq_status.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_existing;
using bm::testing::write_file;

class HqRecords : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  fs::path hqs() const { return data.path() / "hqs"; }
  // Writes the record as raw JSON instead of through encode_hq, so the tests do not depend on the
  // encoder. The purpose is left out on purpose and reads as empty.
  void hq(const std::string& id, const std::string& name, double created, std::vector<std::string> projects = {},
          const std::string& commander = "") {
    write_file(hqs() / (id + ".json"), Json{{"id", id}, {"name", name}, {"projects", projects},
                                            {"commander", commander}, {"created", created}}
                                           .dump());
  }
  void bot(const std::string& name, Json extra) {
    Json record{{"name", name}, {"role", "r"}, {"engine", "claude"}, {"created", 1}};
    // The extra fields are copied last, so a test can override a default such as the role or the
    // engine.
    for (auto& [key, value] : extra.items()) record[key] = value;
    write_file(data.path() / "bots" / (name + ".json"), record.dump());
  }
};

TEST_F(HqRecords, RecordsWriteCompactlyInKeyOrderAndReadWithDefaults) {
  Hq shop{"1", "Shop", "sell", {"shop-0a0b0c0d"}, "shop-boss", 5.5};
  EXPECT_EQ(encode_hq(shop),
            R"({"id":"1","name":"Shop","purpose":"sell","projects":["shop-0a0b0c0d"],"commander":"shop-boss","created":5.5})");
  EXPECT_EQ(parse_hq(encode_hq(shop)), shop);
  // Only id and name are given here. The other fields fall back to empty or 0, and the unknown key
  // is ignored.
  auto bare = parse_hq(R"({"name":"Bare","id":"4","other":{"x":1}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (Hq{"4", "Bare", "", {}, "", 0}));
  // Three files that must not be listed: one is no object, one has no name, and one is valid but
  // hidden by its leading dot. Two of the five files remain.
  write_file(hqs() / "7.json", "[]");
  write_file(hqs() / "8.json", R"({"id":"8"})");
  write_file(hqs() / ".9.json", R"({"id":"9","name":"Hidden"})");
  write_file(hqs() / "4.json", encode_hq(*bare));
  write_file(hqs() / "1.json", encode_hq(shop));
  auto listed = list_hqs(data.path());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "4") << "time 0 sorts before every HQ created later";
  EXPECT_EQ(listed[1].id, "1");
}

TEST(HqNameKey, HeadquartersWordsAreDroppedFromTheEnd) {
  static const struct {
    const char* name;
    // The words are removed repeatedly and need no space before them, so "shop hq hq" and "shophq"
    // both give "shop". A name made only of such a word gives an empty key.
    const char* key;
  } cases[] = {
      {"shop hq", "shop"}, {"shophq", "shop"}, {"shop 사령부", "shop"}, {"  shop  ", "shop"},
      {"hq", ""},          {"사령부", ""}, {"shop hq hq", "shop"}, {"a사령부", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hq_name_key(c.name), c.key) << c.name;
}

TEST_F(HqRecords, LookupTriesIdAndNameHqByHqThenTheNameKey) {
  // The first HQ is named "2" and the second has the id "2". A lookup that tried all ids before
  // any name would return the second.
  hq("1", "2", 1);
  hq("2", "Other", 2);
  hq("3", "Shop", 3, {"shop-00000001"});
  EXPECT_EQ(find_hq(data.path(), "2")->id, "1") << "the earliest HQ whose id or name matches";
  EXPECT_EQ(find_hq(data.path(), "  SHOP hq ")->id, "3");
  EXPECT_EQ(find_hq(data.path(), "shop 사령부")->id, "3");
  EXPECT_EQ(find_hq(data.path(), "other")->id, "2");
  // The key of "HQ" is empty, and an empty key must match nothing.
  EXPECT_FALSE(find_hq(data.path(), "HQ"));
  EXPECT_FALSE(find_hq(data.path(), "nothing"));
  EXPECT_EQ(hq_of_project(data.path(), "shop-00000001")->id, "3");
  EXPECT_FALSE(hq_of_project(data.path(), "shop")) << "only the hub folder name matches";
  EXPECT_FALSE(hq_of_project(data.path(), "SHOP-00000001"));
}

TEST_F(HqRecords, TheCommanderIsTheStoredKingOnlyWhenItIsMarked) {
  EXPECT_EQ(commander_bot(data.path()).role, "The Zoderiz UD over every project.");
  // The mark must be the boolean true. The text "true" does not count, so the built-in commander
  // still answers.
  bot("king", Json{{"king", "true"}, {"role", "fake"}});
  EXPECT_EQ(commander_bot(data.path()).role, "The Zoderiz UD over every project.");
  bot("king", Json{{"king", true}, {"role", "Mine"}, {"engine", "codex"}});
  auto king = commander_bot(data.path());
  EXPECT_EQ(king.role, "Mine");
  EXPECT_EQ(king.engine, "codex");
}

TEST_F(HqRecords, OnlyCommandersTiedToTheirHqReignOncePerDay) {
  // Only HQ 1 qualifies. The bot of HQ 2 says it belongs to HQ 1, HQ 3 has no projects, and HQ 4
  // names a commander that is a path and has no stored bot.
  hq("1", "Tied", 1, {"a-00000001", "b-00000002"}, "boss");
  hq("2", "Foreign", 2, {"c-00000003"}, "other");
  hq("3", "Empty", 3, {}, "boss3");
  hq("4", "Escape", 4, {"d-00000004"}, "../escape");
  bot("boss", Json{{"hq", "1"}});
  bot("other", Json{{"hq", "1"}});
  bot("boss3", Json{{"hq", "3"}});
  std::vector<std::string> acted;
  // Records who was asked and with how many projects, so "boss:2" stands for one reign over both
  // projects of HQ 1.
  ReignCallbacks callbacks{[&](const Bot& bot, std::span<const std::string> projects, double) {
    acted.push_back(bot.name + ":" + std::to_string(projects.size()));
    return std::optional<ReignOutcome>(ReignOutcome{projects.front(), "took a-00000001's issue 3"});
  }};
  EXPECT_EQ(next_hq_reign_due(data.path()), 0.0) << "never reigned: due at once";
  run_hq_reigns(data.path(), false, callbacks, 1000);
  EXPECT_EQ(acted, std::vector<std::string>{"boss:2"});
  auto state = read_king_state(hqs() / ".1.reign.json");
  EXPECT_EQ(state.reigned, 1000.0);
  EXPECT_EQ(state.project, "a-00000001");
  // The time is written as a floating point number, so a whole 1000 appears as 1000.0. The outcome
  // is stored both as the last line and as a journal entry.
  EXPECT_EQ(read_existing(hqs() / ".1.reign.json"),
            R"({"reigned":1000.0,"project":"a-00000001","last":"took a-00000001's issue 3","memory":["took a-00000001's issue 3"]})");

  // One second short of the 86400 in a day, so the HQ is not yet due.
  run_hq_reigns(data.path(), false, callbacks, 1000 + 86399);
  EXPECT_EQ(acted.size(), 1u) << "less than a day later nothing happens";
  run_hq_reigns(data.path(), true, callbacks, 1000 + 10);
  EXPECT_EQ(acted.size(), 2u) << "a forced reign runs at once";
}

TEST_F(HqRecords, TheReignJournalKeepsItsNewestSevenLines) {
  write_file(hqs() / ".1.reign.json",
             R"({"memory":["1","2","3","4","5","6","7","8"],"reigned":null,"project":null,"last":null})");
  EXPECT_EQ(read_king_state(hqs() / ".1.reign.json").memory.size(), 8u) << "read whole";
  Bot boss;
  boss.name = "boss";
  // With no projects and no callbacks the reign still adds a line. Eight old lines and the new one
  // make nine, and the oldest two, "1" and "2", are dropped on writing.
  run_king_reign(data.path(), boss, {}, 5, hqs() / ".1.reign.json", false, {});
  auto state = read_king_state(hqs() / ".1.reign.json");
  EXPECT_EQ(state.memory, (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "nothing urgent to take on"}));
  for (const char* broken : {"", "{\"reigned\":1", "[1,null,null]", R"({"reigned":1,"reigned":2})", "{} x"}) {
    write_file(hqs() / ".1.reign.json", broken);
    EXPECT_EQ(read_king_state(hqs() / ".1.reign.json"), KingState{}) << broken;
  }
  // The array form goes by position: reigned, project, last, memory. The null stands for no last
  // line.
  write_file(hqs() / ".1.reign.json", R"([2.5,"p",null,["x"]])");
  EXPECT_EQ(read_king_state(hqs() / ".1.reign.json"), (KingState{2.5, "p", std::nullopt, {"x"}}));
}

TEST_F(HqRecords, NextReignIsTheEarliestDueOfTheHqsWithProjects) {
  EXPECT_FALSE(next_hq_reign_due(data.path()));
  hq("1", "None", 1);
  EXPECT_FALSE(next_hq_reign_due(data.path())) << "an HQ without projects never reigns";
  hq("2", "Some", 2, {"a-00000001"});
  // The last reign was at 1000, so the next is due at 1000 + 86400 = 87400. HQ 1 would be due at
  // once if HQs without projects counted.
  write_file(hqs() / ".2.reign.json", R"({"reigned":1000,"project":null,"last":null,"memory":[]})");
  EXPECT_EQ(next_hq_reign_due(data.path()), 87400.0);
}

TEST_F(HqRecords, TheSeenListIsWrittenSortedAndNoneDiffersFromEmpty) {
  // No result means that no list could be read, while an empty list is a real answer. Callers can
  // tell the two apart only if saving an empty list still writes a file.
  EXPECT_FALSE(read_hq_seen(data.path()));
  save_seen_projects(data.path(), {});
  ASSERT_TRUE(read_hq_seen(data.path()));
  EXPECT_TRUE(read_hq_seen(data.path())->empty());
  save_seen_projects(data.path(), {"b-1", "a-10", "a-1", "a"});
  EXPECT_EQ(read_existing(hqs() / ".seen.json"), R"(["a","a-1","a-10","b-1"])");
  // One element that is not text makes the whole list unknown, not just shorter.
  write_file(hqs() / ".seen.json", R"(["a",1])");
  EXPECT_FALSE(read_hq_seen(data.path()));
}

TEST_F(HqRecords, TheChatReadMarkIsAWholeNumberOrUnknown) {
  EXPECT_EQ(read_hq_read_mark(data.path()), 0);
  bm::testing::LogSince log;
  mark_hq_chat_read(data.path(), "new order");
  // The bound fits a time in milliseconds; the same moment in seconds would have only ten digits
  // and fail.
  EXPECT_GT(read_hq_read_mark(data.path()), 1700000000000);
  EXPECT_TRUE(log.has("hq: chat read (new order)"));
  static const struct {
    const char* text;
    std::int64_t at;
  } cases[] = {{R"({"at":1234})", 1234},  {R"( {"at":-5} )", -5},  {R"({"at":12.5})", 0}, {R"({"at":1e3})", 0},
               {R"({"at":"1234"})", 0},   {"[]", 0},              {R"({"x":1})", 0},    {R"({"at":9223372036854775808})", 0},
               {"{\"at\":1} junk", 0}};
  // A negative whole number is accepted, but fractions, exponents, text and trailing characters
  // are not. The value 9223372036854775808 is one more than a signed 64-bit number can hold, and
  // it gives 0 instead of wrapping round.
  for (const auto& c : cases) {
    write_file(hqs() / ".read.json", c.text);
    EXPECT_EQ(read_hq_read_mark(data.path()), c.at) << c.text;
  }
  fs::remove_all(hqs());
  write_file(hqs(), "a file where the folder should be");
  bm::testing::LogSince failing;
  mark_hq_chat_read(data.path(), "phone");
  EXPECT_TRUE(failing.has("hq: chat read mark not kept (phone): "));
}

}  // namespace
}  // namespace bm::bot
