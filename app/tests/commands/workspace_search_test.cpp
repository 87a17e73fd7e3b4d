/*
 * Runs the workspace_search command against a small set of seeded records and checks ranking,
 * limits and argument errors. The fixture puts two issues and a document in a project's hub and
 * one calendar event in the shared data folder. Queries then go through call(), with or without a
 * project, which decides whether the hub's records can join the shared event in the answer.
 */
#include "commands/workspace_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hub_fixture.h"

namespace bm::app::commands {
namespace {

class WorkspaceSearchCommand : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    create("Checkout button is grey");
    create("Search is slow");
    write_text(hub / "docs" / "Checkout notes.md", "what the checkout does");
    // The calendar lies in the data folder rather than in the hub, so its event can be found even
    // when the project is null.
    write_text(system::data_dir() / "calendar.json",
               R"({"events":[{"id":"e1","title":"Checkout demo","start":1,"end":2,"allDay":false,"note":"","author":"me","updated":1}],"blocks":[]})");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a file that is already gone from throwing during teardown.
    fs::remove(system::data_dir() / "calendar.json", ec);
    HubCommandsTest::TearDown();
  }
};

TEST_F(WorkspaceSearchCommand, AnswersRankedHitsWithTheProjectOnlyOnHubRecords) {
  auto answer = call("workspace_search", {{"project", key}, {"query", "checkout"}, {"limit", 30}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_array());
  ASSERT_EQ(answer->size(), 3u) << answer->dump();
  // The document's title starts with the word (30 + 3), the event's too (30), the issue's
  // ticket key comes first in its title (20 + 4).
  EXPECT_EQ((*answer)[0], (Json{{"kind", "doc"}, {"id", "Checkout notes"}, {"project", key},
                                {"title", "Checkout notes"}, {"subtitle", "Document"}, {"score", 33}}));
  // The event's 30 falls between the document's 33 and the issue's 24, so descending score fixes
  // this order.
  EXPECT_EQ((*answer)[1]["kind"], "event");
  EXPECT_FALSE((*answer)[1].contains("project"));
  EXPECT_EQ((*answer)[2]["kind"], "issue");
  EXPECT_EQ((*answer)[2]["score"], 24);
  // Collecting the names in iteration order pins the order of the fields as well as their
  // presence.
  std::vector<std::string> keys;
  for (const auto& [name, value] : (*answer)[0].items()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "project", "title", "subtitle", "score"}));
}

TEST_F(WorkspaceSearchCommand, AMissingLimitIsThirtyAndNullProjectSearchesTheSharedStoresOnly) {
  // With the three seeded matches this makes 43 candidates, enough for the default limit of 30 to
  // cut the list.
  for (int i = 0; i < 40; ++i) write_text(hub / "docs" / fmt::format("checkout {}.md", i), "");
  auto many = call("workspace_search", {{"project", key}, {"query", "checkout"}});
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), 30u);
  auto shared = call("workspace_search", {{"project", nullptr}, {"query", "checkout"}, {"limit", nullptr}});
  ASSERT_TRUE(shared) << shared.error();
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0]["kind"], "event");
  // A query of spaces succeeds with an empty list; it is not an argument error.
  auto blank = call("workspace_search", {{"project", key}, {"query", "  "}});
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, Json::array());
}

TEST_F(WorkspaceSearchCommand, UnreadableArgumentsAreRefusedByName) {
  for (const Json& args : {Json{{"project", key}}, Json{{"project", key}, {"query", 5}},
                           Json{{"project", 3}, {"query", "x"}}, Json{{"query", "x"}, {"limit", -1}}}) {
    auto answer = call("workspace_search", args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_NE(answer.error().find("workspace_search"), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace bm::app::commands
