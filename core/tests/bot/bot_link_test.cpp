#include "bot/bot_link.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "bot/bot_folders.h"
#include "bot/trigger_request.h"
#include "hub/channel_messages.h"
#include "hub/mission_files.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_writer.h"

namespace bm::bot {
namespace {

// A plus sign and %20 both give a space, and %2F gives a slash inside the component. Escapes are
// decoded to bytes before the UTF-8 check, so %c3%a9 passes as one two-byte character while %ff, a
// byte UTF-8 never uses, fails with a different message. A percent sign needs two hex digits after
// it: "100%" has none, "%2" has one and "%zz" has two that are not hex.
TEST(BotLink, ComponentsArePercentDecoded) {
  EXPECT_EQ(decode_link_component("a+b%20c%2Fd"), "a b c/d");
  EXPECT_EQ(decode_link_component("%c3%a9"), "\xc3\xa9");
  EXPECT_EQ(decode_link_component("100%"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%2"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%zz"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%ff"), std::unexpected("Invalid UTF-8 in brindlemor:// link."));
}

// The rows fix this order: the project and token parameters must be present, then the action's own
// parameters are judged, then the project is looked up, then its stored token is compared, and the
// leave for privileged links comes last. A link with project=nope can therefore still be told that
// its 'bot' is missing.
TEST(BotLink, ALinkNeedsItsProjectAndThatProjectsToken) {
  testing::TempDir data;
  std::filesystem::create_directories(data / "hub" / "site-0a1b2c3d");
  // This hub exists but has no webhook.json, which tells a project without a configured token
  // apart from one that is not there at all, such as 'nope'.
  std::filesystem::create_directories(data / "hub" / "bare-00000000");
  std::ofstream(data / "hub" / "site-0a1b2c3d" / "webhook.json") << R"({"token": "s3cret"})";
  // Several values matter only once decoded: %20 is a blank project and counts as missing,
  // %23%40ana is the channel #@ana, and a bot of %40 is a lone @ with no name behind it. The names
  // '..' and 'site-0a1b2c3d/..' lead to folders that do exist on disk, so an existing folder is
  // not enough to make a project. The wrong tokens differ from s3cret by one letter's case and by
  // one missing letter.
  struct {
    const char* link;
    const char* error;
  } cases[] = {
      {"brindlemor://bot/ask?bot=b", "Missing required 'project' parameter."},
      {"brindlemor://bot/ask?project=%20", "Missing required 'project' parameter."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d", "External brindlemor://bot/ links require a valid project token."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d&token=",
       "External brindlemor://bot/ links require a valid project token."},
      {"brindlemor://bot/ask?project=%zz&token=t", "Malformed percent-encoding in brindlemor:// link."},
      {"brindlemor://bot/emit?project=nope&token=t&topic=a&message=b", "There is no project named 'nope'."},
      {"brindlemor://bot/emit?project=..&token=t&topic=a&message=b", "There is no project named '..'."},
      {"brindlemor://bot/emit?project=site-0a1b2c3d%2F..&token=t&topic=a&message=b",
       "There is no project named 'site-0a1b2c3d/..'."},
      {"brindlemor://bot/emit?project=bare-00000000&token=t&topic=a&message=b",
       "External brindlemor://bot/ links require a configured project token."},
      {"brindlemor://bot/emit?project=site-0a1b2c3d&token=s3creT&topic=a&message=b",
       "Invalid project token for brindlemor://bot/ link."},
      {"brindlemor://bot/emit?project=site-0a1b2c3d&token=s3cre&topic=a&message=b",
       "Invalid project token for brindlemor://bot/ link."},
      // Asking needs the project's leave for privileged links.
      {"brindlemor://bot/ask?project=site-0a1b2c3d&token=s3cret&bot=b&request=r",
       "This project's webhook token is event-only and cannot run bot ask or force triggers."},
      {"brindlemor://bot/trigger?project=site-0a1b2c3d&token=s3cret&force=yes",
       "This project's webhook token is event-only and cannot run bot ask or force triggers."},
      // The link is read before the project is looked for.
      {"brindlemor://bot/ask?project=nope&token=t", "Missing required 'bot' parameter."},
      {"brindlemor://bot/ask?project=nope&token=t&bot=b", "Missing required 'request' or 'text' parameter."},
      {"brindlemor://bot/ask?project=nope&token=t&bot=b&request=r&probe=rm", "brindlemor://bot/ links do not accept the 'probe' parameter."},
      {"brindlemor://bot/ask?project=nope&token=t&bot=b&request=r&channel=%23%40ana",
       "brindlemor://bot/ links cannot target private DM channels."},
      {"brindlemor://bot/ask?project=nope&token=t&bot=b&request=r&ref=file:.env",
       "The reference names a file that may hold secrets, so it is not passed to bots."},
      {"brindlemor://bot/ask?project=nope&token=t&bot=b&request=r&ref=mail:12",
       "brindlemor://bot/ links cannot reference global mail/crm/cal/table stores or private DM channels."},
      {"brindlemor://bot/scout?project=nope&token=t", "Say what the bot should do: brindlemor://bot/<name>?ask=<request>."},
      {"brindlemor://bot/emit?project=nope&token=t&topic=a", "Missing required 'message' parameter."},
      {"brindlemor://bot/open?project=nope&token=t&bot=%40", "Missing required 'bot' parameter."},
      {"brindlemor://bot/ask/x?project=nope&token=t", "Unsupported brindlemor://bot/ action 'ask/x'. Use ask, emit, trigger, or open."},
      {"https://bot/ask?project=nope&token=t", "Expected a brindlemor://bot/<ask|emit|trigger>?... link."},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the printed link
  // tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(run_bot_link(data.path(), c.link), std::unexpected(c.error)) << c.link;
}

// A link that passes every check is carried out in the project's hub.
class CheckedLink : public ::testing::Test {
 protected:
  // Must stay the first member: hub and project are built from it, and members are initialised in
  // the order they are declared.
  testing::TempDir data;
  std::filesystem::path hub = data / "hub" / "site-0a1b2c3d";
  std::filesystem::path project = data / "site";
  // Gives the hub a token, the path of its project folder and one bot. The file streams are
  // temporaries, so each file is closed and complete before the next statement. If write_bot
  // fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    std::filesystem::create_directories(hub);
    std::filesystem::create_directories(project);
    std::ofstream(hub / "webhook.json") << R"({"token": "s3cret"})";
    std::ofstream(hub / "folder.json") << Json::object({{"path", project.string()}}).dump();
    ASSERT_TRUE(write_bot(hub_bots_location(hub), "Scout", "Watches the board", "claude", false).has_value());
  }
  std::string link(std::string_view rest) {
    return fmt::format("brindlemor://bot/{}&project=site-0a1b2c3d&token=s3cret", rest);
  }
};

// No webhook-allow-privileged file is written here, so these three actions have to work with the
// token alone.
TEST_F(CheckedLink, EmitTriggerAndOpenNeedNoLeaveAndDoWhatTheySay) {
  auto emitted = run_bot_link(data.path(), link("emit?topic=deploy.done&message=Shipped+v2"));
  ASSERT_TRUE(emitted.has_value()) << emitted.error();
  // Compared as text, so the order of the keys counts as well. The id is 1 because the hub is new.
  EXPECT_EQ(system::json_text(*emitted), R"({"ok":true,"action":"emit","project":"site-0a1b2c3d","id":1,"topic":"deploy.done"})");
  auto events = bm::testing::read_text(hub / "events" / "events.jsonl");
  EXPECT_NE(events.find(R"("source":"deeplink")"), std::string::npos) << events;
  // Only "app" events are kept once: the same link a moment later is a second event.
  auto again = run_bot_link(data.path(), link("emit?topic=deploy.done&message=Shipped+v2"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)["id"], 2);

  auto triggered = run_bot_link(data.path(), link("trigger?bot=%40scout"));
  ASSERT_TRUE(triggered.has_value()) << triggered.error();
  EXPECT_EQ((*triggered)["bot"], "Scout");
  // The trigger link leaves a request in the hub, which is picked up here under the bot's stored
  // spelling although the link said @scout.
  auto request = take_trigger_request(hub);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->bot, "Scout");
  EXPECT_FALSE(request->force);

  // The bot is looked up without regard to case, so SCOUT finds Scout, while an unknown name is an
  // error that repeats the name.
  EXPECT_EQ(run_bot_link(data.path(), link("open?bot=nobody")), std::unexpected("There is no bot named @nobody."));
  auto opened = run_bot_link(data.path(), link("open?bot=SCOUT"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)["bot"], "Scout");
}

TEST_F(CheckedLink, AnAskWithLeaveBecomesTheBotsMission) {
  // An empty file is enough to give the leave; without it an ask is refused as event-only.
  std::ofstream(hub / "webhook-allow-privileged") << "";
  // The bot's name takes the place of the action here, with the request in 'ask', and the reply
  // still reports the action as "ask". The channel decodes to ##release and is stored without its
  // hashes.
  auto asked = run_bot_link(data.path(), link("scout?ask=Check+the+release+notes&channel=%23%23release"));
  ASSERT_TRUE(asked.has_value()) << asked.error();
  EXPECT_EQ((*asked)["action"], "ask");
  // The reply repeats the name as the link wrote it, while the mission below holds the bot's
  // stored name.
  EXPECT_EQ((*asked)["bot"], "scout");
  auto mission = hub::read_mission_file(hub, (*asked)["mission"].get<std::int64_t>());
  ASSERT_TRUE(mission.has_value());
  EXPECT_EQ(mission->title, "Check the release notes");
  EXPECT_EQ(mission->extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(mission->extra.find("channel")->get<std::string>(), "release");
  EXPECT_EQ(mission->extra.find("asker")->get<std::string>(), "deeplink");
  // Exactly one message is expected in the channel, and it names the mission, so readers there can
  // find the work the link started.
  auto said = hub::load_channel_messages(hub, "release", hub::ChannelRead::after, 0, 10);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].text.find(fmt::format("mission {}", mission->id)), std::string::npos) << said[0].text;
}

}  // namespace
}  // namespace bm::bot
