/*
 * Tests the HQ tools an agent calls by name: which calls are refused and which refusal comes
 * first, what a listing prints, and how an order is stored and summed up. Most tests call hq_tool
 * in this process on the fixture's data folder, where an owner record gives the call its author
 * and the approval level comes from an environment variable or a file. Refusals are checked in the
 * returned text and in the log, whose wording can differ. The last test sends an order through a
 * started session to an engine fed by a scripted model, then compares the answer with the stored
 * order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "agent/ipc_owner.h"
#include "bot/hq/hq_order.h"
#include "tools/hq_tools.h"
#include "hub/hub_folders.h"
#include "hub_session.h"
#include "store_fixture.h"
#include "support/model_stand_in.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

// A session of "ada" on a project hub in the fixture's data folder.
class HqTools : public testing::StoreTest {
 protected:
  // Creates the project and its hub but no owner record, so a test that does not call
  // own_session() runs as a caller without an author.
  HqTools() {
    fs::path project = data() / "repos" / "shop";
    fs::create_directories(project);
    hub = hub::hub_folder_name(project, data());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
  }
  fs::path ipc() const { return data() / "sessions" / "s1" / "ipc"; }
  // The record's path is derived from ipc(), the same folder call() hands to its client; the two
  // must stay equal or the calls below lose their author.
  void own_session() {
    write_text(agent::ipc_owner_path(data(), ipc()), Json{{"directory", hub.string()}, {"author", "ada"}}.dump());
  }
  // Makes a new client for each call, so a test can change the approval or the owner record
  // between two calls.
  std::expected<std::string, std::string> call(std::string_view name, const Json& arguments = Json::object()) {
    return hq_tool(name, arguments, make_ipc_client(ipc(), std::nullopt, std::nullopt));
  }
  // Returns the messages under one tag in log order, so back() is the newest. The space before the
  // tag keeps "tool" from matching a longer word that ends in it.
  std::vector<std::string> lines_tagged(std::string_view tag) {
    std::vector<std::string> lines;
    std::istringstream in(log());
    std::string marker = " " + std::string(tag) + ": ";
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find(marker); at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
    return lines;
  }

  fs::path hub;
  const std::string change_refusal =
      "Only the user can change the HQs and what the Zoderiz UD remembers, on the HQ page or the phone. Tell the user "
      "what to change instead.";
  const std::string approval_refusal = "HQ tools span multiple projects and require approval level \"all\".";
};

// With no author known, the log line has no "by ada", and it gives a more exact reason than the
// caller is told.
TEST_F(HqTools, WithoutAnOwnerRecordNothingIsRead) {
  EXPECT_EQ(call("hq_list"), std::unexpected(std::string("HQs can only be read by agents inside the Brindlemor app.")));
  EXPECT_EQ(lines_tagged("tool"), (std::vector<std::string>{"hq_list refused: no hub pointer"}));
}

// The first two calls run without approval, yet get the change refusal and not the approval one.
// Raising the level to "all" does not lift it for the calls after them.
TEST_F(HqTools, ChangesAreRefusedBeforeTheApprovalIsLookedAt) {
  own_session();
  EXPECT_EQ(call("hq_put", {{"name", "x"}}), std::unexpected(change_refusal));
  EXPECT_EQ(call("hq_remove", {{"hq", "1"}}), std::unexpected(change_refusal));
  bm::testing::ScopedEnv all("BRINDLEMOR_APPROVAL", "all");
  EXPECT_EQ(call("hq_memory", {{"forget", 3}}), std::unexpected(change_refusal));
  // The presence of "forget" decides, not its value: null is refused like a number.
  EXPECT_EQ(call("hq_memory", {{"forget", nullptr}}), std::unexpected(change_refusal));
  // Blank text counts as nothing to remember, so this call becomes a plain read and succeeds.
  EXPECT_EQ(call("hq_memory", {{"remember", "   "}}), "The Zoderiz UD remembers nothing yet.");
  EXPECT_EQ(call("hq_memory", {{"remember", "tea"}}), std::unexpected(change_refusal));
  EXPECT_EQ(lines_tagged("hq")[0], "hq_put by ada refused: agent sessions cannot change HQs or memos");
  auto tool = lines_tagged("tool");
  ASSERT_EQ(tool.size(), 6u);
  // The logged refusal is cut at 200 characters; this one is shorter and appears whole.
  EXPECT_EQ(tool[0], "hq_put by ada refused: " + change_refusal.substr(0, 200));
  // Index 4 is the fifth call, the blank "remember": a call that succeeds logs just its name and
  // author.
  EXPECT_EQ(tool[4], "hq_memory by ada");
}

TEST_F(HqTools, ReadingNeedsApprovalAll) {
  own_session();
  write_text(data() / "approval", "ask");
  EXPECT_EQ(call("hq_list"), std::unexpected(approval_refusal));
  EXPECT_EQ(lines_tagged("hq"),
            (std::vector<std::string>{"hq_list by ada refused: cross-project HQ access requires approval=all"}));
  // The level is read again on the next call, and the space and line break around it are ignored.
  write_text(data() / "approval", " all\n");
  EXPECT_TRUE(call("hq_list"));
}

TEST_F(HqTools, ListShowsHqsMemoryAndTheNewestFiveOrders) {
  own_session();
  bm::testing::ScopedEnv all("BRINDLEMOR_APPROVAL", "all");
  // The fixture's own hub "demo" sits in no HQ throughout.
  const std::string demo = "  - demo (demo-0000abcd): 0 running, 0 waiting for the user, 0 blocked\n";
  // value_or turns a refusal into "?", so a failed call shows up as a text mismatch instead of an
  // access to a missing value.
  EXPECT_EQ(call("hq_list").value_or("?"), "Zoderiz UD (projects in no HQ), commander @king\n" + demo + "  - shop (" + hub.filename().string() +
                                 "): 0 running, 0 waiting for the user, 0 blocked\n\n"
                                 "The Zoderiz UD remembers nothing yet.");

  // Taking the shop hub into this HQ removes it from the group of projects in no HQ, which keeps
  // only demo. The missing purpose is printed as "-".
  write_text(data() / "hqs" / "1.json",
             Json{{"id", "1"}, {"name", "Sales"}, {"commander", "seller"}, {"projects", {hub.filename().string()}}}.dump());
  write_text(data() / "hqs" / "2.json", Json{{"id", "2"}, {"name", "Labs"}, {"purpose", "Try things"},
                                             {"commander", "lab"}, {"created", 9}}.dump());
  // This file lies beside the HQ records but must not be listed as an HQ. Memo ids are printed as
  // stored, gaps included.
  write_text(data() / "hqs" / ".memory.json", R"([{"id":1,"at":0,"text":"likes tea"},{"id":4,"at":0,"text":"no calls"}])");
  std::vector<bot::Order> orders;
  // Nine orders are written, newest first; the listing shows 9 to 5 and leaves out 4 to 1.
  for (int id = 9; id >= 1; --id) {
    bot::Order o;
    o.id = id;
    o.kind = "reply";
    o.text = "order text " + std::to_string(id);
    o.line = "line " + std::to_string(id);
    // Order 8 has a reply of 400 characters, listed as its first 300. Order 7 has an empty reply,
    // so its line is listed instead.
    o.reply = id == 8 ? std::string(400, 'r') : id == 7 ? "" : "reply " + std::to_string(id);
    if (id == 6) o.run = "done";
    o.at = bot::Order{}.at;
    orders.push_back(o);
  }
  bot::write_hq_orders(data(), orders, 0);

  EXPECT_EQ(call("hq_list").value_or("?"),
            "HQ 1 \"Sales\": - (commander @seller)\n  - shop (" + hub.filename().string() +
                "): 0 running, 0 waiting for the user, 0 blocked\n"
                "HQ 2 \"Labs\": Try things (commander @lab)\n  (no projects)\n"
                "Zoderiz UD (projects in no HQ), commander @king\n" + demo + "\n"
                "The Zoderiz UD remembers:\n- [1] likes tea\n- [4] no calls\n"
                "Last orders, newest first:\n"
                "- order 9: order text 9 -> reply 9\n"
                "- order 8: order text 8 -> " + std::string(300, 'r') + "\n"
                "- order 7: order text 7 -> line 7\n"
                "- order 6 [run done]: order text 6 -> reply 6\n"
                "- order 5: order text 5 -> reply 5");
  EXPECT_EQ(call("hq_memory"), "The Zoderiz UD remembers:\n- [1] likes tea\n- [4] no calls");
}

TEST(HqOrderSummary, EachKindOfOrderIsToldAsTheAgentReadsIt) {
  // Reply and line are both set, with different texts, so each expected text shows which of them a
  // kind uses: "reply" prints the reply, "route" and "manage" print the line.
  auto order = [](std::string kind) {
    bot::Order o;
    o.id = 12;
    o.kind = std::move(kind);
    o.reply = "Done.";
    o.line = "Sent to shop.";
    return o;
  };
  const std::string rules = "\n(decided by the rules: the engine failed or answered unreadably)";
  bot::Order both = order("reply");
  // With both flags set, only the held note is printed, without the sentence about the rules.
  both.held = both.fallback = true;
  bot::Order ruled = order("memory");
  ruled.fallback = true;
  bot::Order running = order("run");
  // A run in progress is told by its place and task, and the reply is left out.
  running.run = "running";
  running.place = "/src/shop";
  running.task = "tidy the cart";
  bot::Order capital = order("run");
  // The state is compared with its case: "Running" is not the running state, so it gets the
  // general form with the state and the reply.
  capital.run = "Running";
  bot::Order routed = order("route");
  routed.fallback = true;
  // An empty HQ name is printed as the group for projects in no HQ. The first route has a key and
  // a mission, so both appear; the second has no key and shows mission:5; the third has no
  // mission, so its key WEB-1 is not shown.
  routed.routes = {{"", "shop-1", "Shop", 4, "SHO-9"}, {"Sales", "crm-2", "CRM", 5, std::nullopt},
                   {"Sales", "web-3", "Web", std::nullopt, "WEB-1"}};
  struct {
    bot::Order order;
    std::string text;
  } cases[] = {
      {order("reply"), "order 12 answered: Done."},
      {both,
       "order 12 answered: Done.\n(held: no engine could decide it and the rules could not tell which project it is "
       "for, so it went nowhere; the Zoderiz UD decides it again once an engine has usage left)"},
      {ruled, "order 12 answered: Done." + rules},
      {running,
       "order 12 is being done now by an agent with every permission in /src/shop: tidy the cart\nIts answer lands in "
       "the Zoderiz UD's chat; hq_list shows it when it ends."},
      {capital, "order 12 run Running: Done."},
      {order("route"), "order 12 routed: Sent to shop."},
      {order("manage"), "order 12 managed HQs: Sent to shop."},
      {order("managed"), "order 12 routed: Sent to shop."},
      {routed,
       "order 12 routed: Sent to shop.\n- Zoderiz UD \u203a Shop (shop-1): SHO-9 (mission:4)\n- Sales \u203a CRM "
       "(crm-2): mission:5\n- Sales \u203a Web (web-3): no mission could be made" + rules},
  };
  for (const auto& c : cases) EXPECT_EQ(hq_order_summary(c.order), c.text) << c.order.kind;
}

TEST_F(HqTools, AnOrderIsDecidedStoredAndToldBack) {
  own_session();
  EXPECT_EQ(call("hq_order", {{"order", "status?"}}), std::unexpected(approval_refusal));
  bm::testing::ScopedEnv all("BRINDLEMOR_APPROVAL", "all");
  const std::pair<Json, std::string> bad_orders[] = {
      {Json::object(), "Missing argument \"order\"."},
      {Json{{"order", "  \n "}}, "Missing argument \"order\"."},
      {Json{{"order", 5}}, "Argument \"order\" must be text, not a number."},
  };
  for (const auto& [bad, error] : bad_orders) {
    EXPECT_EQ(call("hq_order", bad), std::unexpected(error)) << bad.dump();
    EXPECT_EQ(lines_tagged("tool").back(), "hq_order by ada refused: " + error);
  }
  // None of the refused calls, whether for approval or for a bad argument, may leave an order file
  // behind.
  EXPECT_FALSE(fs::exists(bot::hq_orders_path(data())));

  // With the engine off the rules decide: a status question gets the status report.
  bm::testing::ScopedEnv off("BRINDLEMOR_HQ_ENGINE", "off");
  // The spaces around the order are trimmed before it is stored, which leaves the 16 characters
  // the log reports.
  auto told = call("hq_order", {{"order", "  how is the shop?  "}});
  ASSERT_TRUE(told) << told.error();
  auto orders = bot::read_hq_orders(data());
  ASSERT_EQ(orders.size(), 1u);
  const bot::Order& stored = orders.front();
  EXPECT_EQ(stored.text, "how is the shop?");
  EXPECT_TRUE(stored.agent);
  EXPECT_TRUE(stored.fallback);
  EXPECT_EQ(*told, hq_order_summary(stored));
  EXPECT_TRUE(told->starts_with("order 1 answered: "));
  EXPECT_NE(told->find("shop"), std::string::npos) << *told;
  auto hq = lines_tagged("hq");
  // Searched for and not indexed, because the refused call at the start has also written to this
  // tag. The log gives the order's length, not its text.
  EXPECT_NE(std::find(hq.begin(), hq.end(), "hq_order by ada (16 chars)"), hq.end());
  EXPECT_EQ(lines_tagged("tool").back(), "hq_order by ada");
}

// The real companion hands an agent's order to the commander, whose engine is the real
// claude talking to the model stand-in.
class HqOrderServed : public testing::HubSession {};

TEST_F(HqOrderServed, TheEngineRoutesTheOrderToAMissionOfTheProject) {
  // One conversation with a single turn: the model's whole answer is the JSON decision that sends
  // the order to project "demo".
  bm::testing::ModelStandIn model(Json::object(
      {{"conversations",
        Json::array({Json::object({{"turns", Json::array({Json::object(
                                                  {{"text", R"({"act":"route","missions":[{"project":"demo","request":"Fix the checkout"}]})"}})})}})})}}));
  extra_env.push_back({"BRINDLEMOR_APPROVAL", "all"});
  extra_env.push_back({"BRINDLEMOR_LANGUAGE", "en"});
  for (const auto& entry : bm::testing::agent_cli_env(model, bm::testing::test_home())) {
    // Splits at the first "=", so a value that contains one stays whole.
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    // The helper's home folders are left out so they do not replace those of the session.
    if (name == "HOME" || name == "BRINDLEMOR_HOME") continue;
    std::string value = entry.substr(eq + 1);
    // Puts the agent program's folder first, so a lookup by name finds it before any other copy on
    // the PATH.
    if (name == "PATH") value = bm::testing::agent_cli("claude").parent_path().string() + ":" + value;
    extra_env.push_back({name, value});
  }
  own_session();
  start();
  testing::Answer told = call("hq_order", {{"order", "the checkout is broken"}});
  ASSERT_FALSE(told.error) << told.text;
  auto orders = bot::read_hq_orders(system::data_dir());
  ASSERT_EQ(orders.size(), 1u);
  const bot::Order& stored = orders.front();
  EXPECT_TRUE(stored.agent);
  EXPECT_FALSE(stored.fallback) << "the engine decided";
  ASSERT_EQ(stored.routes.size(), 1u);
  // The mission number is dereferenced further down, so the test has to stop here if the route has
  // none.
  ASSERT_TRUE(stored.routes[0].mission.has_value());
  EXPECT_EQ(told.text, hq_order_summary(stored));
  EXPECT_TRUE(told.text.starts_with("order 1 routed: ")) << told.text;
  EXPECT_NE(told.text.find(fmt::format("mission:{}", *stored.routes[0].mission)), std::string::npos) << told.text;
  ASSERT_FALSE(model.turns().empty());
  // The order's words in the first request show that the engine was really asked.
  EXPECT_NE(bm::testing::all_text(model.turns().front()).find("the checkout is broken"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
