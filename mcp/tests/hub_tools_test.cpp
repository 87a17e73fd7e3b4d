#include <gtest/gtest.h>

#include "hub_tools.h"
#include "issue_text.h"
#include "support/env.h"
#include "tools.h"

namespace bm::mcp {
namespace {

TEST(ToolArguments, ReadOnlyTheirOwnJsonTypes) {
  Json args = {{"f", 2.9}, {"n", -2.9}, {"s", "7"}, {"t", true}, {"big", 1e30}, {"u", 18446744073709551615ull},
               {"T", "True"}, {"ts", "true"}, {"one", 1}, {"e", ""}};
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
  EXPECT_EQ(issue_line_from_json({{"id", 12.9}, {"title", "T"}, {"assignee", ""}, {"labels", {1, 2}},
                                  {"waitingOn", ""}, {"due", 86400}}),
            "#12 [] T (due 2001-01-02) (waiting on: )");
  EXPECT_EQ(hub_time_text(0), "2001-01-01 00:00");
  // Beyond the calendar: the current time, not a crash or garbage.
  EXPECT_EQ(hub_time_text(1e300).size(), 16u);
}

TEST(IssueLines, DueDayIsTheLocalCalendarDay) {
  bm::testing::ScopedEnv tz("TZ", "America/New_York");
  EXPECT_EQ(issue_line_from_json({{"id", 1}, {"status", "todo"}, {"title", "x"}, {"due", 86400}}),
            "#1 [todo] x (due 2001-01-01)");
  bm::testing::ScopedEnv seoul("TZ", "Asia/Seoul");
  EXPECT_EQ(hub_time_text(0), "2001-01-01 09:00");
}

TEST(ToolGroups, NamesBelongToTheirGroupsWhole) {
  struct {
    std::string_view name;
    ToolGroup group;
  } cases[] = {
      {"polish", ToolGroup::polish},          {"calendar_block", ToolGroup::calendar},
      {"social_listen", ToolGroup::crm},      {"mail_attachment", ToolGroup::mail},
      {"backlinks", ToolGroup::search},       {"schedule_cancel", ToolGroup::schedule},
      {"click", ToolGroup::app},              {"settings_set", ToolGroup::settings},
      {"agent_wait", ToolGroup::none}, {"vault_put", ToolGroup::vault},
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

TEST(HubFrame, RoutesOnlyTheHubToolNames) {
  EXPECT_TRUE(is_hub_tool_name("mission_finish"));
  EXPECT_TRUE(is_hub_tool_name("issue_get"));
  EXPECT_FALSE(is_hub_tool_name("issue_get "));
  EXPECT_FALSE(is_hub_tool_name("vault_get"));
}

}  // namespace
}  // namespace bm::mcp
