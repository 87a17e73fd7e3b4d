#include <gtest/gtest.h>

#include "agent/ipc_owner.h"
#include "bot/hq/hq_order.h"
#include "tools/hq_tools.h"
#include "hub/hub_folders.h"
#include "store_fixture.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

// A session of "ada" on a project hub in the fixture's data folder.
class HqTools : public testing::StoreTest {
 protected:
  HqTools() {
    fs::path project = data() / "repos" / "shop";
    fs::create_directories(project);
    hub = hub::hub_folder_name(project, data());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
  }
  fs::path ipc() const { return data() / "sessions" / "s1" / "ipc"; }
  void own_session() {
    write_text(agent::ipc_owner_path(data(), ipc()), Json{{"directory", hub.string()}, {"author", "ada"}}.dump());
  }
  std::expected<std::string, std::string> call(std::string_view name, const Json& arguments = Json::object()) {
    return hq_tool(name, arguments, make_ipc_client(ipc(), std::nullopt, std::nullopt));
  }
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

TEST_F(HqTools, WithoutAnOwnerRecordNothingIsRead) {
  EXPECT_EQ(call("hq_list"), std::unexpected(std::string("HQs can only be read by agents inside the Brindlemor app.")));
  EXPECT_EQ(lines_tagged("tool"), (std::vector<std::string>{"hq_list refused: no hub pointer"}));
}

TEST_F(HqTools, ChangesAreRefusedBeforeTheApprovalIsLookedAt) {
  own_session();
  EXPECT_EQ(call("hq_put", {{"name", "x"}}), std::unexpected(change_refusal));
  EXPECT_EQ(call("hq_remove", {{"hq", "1"}}), std::unexpected(change_refusal));
  bm::testing::ScopedEnv all("BRINDLEMOR_APPROVAL", "all");
  EXPECT_EQ(call("hq_memory", {{"forget", 3}}), std::unexpected(change_refusal));
  EXPECT_EQ(call("hq_memory", {{"forget", nullptr}}), std::unexpected(change_refusal));
  EXPECT_EQ(call("hq_memory", {{"remember", "   "}}), "The Zoderiz UD remembers nothing yet.");
  EXPECT_EQ(call("hq_memory", {{"remember", "tea"}}), std::unexpected(change_refusal));
  EXPECT_EQ(lines_tagged("hq")[0], "hq_put by ada refused: agent sessions cannot change HQs or memos");
  auto tool = lines_tagged("tool");
  ASSERT_EQ(tool.size(), 6u);
  EXPECT_EQ(tool[0], "hq_put by ada refused: " + change_refusal.substr(0, 200));
  EXPECT_EQ(tool[4], "hq_memory by ada");
}

TEST_F(HqTools, ReadingNeedsApprovalAll) {
  own_session();
  write_text(data() / "approval", "ask");
  EXPECT_EQ(call("hq_list"), std::unexpected(approval_refusal));
  EXPECT_EQ(lines_tagged("hq"),
            (std::vector<std::string>{"hq_list by ada refused: cross-project HQ access requires approval=all"}));
  write_text(data() / "approval", " all\n");
  EXPECT_TRUE(call("hq_list"));
}

TEST_F(HqTools, ListShowsHqsMemoryAndTheNewestFiveOrders) {
  own_session();
  bm::testing::ScopedEnv all("BRINDLEMOR_APPROVAL", "all");
  // The fixture's own hub "demo" sits in no HQ throughout.
  const std::string demo = "  - demo (demo-0000abcd): 0 running, 0 waiting for the user, 0 blocked\n";
  EXPECT_EQ(call("hq_list").value_or("?"), "Zoderiz UD (projects in no HQ), commander @king\n" + demo + "  - shop (" + hub.filename().string() +
                                 "): 0 running, 0 waiting for the user, 0 blocked\n\n"
                                 "The Zoderiz UD remembers nothing yet.");

  write_text(data() / "hqs" / "1.json",
             Json{{"id", "1"}, {"name", "Sales"}, {"commander", "seller"}, {"projects", {hub.filename().string()}}}.dump());
  write_text(data() / "hqs" / "2.json", Json{{"id", "2"}, {"name", "Labs"}, {"purpose", "Try things"},
                                             {"commander", "lab"}, {"created", 9}}.dump());
  write_text(data() / "hqs" / ".memory.json", R"([{"id":1,"at":0,"text":"likes tea"},{"id":4,"at":0,"text":"no calls"}])");
  std::vector<bot::Order> orders;
  for (int id = 9; id >= 1; --id) {
    bot::Order o;
    o.id = id;
    o.kind = "reply";
    o.text = "order text " + std::to_string(id);
    o.line = "line " + std::to_string(id);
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

}  // namespace
}  // namespace bm::mcp
