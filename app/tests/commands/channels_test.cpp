#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/channel_send.h"
#include "support/env.h"
#include "system/text.h"

namespace bm::app::commands {
namespace {

using hub::MessageTarget;

// The hand-overs of a send, noted in order; the named sessions refuse.
struct HandOvers {
  std::vector<std::string> woken, typed, prompts;
  std::set<std::string> refusing;
  hub::HandOver wake() {
    return [this](const std::string& id, const std::string& prompt) -> std::expected<void, std::string> {
      woken.push_back(id);
      prompts.push_back(prompt);
      if (refusing.contains(id)) return std::unexpected(std::string("no luck"));
      return {};
    };
  }
  hub::HandOver type() {
    return [this](const std::string& id, const std::string& prompt) -> std::expected<void, std::string> {
      typed.push_back(id);
      prompts.push_back(prompt);
      if (refusing.contains(id)) return std::unexpected(std::string("no luck"));
      return {};
    };
  }
};

class ChannelsTest : public DeskRepoTest {
 protected:
  hub::SentMessage send(std::string_view channel, std::string_view text, const std::vector<MessageTarget>& targets,
                        std::optional<std::uint64_t> reply = std::nullopt) {
    auto sent = hub::send_channel_message(hub, channel, "Me", text, reply, targets, hands.wake(), hands.type());
    EXPECT_TRUE(sent) << sent.error();
    return sent ? *sent : hub::SentMessage{};
  }
  std::uint64_t post(std::string_view channel, std::string_view text, std::optional<std::uint64_t> reply = {}) {
    hub::ChannelPost p;
    p.reply_to = reply;
    auto posted = hub::post_channel_line(hub, channel, "Bolt", text, p);
    EXPECT_TRUE(posted) << posted.error();
    return posted ? posted->id : 0;
  }
  // A session record of this project in the data folder.
  void session(const std::string& id, Json meta) {
    meta["project"] = repo.path().string();
    bm::testing::write_file(system::data_dir() / "sessions" / id / "meta.json", meta.dump());
  }

  HandOvers hands;
};

TEST_F(ChannelsTest, MentionsAddressByNameAnywhereAndByTicketOnlyAtAWordEnd) {
  const MessageTarget bolt{"s1", "Bolt", std::string("SHOP-1"), false};
  struct Case {
    const char* text;
    bool addressed;
  } cases[] = {
      {"hey @bolt please", true},       {"@BOLTER look", true},        {"@shop-1, look", true},
      {"see @SHOP-1", true},            {"@shop-12 is other", false},  {"@shop-1a no", false},
      {"bolt without at", false},       {"@shop-1 @shop-10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hub::mentions_target(system::to_lower_ascii(c.text), bolt), c.addressed) << c.text;
}

TEST_F(ChannelsTest, SendingHandsTheMessageToTheSessionsItAddresses) {
  const std::vector<MessageTarget> targets = {{"s-live", "Bolt", std::nullopt, false},
                                              {"s-sleep", "Nova", std::string("SHOP-3"), true},
                                              {"s-other", "Quill", std::nullopt, false}};
  auto plain = send("general", "no one is called here", targets);
  EXPECT_EQ(plain.delivery, "none");
  EXPECT_TRUE(hands.prompts.empty());

  std::uint64_t question = post("general", "Which   tax\nrate applies?");
  auto both = send("general", "@bolt and @shop-3: check the cart", targets, question);
  EXPECT_EQ(both.delivery, "delivered");
  EXPECT_EQ(hands.typed, std::vector<std::string>{"s-live"});
  EXPECT_EQ(hands.woken, std::vector<std::string>{"s-sleep"});
  ASSERT_EQ(hands.prompts.size(), 2u);
  EXPECT_EQ(hands.prompts[0], fmt::format("[Brindlemor channel #general] Me: @bolt and @shop-3: check the cart (a reply "
                                          "to message [{}] by Bolt: \"Which tax rate applies?\") (Answer with "
                                          "message_post to the channel \"general\".)",
                                          question));

  // The first outcome that is not a success wins.
  hands.refusing = {"s-sleep"};
  EXPECT_EQ(send("general", "@bolt @nova", targets).delivery, "failed");
  EXPECT_NE(git::testing::log_text().find("not handed to s-sleep: no luck"), std::string::npos);
}

TEST_F(ChannelsTest, ADirectChannelGoesToItsOwnSessionPreferringALiveOne) {
  const std::vector<MessageTarget> targets = {{"s-sleep", "Bolt", std::nullopt, true},
                                              {"s-live", "bolt", std::nullopt, false},
                                              {"s-nova", "Nova", std::nullopt, false}};
  auto sent = send("@Bolt", "fix it, and tell @nova", targets);
  EXPECT_EQ(sent.delivery, "delivered");
  EXPECT_EQ(hands.typed, std::vector<std::string>{"s-live"});
  EXPECT_TRUE(hands.woken.empty()) << "mentions in a direct channel address nobody";
  EXPECT_EQ(hands.prompts[0],
            "fix it, and tell @nova (This is a Brindlemor DM. Answer with message_post to the channel \"@Bolt\".)");

  auto ended = send("@Gone", "anyone?", targets);
  EXPECT_EQ(ended.delivery, "ended");
  EXPECT_TRUE(hub::find_channel_message(hub, "@Gone", ended.message.id).has_value()) << "the message stays";
}

TEST_F(ChannelsTest, SendMessageCommandPostsAsTheUserAndRefusesBadMessages) {
  // A sleeping session that cannot be woken without the companion.
  session("nova-1", {{"kind", "claude"}, {"author", "Nova"}, {"slept", "2026-12-01"}, {"lastActive", 5}});
  testing::ScopedEnv no_zor("BRINDLEMOR_ZOR", nullptr);
  Json sent = ok("send_message", {{"project", key}, {"channel", "general"}, {"text", "  @nova look  "}});
  EXPECT_EQ(sent.at("author"), "Me");
  EXPECT_EQ(sent.at("text"), "@nova look");
  EXPECT_EQ(sent.at("delivery"), "failed");
  EXPECT_FALSE(sent.contains("reply_to"));
  std::vector<std::string> keys;
  for (auto& [k, v] : sent.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "author", "text", "time", "notice", "delivery"}));

  EXPECT_EQ(refused("send_message", {{"project", key}, {"channel", "general"}, {"text", "   "}}), "The message is empty.");
  EXPECT_EQ(refused("send_message", {{"project", key}, {"channel", "general"}, {"text", "re"}, {"replyTo", 99999}}),
            "There is no message 99999 in #general. Pass an id message_read shows in brackets.");
  Json thread = ok("channel_thread", {{"project", key}, {"channel", "general"}, {"id", sent.at("id")}});
  EXPECT_EQ(thread.size(), 1u) << "the refused messages were not posted";
}

TEST_F(ChannelsTest, AThreadIsReadFromItsRootAndSearchNeedsWords) {
  std::uint64_t root = post("general", "the cart total is wrong");
  std::uint64_t other = post("general", "unrelated news");
  std::uint64_t reply = post("general", "I see it too", root);
  std::uint64_t deeper = post("general", "fixed in the cart", reply);
  post("general", "reply to the news", other);
  for (std::uint64_t from : {root, deeper}) {
    Json thread = ok("channel_thread", {{"project", key}, {"channel", "general"}, {"id", from}});
    std::vector<std::uint64_t> ids;
    for (const auto& m : thread) ids.push_back(m.at("id"));
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{root, reply, deeper})) << from;
  }
  EXPECT_EQ(ok("channel_thread", {{"project", key}, {"channel", "general"}, {"id", 3}}), Json::array());

  Json found = ok("channel_search", {{"project", key}, {"channel", "general"}, {"query", "CART"}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at("id"), deeper) << "newest first";
  EXPECT_EQ(ok("channel_search", {{"project", key}, {"channel", "general"}, {"query", "  "}}), Json::array());
}

TEST_F(ChannelsTest, SharingQuotesTheMessageQuietlyIntoAnotherChannel) {
  post("design", "a room of its own");
  std::uint64_t id = post("general", "ping @nova\nsecond line");
  Json shared = ok("share_message", {{"project", key}, {"channel", "general"}, {"id", id}, {"to", "design"},
                                     {"text", " look at this "}});
  EXPECT_EQ(shared.at("author"), "Me");
  EXPECT_EQ(shared.at("text"), fmt::format("look at this\n\n> Bolt · #general\n> ping @\u200Bnova\n> second line\nmsg:general/{}", id));

  for (Json args : {Json{{"to", "general"}}, Json{{"to", "@Bolt"}}}) {
    Json call_args = {{"project", key}, {"channel", "general"}, {"id", id}, {"text", ""}};
    call_args.update(args);
    EXPECT_EQ(refused("share_message", call_args), "A message is shared to another channel only.");
  }
  EXPECT_EQ(refused("share_message", {{"project", key}, {"channel", "general"}, {"id", 7}, {"to", "design"}, {"text", ""}}),
            "The message cannot be found.");
  EXPECT_EQ(refused("share_message", {{"project", key}, {"channel", "general"}, {"id", id}, {"to", "nowhere"}, {"text", ""}}),
            "The channel cannot be found.");

  const std::string exact(2000, 'x');
  for (const auto& [text, quoted] : {std::pair{exact, exact}, std::pair{exact + "y", exact + "…"}}) {
    std::uint64_t long_id = post("general", text);
    Json long_share = ok("share_message", {{"project", key}, {"channel", "general"}, {"id", long_id}, {"to", "design"},
                                           {"text", ""}});
    EXPECT_NE(long_share.at("text").get<std::string>().find("> " + quoted + "\nmsg:"), std::string::npos) << text.size();
  }
}

TEST_F(ChannelsTest, MessageTargetsAreTheProjectsAgentSessionsNewestFirst) {
  session("b-sleep", {{"kind", "claude"}, {"author", "Nova"}, {"slept", "x"}, {"lastActive", 10}, {"ticket", "SHOP-2"}});
  session("a-sleep", {{"kind", "codex"}, {"slept", "x"}, {"lastActive", 10}});
  session("c-sleep", {{"kind", "claude"}, {"author", "Old"}, {"slept", "x"}});
  session("d-shell", {{"kind", "shell"}, {"slept", "x"}, {"lastActive", 99}});
  session("e-gone", {{"kind", "claude"}, {"author", "Gone"}, {"lastActive", 50}});  // no running host
  bm::testing::write_file(system::data_dir() / "sessions" / "f-else" / "meta.json",
                          Json{{"kind", "claude"}, {"slept", "x"}, {"project", "/elsewhere"}}.dump());
  Json targets = ok("message_targets", {{"project", key}});
  EXPECT_EQ(targets, Json::parse(R"([
    {"id":"a-sleep","name":"codex a-sl","asleep":true},
    {"id":"b-sleep","name":"Nova","asleep":true,"ticket":"SHOP-2"},
    {"id":"c-sleep","name":"Old","asleep":true}])"));
  EXPECT_EQ(refused("message_targets", {{"project", "no-such"}}), "This project's folder could not be found.");
}

}  // namespace
}  // namespace bm::app::commands
