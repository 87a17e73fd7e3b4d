/*
 * Runs questions with answer buttons through a channel log on disk: post one, reply to it,
 * withdraw it, then check the returned message, the app log and the raw file. Messages are lines
 * of JSON, and a message's id is the byte offset just past its line feed, so ids grow with the
 * file and most numbers are no id at all. Replies and withdrawals are further lines that point
 * back by id, and the state of a question comes from reading them in file order, where the first
 * one that counts decides. The later tests write log files by hand to pin how threads, reads and
 * searches treat long, broken and unfinished lines.
 */
#include "agent/question_channel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "hub/channel_messages.h"
#include "phone/question_state.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "hub/channel_post.h"

namespace bm::agent {
namespace {

using bm::testing::LogSince;
namespace fs = std::filesystem;

// Gives each test its own hub folder and pins the language to English, because the tests compare
// notices and refusals word for word. The helpers post as Bolt unless told otherwise, and Bolt is
// also the default caller of a withdrawal, so a plain ask followed by withdraw is the asker taking
// back his own question.
class QuestionChannel : public ::testing::Test {
 protected:
  bm::testing::TempDir hub{"question-hub"};
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};

  // The blanks around Yes are deliberate: the stored choice must be the trimmed word, and later
  // picks are compared with that word.
  hub::ChannelMessage ask(std::string_view channel = "general", std::string author = "Bolt") {
    auto posted = post_with_choices(hub.path(), channel, author, "Ship it now?", false, std::nullopt,
                                    std::vector<std::string>{" Yes ", "No"});
    EXPECT_TRUE(posted) << posted.error();
    return *posted;
  }
  // A reply carries no choices of its own, so it can answer a question or extend a thread but can
  // never be withdrawn.
  hub::ChannelMessage reply(std::string_view channel, std::string author, std::string text, std::uint64_t to) {
    auto posted = post_with_choices(hub.path(), channel, author, text, false, to, std::nullopt);
    EXPECT_TRUE(posted) << posted.error();
    return *posted;
  }
  // Hands back the raw result instead of expecting success, since many callers want the refusal
  // text.
  std::expected<hub::ChannelMessage, std::string> withdraw(std::string_view channel, std::uint64_t id,
                                                           std::optional<std::string> reason = std::nullopt,
                                                           std::string caller = "Bolt") {
    return withdraw_question(hub.path(), channel, id, caller, reason);
  }
  // The bytes of #general alone, line feeds included. Tests compare its size with ids and its
  // whole text before and after a refusal.
  std::string log_file() const { return bm::testing::read_text(hub / "channels" / "general.jsonl"); }
};

TEST_F(QuestionChannel, AQuestionIsStoredWithItsTrimmedChoicesAndRefusedChoicesWriteNothing) {
  hub::ChannelMessage q = ask();
  EXPECT_EQ(q.choices, (std::vector<std::string>{"Yes", "No"}));
  // The question is the first line of a new log, so its id, the offset past its line feed, equals
  // the file size.
  EXPECT_EQ(q.id, log_file().size());
  // The last byte is the line feed, and cutting it leaves one JSON object.
  auto line = Json::parse(log_file().substr(0, log_file().size() - 1));
  EXPECT_EQ(line["a"], "Bolt");
  EXPECT_EQ(line["c"], Json::array({"Yes", "No"}));
  // A message that is no notice and answers nothing leaves these keys out altogether instead of
  // storing false or null.
  EXPECT_FALSE(line.contains("n"));
  EXPECT_FALSE(line.contains("r"));

  // Each case breaks one rule. Forty-one x's are one over the limit, and the error quotes only the
  // first forty. The last two cases show that letter case is ignored when choices are compared,
  // for Ä and ä as well as for ASCII letters.
  struct Case {
    std::vector<std::string> choices;
    std::string error;
  } cases[] = {
      {{"a", "b", "c", "d", "e"}, "At most 4 choices; 5 were given."},
      {{"Yes", "  "}, "A choice is empty. Give each one the words its button shows."},
      {{std::string(41, 'x')},
       fmt::format("The choice \"{}...\" is over 40 characters. Keep each to a few words.", std::string(40, 'x'))},
      {{"Yes", "yes"}, "Two choices are the same. Give each button its own answer."},
      {{"Ärger", "äRGER"}, "Two choices are the same. Give each button its own answer."},
  };
  // Taken before the refusals, so the comparison after them shows that a refused post leaves no
  // partial line behind.
  std::string before = log_file();
  for (const auto& c : cases) {
    auto refused = post_with_choices(hub.path(), "general", "Bolt", "Pick one", false, std::nullopt, c.choices);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // The question is the last line, so one past its id lies beyond the end of the file and cannot
  // be a message.
  auto unknown = post_with_choices(hub.path(), "general", "Bolt", "re", false, q.id + 1, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            fmt::format("There is no message {} in #general. Pass an id message_read shows in brackets.", q.id + 1));
  EXPECT_EQ(log_file(), before);
  // Forty characters of Korean are forty characters, not their bytes.
  std::string forty;
  // Each syllable takes three bytes in UTF-8, so this string is 120 bytes long and a limit on
  // bytes would refuse it.
  for (int i = 0; i < 40; ++i) forty += "가";
  EXPECT_TRUE(post_with_choices(hub.path(), "general", "Bolt", "고르기", false, std::nullopt,
                                std::vector<std::string>{std::string(40, 'a'), forty}));
}

TEST_F(QuestionChannel, OnlyTheAskerWithdrawsAnOpenQuestionAndTheLogNamesItsChannel) {
  // Runs the same steps in a shared channel and in a direct one, because messages name the first
  // with a leading # and the second just as it is.
  for (std::string channel : {"general", "@Bolt"}) {
    std::string place = channel == "general" ? "#general" : "@Bolt";
    hub::ChannelMessage q = ask(channel);
    LogSince log;
    auto other = withdraw(channel, q.id, std::nullopt, "Ada");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), fmt::format("Bolt asked message {}. Only the one who asked withdraws a question.", q.id));
    EXPECT_TRUE(log.has(fmt::format("withdrawal of message {} of {} by Ada refused: Bolt asked it", q.id, place)));

    // White space at the ends goes and the line break inside becomes one blank, which leaves
    // \"plans changed\": 5 + 1 + 7 = 13 characters, the count the log line gives.
    auto done = withdraw(channel, q.id, "  plans\n changed  ");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->text, "Withdrew the question. plans changed");
    EXPECT_TRUE(done->notice);
    EXPECT_TRUE(done->withdraws);
    EXPECT_EQ(done->reply_to, q.id);
    EXPECT_EQ(done->reason, "plans changed");
    EXPECT_EQ(done->author, "Bolt");
    EXPECT_TRUE(log.has(fmt::format("question {} of {} withdrawn by Bolt (2 choices taken down): reply {}, a reason of "
                                    "13 characters kept, nothing announced",
                                    q.id, place, done->id)));
    EXPECT_FALSE(log.has("plans changed")) << "the reason itself never goes to the log";
    EXPECT_EQ(phone::question_answer_state(hub.path(), channel, q).kind, phone::QuestionState::Kind::withdrawn);

    // The first withdrawal is now in the channel log, so the second attempt finds the question
    // closed and is refused.
    auto again = withdraw(channel, q.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), fmt::format("Message {} was withdrawn already.", q.id));

    // Three bytes past the question falls inside the line of the withdrawal that follows it. No
    // message ends there, so the id is unknown even though the file goes on.
    auto missing = withdraw(channel, q.id + 3);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("There is no message {} in {}.", q.id + 3, place));
  }
}

TEST_F(QuestionChannel, TheUsersExactPickAnswersFirstAndOtherRepliesDoNot) {
  hub::ChannelMessage q = ask();
  reply("general", "Me", "yes", q.id);    // other letter case
  reply("general", "Me", "Yes ", q.id);   // an extra blank
  reply("general", "Ada", "Yes", q.id);   // not the user
  EXPECT_EQ(phone::question_answer_state(hub.path(), "general", q).kind, phone::QuestionState::Kind::open);
  // An author written as Me with an arrow to a recipient still counts as the user, so this reply
  // is the first to match a choice exactly and closes the question.
  reply("general", "Me → Bolt", "No", q.id);
  auto late = withdraw_question(hub.path(), "general", q.id, "Bolt", std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            fmt::format("The user already answered message {} with \"No\". There is nothing to withdraw.", q.id));

  // A withdrawal written before the pick decides, even with the pick after it.
  hub::ChannelMessage second = ask();
  // What counts is the order of lines in the log: the withdrawal stands before the pick, so the
  // pick comes too late.
  ASSERT_TRUE(withdraw("general", second.id));
  reply("general", "Me", "Yes", second.id);
  EXPECT_EQ(phone::question_answer_state(hub.path(), "general", second).kind, phone::QuestionState::Kind::withdrawn);
  // The pick first, a stray withdrawal notice later: still answered.
  hub::ChannelMessage third = ask();
  reply("general", "Me", "Yes", third.id);
  // withdraw_question would refuse here because the question is answered, so the notice is written
  // straight to the log to get a withdrawal that stands after the pick.
  hub::ChannelPost stray;
  stray.notice = stray.withdraws = true;
  stray.reply_to = third.id;
  ASSERT_TRUE(hub::post_channel_line(hub.path(), "general", "Bolt", "Withdrew the question.", stray));
  auto state = phone::question_answer_state(hub.path(), "general", third);
  EXPECT_EQ(state.kind, phone::QuestionState::Kind::answered);
  EXPECT_EQ(state.choice, "Yes");
}

TEST_F(QuestionChannel, ReasonsAreOneLineOfAtMost120Characters) {
  hub::ChannelMessage q = ask();
  std::string before = log_file();
  LogSince log;
  // One character over the limit. The same letter 120 times passes further down, so both sides of
  // the boundary are held.
  auto long_reason = withdraw("general", q.id, std::string(121, 'r'));
  ASSERT_FALSE(long_reason);
  EXPECT_EQ(long_reason.error(), "The reason is 121 characters. Keep it to one line of at most 120.");
  EXPECT_TRUE(log.has(fmt::format("withdrawal of message {} of #general by Bolt refused: its reason is over 120 "
                                  "characters",
                                  q.id)));
  EXPECT_EQ(log_file(), before);

  // Only white space counts as no reason: the withdrawal goes through, and the notice is the bare
  // sentence with nothing added.
  auto blank = withdraw("general", q.id, " \t\n ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text, "Withdrew the question.");
  EXPECT_EQ(blank->reason, std::nullopt);
  // Everything past the old end of the file is the one new line, and it must not hold an empty
  // string where a reason would stand.
  EXPECT_FALSE(Json::parse(log_file().substr(before.size()))["y"].is_string());
  EXPECT_TRUE(log.has("no reason given, nothing announced"));

  // Bolt wrote this message himself, so the refusal comes from the missing choices and not from
  // the check on who asked.
  hub::ChannelMessage plain = reply("general", "Bolt", "Just saying", q.id);
  auto no_choices = withdraw("general", plain.id);
  ASSERT_FALSE(no_choices);
  EXPECT_EQ(no_choices.error(), fmt::format("Message {} offers no choices, so it has nothing to withdraw.", plain.id));

  EXPECT_EQ(one_line_reason(std::string(120, 'r')).value(), std::string(120, 'r'));
  EXPECT_EQ(one_line_reason(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(one_line_reason("\u3000 no\u00a0\tlonger\u2028needed ").value(), "no longer needed")
      << "every Unicode white space counts";
}

TEST_F(QuestionChannel, KoreanWithdrawalNotice) {
  // Set after the fixture's English value, so it is the one in force when the notice is written.
  bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  hub::ChannelMessage q = ask();
  auto done = withdraw("general", q.id, "필요 없어짐");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "질문을 거뒀습니다. 필요 없어짐");
}

// Builds two threads in one channel. The question's thread holds Ada's reply, the user's reply to
// that reply, Bolt's follow-up and the withdrawal notice; Ada's separate thread must never show up
// in the results.
TEST_F(QuestionChannel, ThreadRepliesKeepTheThreadsOwnMessagesWithoutNoticesOrTheLeftOutAuthor) {
  hub::ChannelMessage q = ask();
  hub::ChannelMessage unrelated = reply("general", "Ada", "Another topic", q.id);  // in the thread
  auto other_root = post_with_choices(hub.path(), "general", "Ada", "Separate thread", false, std::nullopt, std::nullopt);
  ASSERT_TRUE(other_root);
  reply("general", "Ada", "Answer in the other thread", other_root->id);
  hub::ChannelMessage deep = reply("general", "Me", "Deeper", unrelated.id);
  reply("general", "Bolt", "My own follow-up", q.id);
  ASSERT_TRUE(withdraw("general", q.id));

  // Bolt is left out, which drops his follow-up, and notices are dropped for any author. That
  // leaves two messages, the second of them two links away from the root.
  auto from_root = thread_replies(hub.path(), "general", q.id, "Bolt", 500);
  ASSERT_EQ(from_root.size(), 2u);
  EXPECT_EQ(from_root[0].text, "Another topic");
  EXPECT_EQ(from_root[1].text, "Deeper");
  // With an empty name nobody is left out, so Bolt's follow-up is back. Only messages later than
  // the given one are returned, which is why neither it nor the question is in the list.
  auto from_middle = thread_replies(hub.path(), "general", unrelated.id, "", 500);
  ASSERT_EQ(from_middle.size(), 2u) << "the same thread from a message inside it";
  EXPECT_EQ(from_middle[0].id, deep.id);
  EXPECT_EQ(from_middle[1].text, "My own follow-up");
  // This id lies inside the next line and names no message, so there is no thread to follow.
  EXPECT_TRUE(thread_replies(hub.path(), "general", deep.id + 1, "", 500).empty());
  EXPECT_EQ(thread_replies(hub.path(), "general", q.id, "Bolt", 1).size(), 1u) << "the limit counts messages read";
}

TEST_F(QuestionChannel, ThreadWalksStopAfter64LinksOrAtAMessageThatCannotBeRead) {
  auto first = post_with_choices(hub.path(), "general", "Ada", "start", false, std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  // The chain ends up with 71 ids, each message replying to the one before, so chain[n] is n links
  // away from the start.
  std::vector<std::uint64_t> chain{first->id};
  for (int i = 0; i < 70; ++i) chain.push_back(reply("general", "Ada", fmt::format("link {}", i), chain.back()).id);
  ThreadMemo memo;
  // The walk gives up after 64 links and takes the message it has reached as the root: from 70 it
  // stops at 6. The memo keeps that result for the id the walk began at.
  EXPECT_EQ(thread_root(hub.path(), "general", chain[70], memo), chain[70 - 64]);
  EXPECT_EQ(memo.at(chain[70]), chain[6]);
  ThreadMemo fresh;
  EXPECT_EQ(thread_root(hub.path(), "general", chain[10], fresh), first->id);

  // A reply whose target line is not a message: the walk ends at that id.
  bm::testing::TempDir other{"question-broken"};
  // This line is valid JSON but has no \"d\", so it does not count as a message. It is 26 bytes
  // long with its line feed, so the reply below points to id 26.
  std::string broken = "{\"a\":\"Ada\",\"t\":\"no time\"}\n";
  bm::testing::write_file(other / "channels" / "general.jsonl",
                          broken + fmt::format("{{\"a\":\"Ada\",\"t\":\"re\",\"d\":1,\"r\":{}}}\n", broken.size()));
  auto tail = hub::load_channel_messages(other.path(), "general", hub::ChannelRead::newest, 0, 10);
  ASSERT_EQ(tail.size(), 1u);
  ThreadMemo broken_memo;
  // The root is an id that cannot be loaded. Replies to the same lost message therefore still
  // share one root.
  EXPECT_EQ(thread_root(other.path(), "general", tail[0].id, broken_memo), broken.size());
}

// The first two lines are padded with blanks to 100 and 80 bytes, so their ids are 100 and 180.
// After them come a line with a repeated key, a line with unknown keys and a line without its line
// feed. Only the one with unknown keys is read as a message.
TEST(ChannelLog, IdsAreOffsetsPastEachLineAndOnlyWholeMessagesRead) {
  bm::testing::TempDir hub{"channel-log"};
  std::string first = R"({"a":"Ada","t":"one","d":1})";
  first += std::string(99 - first.size(), ' ') + "\n";  // 100 bytes with its line feed
  std::string second = R"(["Bot","hi",1700000000.5])";
  second += std::string(79 - second.size(), ' ') + "\n";  // 80 bytes
  std::string bad = R"({"a":"Ada","t":"twice","t":"keys","d":1})" "\n";
  std::string extra = R"({"a":"Ada","t":"ok","d":2,"x":1,"ab":2})" "\n";
  std::string open_line = R"({"a":"Ada","t":"being written","d":3})";
  bm::testing::write_file(hub / "channels" / "general.jsonl", first + second + bad + extra + open_line);
  LogSince log;
  // Byte 150 is in the middle of the second line. An id must be exactly the end of a line.
  EXPECT_EQ(hub::find_channel_message(hub.path(), "general", 150), std::nullopt);
  auto bot = hub::find_channel_message(hub.path(), "#general", 180);
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->author, "Bot");
  EXPECT_EQ(bot->text, "hi");
  // The array form gives its time in seconds with a fraction, and the message holds milliseconds:
  // 1700000000.5 becomes 1700000000500.
  EXPECT_EQ(bot->time, 1700000000500);
  auto all = hub::load_channel_messages(hub.path(), "general", hub::ChannelRead::after, 0, 50);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, 100u);
  EXPECT_EQ(all[1].id, 180u);
  EXPECT_EQ(all[2].text, "ok");
  // The skipped line still takes up its bytes: it ends at 180 + 41 = 221, and the next message at
  // 221 + 40 = 261.
  EXPECT_EQ(all[2].id, 180 + bad.size() + extra.size());
  EXPECT_TRUE(log.has(fmt::format("skipped a message that is not valid JSON in general.jsonl of {} (ends at byte {})",
                                  hub.path().filename().string(), 180 + bad.size())));
  // The broken and the unfinished line do not use up the limit, so two messages come back, the
  // older first.
  auto newest = hub::load_channel_messages(hub.path(), "general", hub::ChannelRead::newest, 0, 2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].author, "Bot");
  // The given id itself is excluded: reading after 100 starts with the message that ends at 180.
  auto after = hub::load_channel_messages(hub.path(), "general", hub::ChannelRead::after, 100, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, 180u);
}

// Twelve lines of a little over 1500 bytes make the ten newest span about 15 KB. Lines a and b
// fall outside the limit, so the oldest one returned starts with c.
TEST(ChannelLog, NewestMessagesAreFoundPastAFirstWindowOfLongLines) {
  bm::testing::TempDir hub{"channel-long"};
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += fmt::format(R"({{"a":"Ada","t":"{}","d":{}}})", std::string(1500, static_cast<char>('a' + i)), i) + "\n";
  bm::testing::write_file(hub / "channels" / "general.jsonl", text);
  auto newest = hub::load_channel_messages(hub.path(), "general", hub::ChannelRead::newest, 0, 10);
  ASSERT_EQ(newest.size(), 10u);
  EXPECT_EQ(newest.front().text[0], 'c');
  EXPECT_EQ(newest.back().id, text.size());
  auto after = hub::load_channel_messages(hub.path(), "general", hub::ChannelRead::after, 0, 12);
  EXPECT_EQ(after.size(), 12u);
}

TEST(ChannelLog, ASearchFindsEveryWordInTextOrAuthorPastTheFirstBlock) {
  bm::testing::TempDir hub{"channel-search"};
  std::string text = R"({"a":"Ada","t":"The deploy failed again","d":1})" "\n";
  text += R"({"a":"deploy-bot","t":"failed","d":2})" "\n";
  // Each filler line is at least 119 bytes, so the 900 of them put over 100 KB between the early
  // matches and the end of the file.
  for (int i = 0; i < 900; ++i) text += fmt::format(R"({{"a":"Ada","t":"filler line {} {}","d":3}})", i, std::string(80, 'f')) + "\n";
  // In a raw string the escapes reach the file as they stand. The search must match the decoded
  // words, as neither word appears whole in the bytes.
  text += R"({"a":"Ada","t":"\u0044eploy \u0046ailed escaped","d":4})" "\n";
  text += R"({"a":"Ada","t":"deploy failed, still being written","d":5})";
  bm::testing::write_file(hub / "channels" / "general.jsonl", text);
  LogSince log;
  std::uint64_t read = 0;
  // Letter case is ignored and both words must be there, but they may be split between author and
  // text, as with deploy-bot. The last line matches too but has no line feed yet, so it is not
  // found.
  auto found = hub::search_channel(hub.path(), "general", "Deploy FAILED", 50, &read);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "Deploy Failed escaped") << "newest first";
  EXPECT_EQ(found[1].author, "deploy-bot");
  EXPECT_EQ(found[2].text, "The deploy failed again");
  EXPECT_GT(read, 64u * 1024);
  EXPECT_TRUE(log.has(fmt::format("searched #general for 2 word(s): 3 found, {} bytes read", read)));
  EXPECT_EQ(hub::search_channel(hub.path(), "general", "Deploy FAILED", 1).size(), 1u);
  // A query without any words finds nothing rather than everything.
  EXPECT_TRUE(hub::search_channel(hub.path(), "general", "   ", 50).empty());
  EXPECT_TRUE(hub::search_channel(hub.path(), "general", "absent", 50).empty());
}

}  // namespace
}  // namespace bm::agent
