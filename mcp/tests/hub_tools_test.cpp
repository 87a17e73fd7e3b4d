/*
 * Checks, by direct calls with no server running, the helpers behind the tools: how arguments are
 * read from JSON, how read message ids move when a channel is renamed, how an issue becomes a line
 * of text, and how a tool name leads to its group and row. The last tests walk the whole tool
 * table, so a newly added row is held to the same rules without a new test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "tools/hub_tools.h"
#include "tools/issue_text.h"
#include "support/env.h"
#include "server/tool_rows.h"
#include "server/tools.h"

namespace bm::mcp {
namespace {

TEST(ToolArguments, ReadOnlyTheirOwnJsonTypes) {
  Json args = {{"f", 2.9}, {"n", -2.9}, {"s", "7"}, {"t", true}, {"big", 1e30}, {"u", 18446744073709551615ull},
               {"T", "True"}, {"ts", "true"}, {"one", 1}, {"e", ""}};
  // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2 rather than -3; true counts
  // as 1, numbers too large stop at the int64 maximum, and a string of digits is no number.
  EXPECT_EQ(int_arg(args, "f"), 2);
  EXPECT_EQ(int_arg(args, "n"), -2);
  EXPECT_EQ(int_arg(args, "s"), std::nullopt);
  EXPECT_EQ(int_arg(args, "t"), 1);
  EXPECT_EQ(int_arg(args, "big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(int_arg(args, "u"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(int_arg(args, "missing"), std::nullopt);
  EXPECT_FALSE(bool_arg(args, "T"));
  EXPECT_TRUE(bool_arg(args, "ts"));
  EXPECT_TRUE(bool_arg(args, "t"));
  EXPECT_FALSE(bool_arg(args, "one"));
  EXPECT_EQ(string_arg(args, "e"), "");
  EXPECT_EQ(string_arg(args, "one"), std::nullopt);
}

TEST(ChannelReads, KeysDropOneHashAndRenamesKeepTheLargestIds) {
  EXPECT_EQ(channel_key("#ops"), "ops");
  EXPECT_EQ(channel_key("#"), "#");
  ChannelReads reads;
  for (std::uint64_t id = 1; id <= 100; ++id) reads["ops"].insert(id);
  for (std::uint64_t id = 10001; id <= 12000; ++id) reads["ops-room"].insert(id);
  move_channel_reads(reads, "#ops", "ops-room");
  EXPECT_FALSE(reads.contains("ops"));
  // The two sets hold 2100 ids; dropping 1 to 52 leaves 2048, with 53 now the smallest.
  ASSERT_EQ(reads["ops-room"].size(), kMaxChannelReads);
  EXPECT_EQ(*reads["ops-room"].begin(), 53u);  // 100 + 2000 ids, the 52 smallest dropped
  move_channel_reads(reads, "gone", "ops-room");
  EXPECT_EQ(reads.size(), 1u);
}

TEST(IssueLines, ShowEachPresentField) {
  bm::testing::ScopedEnv tz("TZ", "UTC");
  std::string text;
  format_issue_line(text, 12, "doing", "Fix login", "ada", std::vector<std::string>{"bug", "ui"}, 7, std::nullopt,
                    std::nullopt);
  EXPECT_EQ(text, "#12 [doing] Fix login (ada) {bug, ui} [mission 7]");
  // The id 12.9 is cut to 12, the missing status leaves empty brackets, and the empty assignee and
  // non-text labels vanish, while an empty waitingOn is still shown. Hub times count seconds from
  // the start of 2001 UTC, so 86400 is 2 January.
  EXPECT_EQ(issue_line_from_json({{"id", 12.9}, {"title", "T"}, {"assignee", ""}, {"labels", {1, 2}},
                                  {"waitingOn", ""}, {"due", 86400}}),
            "#12 [] T (due 2001-01-02) (waiting on: )");
  EXPECT_EQ(hub_time_text(0), "2001-01-01 00:00");
  // Beyond the calendar: the current time, not a crash or garbage.
  EXPECT_EQ(hub_time_text(1e300).size(), 16u);
}

TEST(IssueLines, DueDayIsTheLocalCalendarDay) {
  bm::testing::ScopedEnv tz("TZ", "America/New_York");
  // 86400 is midnight UTC on 2 January, which is still 19:00 on 1 January in New York.
  EXPECT_EQ(issue_line_from_json({{"id", 1}, {"status", "todo"}, {"title", "x"}, {"due", 86400}}),
            "#1 [todo] x (due 2001-01-01)");
  bm::testing::ScopedEnv seoul("TZ", "Asia/Seoul");
  EXPECT_EQ(hub_time_text(0), "2001-01-01 09:00");
}

TEST(ToolGroups, NamesBelongToTheirGroupsWhole) {
  // The bare prefix issue_ falls in the project group although no such tool exists, while
  // bot_nonsense and workflow_delete show that in bots and workflows a made-up name finds no
  // group.
  struct {
    std::string_view name;
    ToolGroup group;
  } cases[] = {
      {"polish", ToolGroup::polish},          {"calendar_block", ToolGroup::calendar},
      {"social_listen", ToolGroup::crm},      {"mail_attachment", ToolGroup::mail},
      {"backlinks", ToolGroup::search},       {"schedule_cancel", ToolGroup::schedule},
      {"click", ToolGroup::app},              {"settings_set", ToolGroup::settings},
      {"agent_wait", ToolGroup::helpers}, {"vault_put", ToolGroup::vault},
      {"template_preview", ToolGroup::templates}, {"hq_memory", ToolGroup::hq},
      {"alert_answer", ToolGroup::alerts},    {"bot_from_workflow", ToolGroup::bots},
      {"workflow_run", ToolGroup::workflows}, {"issue_get", ToolGroup::project},
      {"arch_map_read", ToolGroup::project},  {"issue_", ToolGroup::project},
      {"bot_nonsense", ToolGroup::none},      {"workflow_delete", ToolGroup::none},
      {"clicks", ToolGroup::none},            {"Issue_get", ToolGroup::none},
      {"mail_lis", ToolGroup::none},          {"", ToolGroup::none},
      {"browser_open", ToolGroup::none},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_group(c.name), c.group) << c.name;
}

TEST(ToolRows, AreFoundByTheirWholeNameOnce) {
  ASSERT_NE(find_tool_row("mission_finish"), nullptr);
  EXPECT_EQ(find_tool_row("mission_finish")->group, ToolGroup::project);
  ASSERT_NE(find_tool_row("issue_assign"), nullptr);
  // A row may hold a name and group with no handler; the schema test below expects such a row to
  // have no description or schema.
  EXPECT_EQ(find_tool_row("issue_assign")->handler, nullptr);
  EXPECT_EQ(find_tool_row("vault_get")->group, ToolGroup::vault);
  for (std::string_view name : {"issue_get ", "issue_", "Issue_get", "", "polis"})
    EXPECT_EQ(find_tool_row(name), nullptr);
  std::set<std::string_view> names;
  for (const auto& row : tool_rows()) EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
}

// tools/list copies the schemas out as written: they must already be compact JSON with
// their keys in ascending byte order, and a row without a body describes nothing.
TEST(ToolRows, DescribeEveryToolWithABodyAndNoOther) {
  std::size_t described = 0;
  for (const auto& row : tool_rows()) {
    if (!row.handler) {
      EXPECT_TRUE(row.description.empty() && row.input_schema.empty()) << row.name;
      continue;
    }
    ++described;
    EXPECT_FALSE(row.description.empty()) << row.name;
    // Without exceptions a broken schema parses to a discarded value, which the is_object() check
    // reports with the row's name.
    auto schema = nlohmann::json::parse(row.input_schema, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(schema.is_object()) << row.name;
    // nlohmann::json sorts its keys and dump() adds no spaces, so getting the same text back
    // proves both the order and the compact form.
    EXPECT_EQ(schema.dump(), row.input_schema) << row.name;
    EXPECT_EQ(schema["type"], "object") << row.name;
    ASSERT_TRUE(schema["properties"].is_object()) << row.name;
    for (const auto& key : schema.value("required", nlohmann::json::array()))
      EXPECT_TRUE(schema["properties"].contains(key)) << row.name << " requires " << key << " without a property";
  }
  EXPECT_GE(described, 16u);
}

// A row outside the project group under a hub prefix would pull names from the project
// frame, and only the project frame reads a row's frame.
TEST(ToolRows, GroupsAndFramesAgreeWithTheHubPrefixes) {
  for (const auto& row : tool_rows()) {
    // The extra letter makes a name that is no longer the tool's own, so a project answer points
    // to a hub prefix: issue_get becomes issue_getx.
    std::string longer = std::string(row.name) + "x";
    if (tool_group(longer) == ToolGroup::project) {
      EXPECT_EQ(row.group, ToolGroup::project) << row.name;
    }
    if (row.group != ToolGroup::project) {
      EXPECT_EQ(row.frame, kFrameDefault) << row.name;
    }
  }
}

}  // namespace
}  // namespace bm::mcp
