/*
 * Checks how HQs, memos and orders are read from the files in the hqs folder and gathered into the
 * overview and its JSON. The tests write those files by hand, broken ones included, and compare
 * what the readers return. Two rules run through them: an unreadable file is skipped or read as
 * empty instead of raising an error, and reading leaves the stored orders as they were. The
 * overview tests add real project hubs with missions, because the counts for each HQ are taken
 * from mission states.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bot/hq/hq_overview.h"
#include "bot/hq/hq_records.h"
#include "hub/hub_folders.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "support/files.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view bytes) { bm::testing::write_file(file, bytes); }

class HqFiles : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  fs::path hqs() const { return data.path() / "hqs"; }

  // A project hub named after its project folder, with missions given as JSON.
  std::string add_project(const std::string& name, const std::vector<Json>& missions = {}) {
    fs::path project = data.path() / "repos" / name;
    fs::create_directories(project);
    fs::path hub = hub::hub_folder_name(project, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
    // The id inside the mission also names its file, so each mission given here needs a different
    // one.
    for (const auto& m : missions)
      write(hub / "missions" / (std::to_string(m["id"].get<int>()) + ".json"), m.dump());
    return hub.filename().string();
  }
  Order order(std::int64_t id, std::string kind, std::string run, std::int64_t at) {
    Order o;
    o.id = id;
    o.kind = std::move(kind);
    o.run = std::move(run);
    o.at = at;
    o.text = "order " + std::to_string(id);
    return o;
  }
};

TEST_F(HqFiles, HqsAreListedOldestFirstAndUnreadableOnesSkipped) {
  // Unknown keys such as extra are ignored. This HQ and number 10 share the created time 5, so the
  // tie is settled by id as text, where "10" comes before "2".
  write(hqs() / "2.json", R"({"id":"2","name":"Shop","created":5,"projects":["a-1"],"extra":[1]})");
  write(hqs() / "10.json", R"({"id":"10","name":"Labs","created":5})");
  // Blanks after the object are accepted, while the stray x in 5.json makes that file unreadable.
  write(hqs() / "1.json", R"({"id":"1","name":"Old","purpose":"p","created":1}  )");
  // A project list that holds a number voids the whole HQ, not just the entry.
  write(hqs() / "3.json", R"({"id":"3","name":"Bad","projects":[1]})");
  write(hqs() / "4.json", R"({"name":"No id"})");
  write(hqs() / "5.json", R"({"id":"5","name":"Tail"} x)");
  // The memo file lives in the same folder and must not be taken for an HQ.
  write(hqs() / ".memory.json", "[]");
  std::vector<std::string> ids;
  for (const auto& hq : list_hqs(data.path())) ids.push_back(hq.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(list_hqs(data.path())[2].projects, (std::vector<std::string>{"a-1"}));
  EXPECT_TRUE(list_hqs(data.path() / "missing").empty());
}

TEST_F(HqFiles, MemosReadInEitherFormOrNotAtAll) {
  // A memo is either an object or an array in the order id, time, text. Both forms may stand in
  // one file, and the unknown key x does no harm.
  write(hqs() / ".memory.json", R"([{"text":"likes tea","at":5,"id":2,"x":0},[3,6,"short answers"]])");
  auto memos = read_hq_memos(data.path());
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0].id, 2);
  EXPECT_EQ(memos[0].text, "likes tea");
  EXPECT_EQ(memos[1].at, 6);
  // The broken forms are a missing text, a repeated key, an id given as text, an array that is too
  // short, and a top level that is not a list.
  for (const char* broken : {R"([{"id":1,"at":2}])", R"([{"id":1,"at":2,"text":"a","id":3}])",
                             R"([{"id":"1","at":2,"text":"a"}])", R"([[1,2]])", "{}"}) {
    write(hqs() / ".memory.json", broken);
    EXPECT_TRUE(read_hq_memos(data.path()).empty()) << broken;
  }
}

TEST(SummaryLine, FirstNonBlankLineCutAt140Characters) {
  EXPECT_EQ(summary_line("\n  \n  Deploy the site  \nthen tell me"), "Deploy the site");
  std::string exact(140, 'x');
  EXPECT_EQ(summary_line(exact), exact);
  // 139 letters and two syllables make 141 characters, one too many. The cut counts characters,
  // not bytes, so the first syllable stays whole and the ellipsis follows the 140th.
  std::string long_line = std::string(139, 'x') + "가나";
  EXPECT_EQ(summary_line(long_line), std::string(139, 'x') + "가…");
  EXPECT_EQ(summary_line(" \n\t"), "");
}

TEST_F(HqFiles, CutOffJobsAreShownEndedWithoutWriting) {
  // A made-up present, 100 hours after zero in milliseconds, keeps the times below positive and
  // the test free of the real clock.
  const std::int64_t now = 100LL * 3600 * 1000;
  const std::int64_t hour = 3600 * 1000;
  Order thinking = order(4, "thinking", "", now - 7 * hour);
  thinking.line = "old line";
  // This one is as old as order 1 and differs just in its held lock, which is what must keep it
  // running.
  Order held = order(3, "run", "running", now - 7 * hour);
  std::vector<Order> orders{thinking, order(2, "run", "running", now - 5 * hour), order(1, "run", "running", now - 7 * hour),
                            held};
  // The copy gets id 5 to match the lock file below. The list now reads 4, 2, 1, 5, the order in
  // which the results are checked.
  orders.back().id = 5;
  write_hq_orders(data.path(), orders, 0);
  // Order 5's job still holds its run lock.
  write(hqs() / ".run-5.lock", "");
  // A flock belongs to the open file and not to the process, so the reader, which opens the file
  // anew, finds it locked although the same process holds it.
  int lock = ::open((hqs() / ".run-5.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  write(hqs() / ".run-1.lock", "");  // left over, nobody holds it

  auto settled = read_orders_settled_at(data.path(), now);
  ASSERT_EQ(settled.size(), 4u);
  EXPECT_EQ(settled[0].kind, "reply");
  EXPECT_EQ(settled[0].reply, "The app quit and cut the run off. Give the order again.");
  // The notice replaces the line the order had before, so "old line" does not linger beside the
  // new reply.
  EXPECT_EQ(settled[0].line, "The app quit and cut the run off. Give the order again.");
  EXPECT_EQ(settled[1].run, "running");  // five hours idle is not cut off yet
  EXPECT_EQ(settled[2].run, "failed");
  EXPECT_EQ(settled[3].run, "running");
  // Index 2 is order 1, shown as failed above but still running in the file.
  EXPECT_EQ(read_hq_orders(data.path())[2].run, "running");  // the file is untouched
  ::close(lock);
}

TEST_F(HqFiles, OverviewPutsProjectsUnderTheirHqsAndTheRestUnderTheZoderizUd) {
  // Mission 1 counts as running and mission 2 as waiting. Mission 3 has the status running but a
  // block reason, so it counts as blocked instead. The two merged ones enter no count and supply
  // the merge time.
  std::string shop = add_project("shop", {Json{{"id", 1}, {"title", "a"}, {"goal", "G"}, {"status", "running"}},
                                          Json{{"id", 2}, {"title", "b"}, {"goal", "G"}, {"status", "waiting"}},
                                          Json{{"id", 3}, {"title", "c"}, {"goal", "G"}, {"status", "running"}, {"blocked", "tests"}},
                                          Json{{"id", 4}, {"title", "d"}, {"goal", "G"}, {"status", "merged"}, {"updated", 10.5}},
                                          Json{{"id", 5}, {"title", "e"}, {"goal", "G"}, {"status", "merged"}, {"created", 2}}});
  std::string blog = add_project("blog");
  std::string loose = add_project("loose", {Json{{"id", 1}, {"title", "p"}, {"goal", "G"}, {"status", "planning"}}});
  // The key gone-00000000 has no hub and is left out, so Sales shows one project. Shop is also
  // listed in the second HQ and appears under both.
  write(hqs() / "1.json", Json{{"id", "1"}, {"name", "Sales"}, {"projects", {shop, "gone-00000000"}}, {"created", 1}}.dump());
  write(hqs() / "2.json", Json{{"id", "2"}, {"name", "Both"}, {"projects", {shop, blog}}, {"created", 2}}.dump());
  write(hqs() / "3.json", Json{{"id", "3"}, {"name", "Empty"}, {"created", 3}}.dump());

  auto overview = build_hq_overview(data.path(), 0);
  ASSERT_EQ(overview.sections.size(), 4u);
  const auto& sales = overview.sections[0];
  ASSERT_EQ(sales.projects.size(), 1u);
  EXPECT_EQ(sales.projects[0].key, shop);
  EXPECT_EQ(sales.running, 1u);
  EXPECT_EQ(sales.waiting, 1u);
  EXPECT_EQ(sales.blocked, 1u);
  // Mission 4 supplies the time, not mission 5, which has a created time of 2 and no update: 10.5
  // + 978307200 = 978307210.5, times 1000 is 978307210500.
  EXPECT_EQ(sales.projects[0].last_merge, (10.5 + 978307200) * 1000);
  EXPECT_EQ(overview.sections[1].projects.size(), 2u);
  EXPECT_TRUE(overview.sections[2].projects.empty());
  // The last section has no id and takes the projects that no HQ lists.
  const auto& king = overview.sections[3];
  EXPECT_EQ(king.id, "");
  EXPECT_EQ(king.commander, "king");
  ASSERT_EQ(king.projects.size(), 1u);
  EXPECT_EQ(king.projects[0].key, loose);
  // The one mission of this project is still planning, and that counts as running.
  EXPECT_EQ(king.running, 1u);
  // Blog has no merged mission, so the time is absent and not zero.
  EXPECT_FALSE(overview.sections[1].projects[1].last_merge);
}

TEST_F(HqFiles, OverviewKeepsTheNewestSixtyOrders) {
  std::vector<Order> orders;
  // Written newest first, 61 orders are one more than the overview holds: it starts at 61 and
  // leaves out order 1, while the total still counts them all.
  for (int id = 61; id >= 1; --id) orders.push_back(order(id, "reply", "", 0));
  write_hq_orders(data.path(), orders, 0);
  auto overview = build_hq_overview(data.path(), 0);
  EXPECT_EQ(overview.total_orders, 61u);
  EXPECT_TRUE(overview.has_more_orders);
  ASSERT_EQ(overview.orders.size(), 60u);
  EXPECT_EQ(overview.orders.front().id, 61);
  // With no HQ and no project outside one, the section without an id is left out as well.
  EXPECT_TRUE(overview.sections.empty());
}

TEST_F(HqFiles, OverviewJsonCarriesEveryPartInItsKeyOrder) {
  auto empty = hq_overview_json(build_hq_overview(data.path(), 0));
  std::vector<std::string> keys;
  for (const auto& [key, value] : empty.items()) keys.push_back(key);
  // The order of the keys is compared too, so moving a field in the output breaks this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"sections", "orders", "memory", "workflowSchedule", "totalOrders",
                                            "hasMoreOrders", "tav", "chatModel"}));
  EXPECT_EQ(empty["sections"], Json::array());
  EXPECT_EQ(empty["orders"], Json::array());
  EXPECT_EQ(empty["totalOrders"], 0);
  EXPECT_EQ(empty["hasMoreOrders"], false);
  EXPECT_EQ(empty["chatModel"].dump(), R"({"engine":"","model":"","effort":""})");
  // A schedule that has not run yet still has its key, with null as the value.
  EXPECT_EQ(empty["workflowSchedule"]["lastRunAt"], nullptr);

  std::string loose = add_project("loose");
  write(hqs() / ".memory.json", R"([{"id":3,"at":40,"text":"likes tea"}])");
  write(hqs() / ".chat-model.json", R"({"engine":"codex","model":"gpt-5","effort":"high"})");
  write_hq_orders(data.path(), std::vector<Order>{order(2, "reply", "", 5), order(1, "reply", "", 4)}, 0);
  auto full = hq_overview_json(build_hq_overview(data.path(), 0));
  ASSERT_EQ(full["sections"].size(), 1u);
  // The dumped text is compared, which fixes key order, the empty strings and the null merge time
  // all at once.
  EXPECT_EQ(full["sections"][0].dump(), R"({"id":"","name":"","purpose":"","commander":"king","running":0,)"
                                        R"("waiting":0,"blocked":0,"projects":[{"key":")" +
                                            loose + R"(","name":"loose","running":0,"waiting":0,"blocked":0,)"
                                                    R"("lastMerge":null}]})");
  EXPECT_EQ(full["memory"].dump(), R"([{"id":3,"at":40,"text":"likes tea"}])");
  EXPECT_EQ(full["chatModel"].dump(), R"({"engine":"codex","model":"gpt-5","effort":"high"})");
  ASSERT_EQ(full["orders"].size(), 2u);
  // An order has the same form in the overview as in its own JSON, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(full["orders"][0], Json::parse(order_json(read_hq_orders(data.path())[0])));
  EXPECT_EQ(full["totalOrders"], 2);

  // The page holds the orders before id 2, at most 40 of them. Order 1 is thus the single entry,
  // while the total still says 2.
  OrdersPage page = orders_page(data.path(), 2, 40);
  EXPECT_EQ(orders_page_json(page).dump().substr(0, 11), R"({"orders":[)");
  EXPECT_EQ(orders_page_json(page)["total"], 2);
  EXPECT_EQ(orders_page_json(page)["hasMore"], false);
  ASSERT_EQ(orders_page_json(page)["orders"].size(), 1u);
  EXPECT_EQ(orders_page_json(page)["orders"][0]["id"], 1);
}

}  // namespace
}  // namespace bm::bot
