/*
 * Posts, reads and answers channel messages through the commands, then checks the replies against
 * the stored channel lines, the mission files and the log. Most posts go through `post` and most
 * reads through `read`, which fill in the project key, while refusals use `call` directly so that
 * the error can be examined. The later tests follow a post further: to a reply on a question, to a
 * sleeping session, and to a bot's mission. In these the message id is what links the post to its
 * reply, its log line or its mission.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "bot/bot_folders.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/mission_files.h"
#include "hub_fixture.h"
#include "support/env.h"

namespace bm::app::commands {
namespace {

class MessageCommands : public HubCommandsTest {
 protected:
  Json post(std::string_view channel, std::string_view text) {
    auto posted = call("post_message", {{"project", key}, {"channel", channel}, {"text", text}});
    EXPECT_TRUE(posted) << posted.error();
    // A failed post is reported here and yields a null value, so the caller runs on to its own
    // checks instead of dereferencing an error.
    return posted ? *posted : Json();
  }
  // Taken by value, so adding the project key does not alter the caller's arguments.
  Json read(Json args) {
    args["project"] = key;
    auto got = call("messages", args);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }
  // Counts stored messages, one per line. A channel whose file does not exist counts as 0, because
  // the first `getline` fails on a stream that did not open.
  std::size_t lines(std::string_view channel) {
    std::ifstream in(hub / "channels" / (std::string(channel) + ".jsonl"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Points at a program that does not exist, so no companion can be started from these tests.
  bm::testing::ScopedEnv no_zor{"BRINDLEMOR_ZOR", "/nonexistent/brindlemor-zor"};
};

TEST_F(MessageCommands, PostingStoresTheUsersMessageAndReadingTakesTheNewest) {
  Json first = post("general", "Ready for review");
  EXPECT_EQ(first["author"], "Me");
  EXPECT_EQ(first["text"], "Ready for review");
  EXPECT_EQ(first["notice"], false);
  EXPECT_FALSE(first.contains("delivery"));
  // With the first post this makes five: index 0 is "Ready for review" and indexes 1 to 4 are
  // "note 0" to "note 3".
  for (int i = 0; i < 4; ++i) post("general", fmt::format("note {}", i));

  Json all = read({{"channel", "general"}});
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0]["id"], first["id"]);  // oldest first
  // A leading `#` names the same channel. The limit picks the newest two of the five, yet they
  // still come back oldest first.
  Json two = read({{"channel", "#general"}, {"limit", 2}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["text"], "note 2");
  EXPECT_EQ(two[1]["text"], "note 3");
  // `after` excludes the message it names: index 2 is "note 1", so "note 2" and "note 3" remain.
  Json after = read({{"channel", "general"}, {"after", all[2]["id"]}});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["text"], "note 2");
  // Nothing newer, a limit of zero and an unknown channel each give an empty array rather than an
  // error.
  EXPECT_EQ(read({{"channel", "general"}, {"after", all[4]["id"]}}), Json::array());
  EXPECT_EQ(read({{"channel", "general"}, {"limit", 0}}), Json::array());
  EXPECT_EQ(read({{"channel", "nowhere"}}), Json::array());

  Json korean;
  {
    // The language holds only inside this block, and the author name is the one for the language
    // in force when the message is posted.
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    korean = post("general", "안녕");
  }
  EXPECT_EQ(korean["author"], "나");
}

TEST_F(MessageCommands, ReadingIsCappedAtAThousandAndDefaultsToAHundred) {
  std::string log;
  // Written straight to the channel file, since 1100 lines are needed to pass both the default and
  // the cap. The doubled braces are `fmt` escapes for single ones.
  for (int i = 0; i < 1100; ++i) log += fmt::format(R"({{"a":"Bolt","t":"line {}","d":1700000000}})", i) + "\n";
  write_text(hub / "channels" / "busy.jsonl", log);
  EXPECT_EQ(read({{"channel", "busy"}}).size(), 100u);
  Json most = read({{"channel", "busy"}, {"limit", 5000}});
  ASSERT_EQ(most.size(), 1000u);
  // The cap drops the oldest lines: of 0 to 1099, the last 1000 are 100 to 1099.
  EXPECT_EQ(most.back()["text"], "line 1099");
}

TEST_F(MessageCommands, RefusedPostsWriteNothing) {
  // `error` is a part of the expected message, so the case without `text` need only name the
  // missing argument. The first case shows that a text of nothing but spaces counts as empty.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"project", key}, {"channel", "general"}, {"text", "  "}}, "The message is empty."},
      {{{"project", key}, {"channel", "general"}}, "`text`"},
      {{{"project", "../elsewhere"}, {"channel", "general"}, {"text", "x"}}, "There is no such project."},
  };
  for (const auto& c : cases) {
    auto posted = call("post_message", c.args);
    ASSERT_FALSE(posted) << c.args.dump();
    EXPECT_NE(posted.error().find(c.error), std::string::npos) << posted.error();
  }
  {
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    auto empty = call("post_message", {{"project", key}, {"channel", "general"}, {"text", ""}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "메시지가 비어 있습니다.");
  }
  EXPECT_EQ(lines("general"), 0u);
  // A negative limit is an error, unlike zero, which reads as an empty page.
  auto bad = call("messages", {{"project", key}, {"channel", "general"}, {"limit", -1}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("`limit`"), std::string::npos);
}

// A press on a question's button is kept as the user's reply carrying that answer; what
// the question does not offer, an unknown message and a taken-back question are refused.
TEST_F(MessageCommands, ChoosingAnswersAQuestionWithTheUsersReply) {
  // The refusals below are compared as whole sentences, so the language has to be fixed.
  bm::testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  hub::ChannelPost ask;
  ask.choices = std::vector<std::string>{"Yes", "Not yet"};
  auto question = hub::post_channel_line(hub, "general", "Bolt", "Merge the cart fix?", ask);
  ASSERT_TRUE(question) << question.error();
  auto choose = [&](std::uint64_t id, std::string_view choice, std::string_view channel = "general") {
    return call("choose_message", {{"project", key}, {"channel", channel}, {"id", id}, {"choice", choice}});
  };

  auto answer = choose(question->id, "Not yet");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["author"], "Me");
  EXPECT_EQ((*answer)["text"], "Not yet");
  EXPECT_EQ((*answer)["reply_to"], question->id);
  EXPECT_FALSE(answer->contains("choices"));
  auto stored = hub::find_channel_message(hub, "general", (*answer)["id"].get<std::uint64_t>());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->reply_to, question->id);
  // The log counts choices from 1: "Not yet" is the second of the two offered.
  EXPECT_NE(log_text().find(fmt::format("choice 2 of 2 picked on message {} of #general by Me: reply {}", question->id,
                                        stored->id)),
            std::string::npos)
      << log_text();
  EXPECT_EQ(lines("general"), 2u);

  hub::ChannelPost withdrawal;
  withdrawal.notice = true;
  withdrawal.reply_to = question->id;
  withdrawal.withdraws = true;
  auto other = hub::post_channel_line(hub, "general", "Bolt", "Ship it?", ask);
  ASSERT_TRUE(other);
  // `reply_to` says which question is withdrawn. It names the second one, so the first still
  // stands when the cases below try it.
  withdrawal.reply_to = other->id;
  ASSERT_TRUE(hub::post_channel_line(hub, "general", "Bolt", "Withdrew the question.", withdrawal));
  // Taken once the question, its answer, the second question and the withdrawal are stored, so
  // that only lines added by the refused choices would change it.
  std::size_t before = lines("general");
  // In order: a choice that differs only in case, an id that belongs to no message, a withdrawn
  // question asked with a choice it did offer, and a reply, which carries no choices at all.
  struct Case {
    std::uint64_t id;
    std::string choice;
    std::string error;
  } cases[] = {
      {question->id, "yes", fmt::format("Message {} does not offer \"yes\".", question->id)},
      {question->id + 1, "Yes", fmt::format("There is no message {} in #general.", question->id + 1)},
      {other->id, "Yes", fmt::format("Bolt withdrew message {}: it takes no answer any more.", other->id)},
      {stored->id, "Not yet", fmt::format("Message {} does not offer \"Not yet\".", stored->id)},
  };
  for (const auto& c : cases) {
    auto refused = choose(c.id, c.choice);
    ASSERT_FALSE(refused) << c.id << " " << c.choice;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(lines("general"), before);
}

// A comment posted in an agent's direct channel is handed to that session; this one
// sleeps and no companion can wake it, which the log says.
TEST_F(MessageCommands, ADirectPostIsHandedToItsSession) {
  // The author matches the name in the channel `@Bolt`, and `slept` marks the session as asleep.
  write_text(system::data_dir() / "sessions" / "s1" / "meta.json",
             Json({{"engine", "claude"}, {"kind", "Claude"}, {"author", "Bolt"}, {"slept", "conv-1"},
                   {"project", project.path().string()}})
                 .dump());
  Json posted = post("@Bolt", "Review comment on `a.txt:L2`:\nrename this");
  EXPECT_EQ(posted["author"], "Me");
  // The failed hand-over does not undo the post: its line is stored.
  EXPECT_EQ(lines("@Bolt"), 1u);
  EXPECT_NE(log_text().find(fmt::format("message {} in @Bolt for Bolt: failed", posted["id"].get<std::uint64_t>())),
            std::string::npos)
      << log_text();
}

// A post that names a project bot becomes the bot's mission for that very message; a
// post that names no bot, or a bot that declines, leaves the post standing all the same.
TEST_F(MessageCommands, APostNamingABotWakesItAndThePostStandsEitherWay) {
  bm::testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "Scout", "Watches the build", "claude", false));
  // Collects the missions that carry a `bot` entry. The summaries serve only to find the ids; the
  // entry is looked up in the full record, and a mission that cannot be read is skipped.
  auto bot_missions = [&] {
    std::vector<hub::Mission> out;
    for (const auto& summary : hub::read_missions(hub))
      if (auto full = hub::read_mission_file(hub, summary->id); full && full->extra.contains("bot"))
        out.push_back(std::move(*full));
    return out;
  };
  for (const char* quiet : {"the build is red again", "@nobody is there anyone?"}) {
    Json posted = post("general", quiet);
    EXPECT_EQ(posted["text"], quiet);
    EXPECT_TRUE(bot_missions().empty()) << quiet;
  }

  // The leading space and the lower-case name still reach the bot Scout, and the mission records
  // the channel without its `#`.
  Json asked = post("#general", " @scout why is the build red?");
  std::uint64_t id = asked["id"];
  auto made = bot_missions();
  ASSERT_EQ(made.size(), 1u) << log_text();
  EXPECT_EQ(made[0].extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(made[0].extra.find("channel")->get<std::string>(), "general");
  EXPECT_EQ(made[0].extra.find("message")->get<std::uint64_t>(), id);
  EXPECT_NE(log_text().find(fmt::format("Scout woke for message {} in #general as mission {}", id, made[0].id)),
            std::string::npos)
      << log_text();

  // Busy with three open missions, the bot declines; the post is stored and answered.
  for (int i = 0; i < 2; ++i) post("general", fmt::format("@scout and this {}", i));
  // The first request and the two from the loop are all still open, which brings the bot to its
  // limit.
  ASSERT_EQ(bot_missions().size(), 3u);
  Json declined = post("general", "@scout one more");
  EXPECT_EQ(declined["text"], "@scout one more");
  // The fourth request adds no mission, though its message came back as posted.
  EXPECT_EQ(bot_missions().size(), 3u);
  EXPECT_NE(log_text().find(fmt::format("Scout was not woken for message {} in #general: @Scout: I am busy",
                                        declined["id"].get<std::uint64_t>())),
            std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace bm::app::commands
