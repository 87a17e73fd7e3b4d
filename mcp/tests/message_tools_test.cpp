// Questions to the user through the real companion's message tools: posting with answer
// buttons, the user's pick, withdrawal and the replies of a thread.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "../../core/tests/agent/host_test_util.h"
#include "agent/inbox.h"
#include "agent/terminal_client.h"
#include "bot/bot_folders.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/mission_files.h"
#include "hub_session.h"
#include "support/app_log.h"

namespace bm::mcp {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Each test talks to a running companion and then checks the channel files it wrote. A message's
// id equals the size of its channel log right after its line was appended, so the tests work out
// expected ids from the file and do not parse them from an answer.
class MessageTools : public testing::HubSession {
 protected:
  void SetUp() override {
    // Set ahead of start(), since the answers are compared word for word in English.
    extra_env.push_back({"BRINDLEMOR_LANGUAGE", "en"});
    own_session();
    start();
    // The first post of a process gets the writing guide back.
    Answer first = call("message_post", {{"text", "Warm-up."}});
    // The refusal uses up the one-time guide, so later posts in a test get their ordinary answers.
    // It also leaves no line behind: the first message a test posts is the first line of the log.
    EXPECT_TRUE(first.error);
    EXPECT_TRUE(first.text.starts_with("Not posted. Rewrite the message by the writing guide below and post it "
                                       "again.\n\n"))
        << first.text;
  }

  // Size in bytes, which is also the id of the newest message in the channel. A log that does not
  // exist yet counts as 0.
  std::uint64_t log_size(std::string_view channel = "general") const {
    std::error_code ec;
    // "#ops" and "ops" name the same file, ops.jsonl, while a direct channel keeps its sign:
    // "@bob" is @bob.jsonl.
    if (channel.starts_with('#')) channel.remove_prefix(1);
    auto size = fs::file_size(hub / "channels" / (std::string(channel) + ".jsonl"), ec);
    return ec ? 0 : size;
  }
  // A message written as the window or another agent would.
  std::uint64_t put(std::string author, std::string text, std::optional<std::uint64_t> reply_to = std::nullopt,
                    std::string_view channel = "general") {
    // This writes the log directly and bypasses the message_post tool, so the text is not held to
    // that tool's rules and any author can be used.
    hub::ChannelPost post;
    post.reply_to = reply_to;
    auto m = hub::post_channel_line(hub, channel, author, text, post);
    EXPECT_TRUE(m) << m.error();
    // EXPECT_TRUE does not stop the function, so a failed post still has to return something; 0 is
    // an id the tools report as no message.
    return m ? m->id : 0;
  }
  // Posts the standard two-button question as this session and returns its id. The whole answer is
  // checked here, so tests that begin with ask() can rely on the question being stored and open.
  std::uint64_t ask(std::string_view channel = "general") {
    Answer posted = call("message_post", {{"channel", channel}, {"text", "Deploy to staging now?"},
                                          {"choices", {"Yes", "Not yet"}}});
    // Must be read after the post: the size now includes the question's own line, and that is its
    // id.
    std::uint64_t id = log_size(channel);
    std::string name(channel.starts_with('#') ? channel.substr(1) : channel);
    // The answer names the channel once with a single "#", whether the caller passed "ops" or
    // "#ops".
    EXPECT_EQ(posted, ok(fmt::format("posted to #{} as message {} (msg:#{}/{}), with 2 choice buttons; the user's "
                                     "pick comes to this session as a reply to it",
                                     name, id, name, id)));
    return id;
  }
};

TEST_F(MessageTools, BothToolsAreListedWithWhatTheyNeed) {
  Json tools = request({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "tools/list"}})["result"]["tools"];
  // Keyed by name so the order in which the companion lists its tools does not matter.
  std::map<std::string, Json> by_name;
  for (const auto& t : tools) by_name[t["name"]] = t;
  // These stop the test when a tool is not listed; operator[] below would otherwise insert an
  // empty entry and fail less clearly.
  ASSERT_TRUE(by_name.contains("message_post"));
  ASSERT_TRUE(by_name.contains("message_withdraw"));
  EXPECT_EQ(by_name["message_post"]["inputSchema"]["required"], Json::array({"text"}));
  EXPECT_EQ(by_name["message_post"]["inputSchema"]["properties"]["choices"]["maxItems"], 4);
  EXPECT_EQ(by_name["message_withdraw"]["inputSchema"]["required"], Json::array({"id"}));
  EXPECT_EQ(by_name["message_withdraw"]["inputSchema"]["properties"]["reason"]["maxLength"], 120);
}

TEST_F(MessageTools, AQuestionCarriesItsButtonsAndTheUsersPickClosesIt) {
  std::uint64_t q = ask();
  std::string line = testing::read_file_text(hub / "channels" / "general.jsonl");
  // Parsing the whole file as one value works because the question is its only line; the cut
  // removes the closing newline.
  Json stored = Json::parse(line.substr(0, line.size() - 1));
  EXPECT_EQ(stored["a"], "ada");
  EXPECT_EQ(stored["t"], "Deploy to staging now?");
  EXPECT_EQ(stored["c"], Json::array({"Yes", "Not yet"}));

  put("Me", "not yet", q);   // other letter case: no answer
  put("Me", "Not yet", q);   // the pick
  // The refusal quotes the answer that counted. "Not yet" with a capital shows that the second
  // reply closed the question, though "not yet" came first.
  EXPECT_EQ(call("message_withdraw", {{"id", q}}),
            err(fmt::format("The user already answered message {} with \"Not yet\". There is nothing to withdraw.", q)));
  // A message without buttons gets its own refusal, separate from the one for an answered
  // question.
  std::uint64_t plain = put("Me", "Thanks");
  EXPECT_EQ(call("message_withdraw", {{"id", plain}}),
            err(fmt::format("Message {} offers no choices, so it has nothing to withdraw.", plain)));
}

TEST_F(MessageTools, TheAskerTakesAnOpenQuestionBackOnce) {
  std::uint64_t q = ask();
  // Created before the call so that the log check below sees just what the withdrawal writes.
  bm::testing::LogSince log;
  // The id may be a number or its digits as text. Runs of blanks and tabs in the reason shrink to
  // one space and the ends are trimmed, which leaves "Staging is down today", the 21 characters
  // the log line reports.
  Answer done = call("message_withdraw", {{"id", std::to_string(q)}, {"reason", "  Staging is  down\ttoday "}});
  // The withdrawal is stored as a reply of its own, so the log size after the call is that reply's
  // id.
  std::uint64_t notice = log_size();
  EXPECT_EQ(done, ok(fmt::format("withdrew message {} in #general: its choice buttons are down and nothing was "
                                 "announced, and the reason shows when the user opens the folded line (reply {})",
                                 q, notice)));
  std::string all = testing::read_file_text(hub / "channels" / "general.jsonl");
  // An id is the offset just past its message's newline. The notice therefore starts at q and ends
  // at notice, and the extra 1 drops its newline. With q = 100 and notice = 250 this takes 149
  // characters from offset 100.
  Json last = Json::parse(all.substr(q, notice - q - 1));
  EXPECT_EQ(last["t"], "Withdrew the question. Staging is down today");
  EXPECT_EQ(last["n"], true);
  EXPECT_EQ(last["r"], q);
  EXPECT_EQ(last["w"], true);
  EXPECT_EQ(last["y"], "Staging is down today");
  EXPECT_TRUE(log.has(fmt::format("question {} of #general withdrawn by ada (2 choices taken down): reply {}, a "
                                  "reason of 21 characters kept, nothing announced",
                                  q, notice)));
  // The first withdrawal is final: a second one is refused and does not add another notice.
  EXPECT_EQ(call("message_withdraw", {{"id", q}}), err(fmt::format("Message {} was withdrawn already.", q)));

  // others + 1 in the table lies inside the line of bob's question, posted next. An id has to
  // match a message exactly and is not rounded to a near one.
  std::uint64_t others = put("bob", "x");
  hub::ChannelPost bobs;
  bobs.choices = std::vector<std::string>{"A", "B"};
  auto bob_q = hub::post_channel_line(hub, "general", "bob", "Which one?", bobs);
  ASSERT_TRUE(bob_q);
  // Taken after bob's two posts, so any growth from here on would come from the refused calls.
  std::uint64_t before = log_size();
  // Two rows also fix the order of the checks. A reason that is a list is refused before the tool
  // looks at who asked, since the question is bob's. A question already withdrawn is reported as
  // such even when the reason is one character too long.
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {{{"id", bob_q->id}},
       err(fmt::format("bob asked message {}. Only the one who asked withdraws a question.", bob_q->id))},
      {{{"id", -3}}, err("There is no message -3 in #general.")},
      {{{"id", 0}, {"channel", "@Bolt"}}, err("There is no message 0 in @Bolt.")},
      {{{"id", others + 1}}, err(fmt::format("There is no message {} in #general.", others + 1))},
      {{{"id", "12a"}}, err("id must be the id of your question, the number message_read shows in brackets.")},
      {Json::object(), err("id must be the id of your question, the number message_read shows in brackets.")},
      {{{"id", bob_q->id}, {"reason", Json::array({"why"})}},
       err("reason must be one line of text, at most 120 characters.")},
      {{{"id", q}, {"reason", std::string(121, 'r')}}, err(fmt::format("Message {} was withdrawn already.", q))},
  };
  for (const auto& c : cases) EXPECT_EQ(call("message_withdraw", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(log_size(), before) << "refusals write nothing";

  // A second channel shows that the lookup follows the channel argument, with the name accepted
  // both with and without "#".
  std::uint64_t fresh = ask("#ops");
  // At 121 characters the reason is one over the limit. The refusal has to leave the question
  // open, because the next call withdraws the same one.
  EXPECT_EQ(call("message_withdraw", {{"id", fresh}, {"channel", "ops"}, {"reason", std::string(121, 'r')}}),
            err("The reason is 121 characters. Keep it to one line of at most 120."));
  // A reason of blanks counts as none: the withdrawal goes through and the answer drops the clause
  // about the reason.
  Answer plain = call("message_withdraw", {{"id", fresh}, {"channel", "#ops"}, {"reason", "   "}});
  EXPECT_EQ(plain, ok(fmt::format("withdrew message {} in #ops: its choice buttons are down and nothing was "
                                  "announced (reply {})",
                                  fresh, log_size("ops"))));
}

TEST_F(MessageTools, AReplyIsWarnedOnceAboutThreadMessagesItHasNotSeen) {
  // The thread is q with r1 and r3 as direct replies and r2 as a reply to r1. Carol's answer to
  // the unrelated message falls between r2 and r3 in the log but belongs to another thread, so the
  // warning has to skip it.
  std::uint64_t q = ask();
  std::uint64_t elsewhere = put("bob", "Unrelated news");
  std::uint64_t r1 = put("bob", "Staging is down", q);
  std::uint64_t r2 = put("Me", "Wait for bob", r1);
  put("carol", "Other thread", elsewhere);
  std::uint64_t r3 = put("carol", "It is back", q);

  // reply_to is accepted as text with blanks around the number. The post goes through despite the
  // warning, which is added after the normal answer.
  Answer reply = call("message_post", {{"text", "Starting the deploy."}, {"reply_to", fmt::format(" {} ", q)}});
  std::uint64_t mine = log_size();
  // r2 is named although it answers r1 and not q: replies to replies belong to the thread. The
  // read hint starts after q, the newest thread message known before this post.
  EXPECT_EQ(reply, ok(fmt::format("posted to #general as message {} (msg:#general/{}), replying to message {}\n\n"
                                  "Warning: 3 newer messages came after [{}] in this thread: [{}] bob, [{}] Me, [{}] "
                                  "carol. Read them with message_read (after: {}) before going on: the request may "
                                  "have changed.",
                                  mine, mine, q, q, r1, r2, r3, q)));
  // Those three are known now; only a new one is named, and `after` points past the seen ones.
  std::uint64_t r4 = put("Me", "Go ahead", q);
  // The agent's own first reply is also newer than q, yet it is neither counted nor used for the
  // hint, which stays at r3, the last message the first warning named.
  Answer again = call("message_post", {{"text", "Deploying."}, {"reply_to", q}});
  std::uint64_t second = log_size();
  EXPECT_EQ(again, ok(fmt::format("posted to #general as message {} (msg:#general/{}), replying to message {}\n\n"
                                  "Warning: 1 newer message came after [{}] in this thread: [{}] Me. Read them with "
                                  "message_read (after: {}) before going on: the request may have changed.",
                                  second, second, q, q, r4, r3)));
  // With r1 to r4 all named by earlier warnings, the third reply brings no new one. The log line
  // still counts those 4 and leaves out the agent's own two replies.
  bm::testing::LogSince log;
  EXPECT_EQ(call("message_post", {{"text", "Done."}, {"reply_to", q}}).error, false);
  EXPECT_TRUE(log.has(fmt::format("ada's reply {} to message {} not flagged: the agent knows the 4 newer in its thread",
                                  log_size(), q)));
}

TEST_F(MessageTools, PostsThatBreakTheRulesAreRefusedAndWriteNothing) {
  // This question is the only message in the log, so q + 5 in the table points past its end.
  std::uint64_t q = ask();
  // Each row breaks a rule and expects the exact answer. "Yes" and "yes" count as the same button
  // here, even though the user's pick has to match a button letter for letter. One entry that is
  // not text, such as the 2, spoils the whole list of choices.
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {{{"choices", {"Yes"}}}, err("Missing argument \"text\".")},
      {{{"text", "One. Two. Three. Four."}},
       err("Not posted: 4 sentences. A message is at most 3 sentences and 300 characters. Keep what the user needs to "
           "know or decide, or put the details in a document with doc_write and post one line that names it.")},
      {{{"text", "Fine."}, {"reply_to", 0}},
       err("There is no message 0 in #general. Pass an id message_read shows in brackets.")},
      {{{"text", "Fine."}, {"reply_to", 0}, {"channel", "@Bolt"}},
       err("There is no message 0 in @Bolt. Pass an id message_read shows in brackets.")},
      {{{"text", "Fine."}, {"reply_to", "12a"}},
       err("reply_to must be a message id, the number message_read shows in brackets.")},
      {{{"text", "Fine."}, {"reply_to", q + 5}},
       err(fmt::format("There is no message {} in #general. Pass an id message_read shows in brackets.", q + 5))},
      {{{"text", "Pick."}, {"choices", {"a", "b", "c", "d", "e"}}}, err("At most 4 choices; 5 were given.")},
      {{{"text", "Pick."}, {"choices", {"Yes", "yes"}}},
       err("Two choices are the same. Give each button its own answer.")},
      {{{"text", "Pick."}, {"choices", "Yes"}},
       err("choices must be a list of up to 4 short answers, such as [\"Yes\", \"No\"].")},
      {{{"text", "Pick."}, {"choices", {"Yes", 2}}},
       err("choices must be a list of up to 4 short answers, such as [\"Yes\", \"No\"].")},
  };
  // Checked once after the whole table: a single line written by any refused call would change the
  // size.
  std::uint64_t before = log_size();
  for (const auto& c : cases) EXPECT_EQ(call("message_post", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(log_size(), before);
  // An empty list of choices is not an error. It posts a plain message, and the answer does not
  // mention buttons.
  Answer no_buttons = call("message_post", {{"text", "Noted."}, {"choices", Json::array()}});
  EXPECT_EQ(no_buttons, ok(fmt::format("posted to #general as message {} (msg:#general/{})", log_size(), log_size())));

  bm::testing::LogSince log;
  Answer cleaned = call("message_post", {{"text", "Hi team, the build is green. Thanks!"}});
  // The caller is shown the stored wording because it differs from what was sent. "Hi team, " (9
  // characters) and " Thanks!" (8) are gone, which takes 36 down to 19.
  EXPECT_EQ(cleaned, ok(fmt::format("posted to #general as message {} (msg:#general/{}), cleaned up to: the build is "
                                    "green.",
                                    log_size(), log_size())));
  EXPECT_TRUE(log.has(fmt::format("message {} polished from 36 to 19 chars", log_size())));
  // The sentence count is taken after cleaning: the greeting does not count.
  EXPECT_FALSE(call("message_post", {{"text", "Hello there! One. Two. Three."}}).error);
}

TEST_F(MessageTools, ReadingTheThreadTheWarningNamedQuietsIt) {
  std::uint64_t q = ask();
  std::uint64_t r1 = put("bob", "Staging is down", q);
  std::uint64_t r2 = put("carol", "Deploy failed twice", q);
  // Links from messages to missions live in a file beside the log, keyed by message id. This one
  // ties r2 to mission 12 and issue 40, which the read shows at the end of that line.
  testing::write_file(hub / "channels" / "general.links.json",
                      Json({{std::to_string(r2), {{"mission", 12}, {"issue", 40}}}}).dump());
  Answer read = call("message_read", {{"after", q}});
  ASSERT_FALSE(read.error) << read.text;
  std::vector<std::string> lines;
  // Splits at newlines and keeps empty lines. The last piece has no newline, so end becomes the
  // text size and the step past it ends the loop.
  for (std::size_t at = 0; at < read.text.size();) {
    std::size_t end = read.text.find('\n', at);
    if (end == std::string::npos) end = read.text.size();
    lines.push_back(read.text.substr(at, end - at));
    at = end + 1;
  }
  // Two messages, the blank line and the closing hint make four. The test stops here if there are
  // fewer, since the lines are indexed below.
  ASSERT_GE(lines.size(), 4u) << read.text;
  // "[id] YYYY-MM-DD HH:MM author (reply to [q]): text"
  EXPECT_TRUE(lines[0].starts_with(fmt::format("[{}] ", r1))) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(fmt::format(" bob (reply to [{}]): Staging is down", q))) << lines[0];
  // The time of posting is not known in advance, so the length is compared with that of a sample
  // line: any date and time in this format has the same width.
  EXPECT_EQ(lines[0].size(), fmt::format("[{}] 2026-01-01 00:00 bob (reply to [{}]): Staging is down", r1, q).size());
  EXPECT_TRUE(lines[1].ends_with(": Deploy failed twice [started mission 12, issue #40]")) << lines[1];
  // Everything from the blank line on is the hint. It names r2, the newest message returned, as
  // the place to continue from.
  EXPECT_EQ(read.text.substr(read.text.find("\n\n")),
            fmt::format("\n\nPass after: {} to read what comes next. To answer one message, pass its bracketed id as "
                        "reply_to of message_post.",
                        r2));
  // after is exclusive: starting from the newest message returns nothing, not that message again.
  EXPECT_EQ(call("message_read", {{"after", r2}}), ok("(no new messages in #general)"));

  // message_read counts as having seen r1 and r2, just as a warning does, so a reply to q right
  // after it gets no warning.
  Answer reply = call("message_post", {{"text", "Waiting for staging."}, {"reply_to", q}});
  EXPECT_EQ(reply.text.find("Warning"), std::string::npos) << "both replies were read: " << reply.text;

  // The search ignores letter case and finds r2, stored as "Deploy failed twice". The heading
  // repeats the query as it was typed.
  Answer found = call("message_read", {{"query", "deploy FAILED"}});
  EXPECT_TRUE(found.text.starts_with("1 message in #general with \"deploy FAILED\", newest first:\n")) << found.text;
  // The three are the question, bob's reply and the agent's own "Waiting for staging.", so the
  // agent's posts are searched too.
  Answer both = call("message_read", {{"query", "staging"}});
  EXPECT_TRUE(both.text.starts_with("3 messages in #general with \"staging\", newest first:\n")) << both.text;
  EXPECT_EQ(call("message_read", {{"query", "nowhere"}}), ok("(no messages in #general with \"nowhere\")"));
  Answer newest = call("message_read", {{"query", "   "}});
  EXPECT_NE(newest.text.find(" [choices: Yes | Not yet]"), std::string::npos) << "a blank query is a plain read";
}

TEST_F(MessageTools, ADirectMessageReachesTheBusyAgentThroughItsInboxHook) {
  // A session here is just a folder with a meta.json. No terminal runs behind it, so the message
  // cannot be typed in and goes to the session's queue.
  fs::path bob = system::data_dir() / "sessions" / "S-bob";
  testing::write_file(bob / "meta.json", Json({{"id", "S-bob"}, {"author", "bob"}, {"hub", hub.string()}}).dump());
  std::uint64_t q = put("bob", "Which branch?", std::nullopt, "@bob");
  // Posting to "@bob" addresses bob through the channel name, so the text does not have to mention
  // him.
  Answer sent = call("message_post", {{"channel", "@bob"}, {"text", "Use main."}, {"reply_to", q}});
  std::uint64_t id = log_size("@bob");
  EXPECT_EQ(sent, ok(fmt::format("posted to #@bob as message {} (msg:#@bob/{}), replying to message {} Queued for bob: "
                                 "it is busy and gets the message at its next tool call or turn.",
                                 id, id, q)));
  // Runs the hook as its own process, the way an agent would after a tool call, with the event as
  // JSON on its input. The process finds the queued message through bob's session folder alone.
  auto hook = testing::run_zor({"inbox-hook", bob.string()}, R"({"hook_event_name":"PostToolUse"})");
  EXPECT_EQ(hook.status, 0);
  Json answer = Json::parse(hook.out);
  // The hook's text carries all bob needs to answer: the sender, the quoted message with its id,
  // and the channel to reply in.
  EXPECT_EQ(answer["hookSpecificOutput"]["additionalContext"],
            fmt::format("New Brindlemor message while you work:\n\n[Brindlemor DM bob] ada: Use main. (a reply to "
                        "message [{}] by bob: \"Which branch?\") (Answer with message_post to the channel \"@bob\").",
                        q));
  // The first run emptied the queue, so the same event now prints nothing and bob does not get the
  // message twice.
  EXPECT_EQ(testing::run_zor({"inbox-hook", bob.string()}, R"({"hook_event_name":"PostToolUse"})").out, "");

  // Nobody signs as carol; a plain channel without "@" hands nothing over.
  Answer nobody = call("message_post", {{"channel", "@carol"}, {"text", "Hello."}});
  EXPECT_TRUE(nobody.text.ends_with(" No running session signs as carol: the message waits in the channel, not "
                                    "delivered."))
      << nobody.text;
  Answer plain = call("message_post", {{"text", "Status is green."}});
  EXPECT_EQ(plain, ok(fmt::format("posted to #general as message {} (msg:#general/{})", log_size(), log_size())));
}

// A real terminal host running the agent stand-in, which echoes each line typed in.
TEST_F(MessageTools, AnIdleAgentGetsTheMessageTypedIntoItsTerminal) {
  agent::testing::HostSession host({agent::testing::fake_agent(), "echo", "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  std::string id = "0A1B2C3D";
  fs::create_directories(system::data_dir() / "sessions");
  // The host keeps its files in its own folder. The link makes that folder appear among the
  // sessions under the given id, where the companion looks for someone signing as bob.
  fs::create_directory_symlink(host.folder(), system::data_dir() / "sessions" / id);
  // Written into the host's folder and reached through the link. The author has to match the
  // "@bob" of the post.
  testing::write_file(fs::path(host.folder()) / "meta.json",
                      Json({{"id", id}, {"author", "bob"}, {"hub", hub.string()}}).dump());
  // In a plain channel the mention in the text picks the receiver, unlike the direct channel of
  // the test before.
  Answer sent = call("message_post", {{"text", "@bob the tests pass on main."}});
  EXPECT_TRUE(sent.text.ends_with(" Delivered to bob: typed into its idle session now.")) << sent.text;
  bool seen = false;
  // The echo appears some time after the post returns, so the screen is polled: up to 100 looks
  // with 50 ms between them, at least five seconds before giving up.
  for (int i = 0; i < 100 && !seen; ++i) {
    auto peek = agent::peek_session_screen(host.socket(), 40, 0, std::chrono::milliseconds(500));
    // A look can fail or return something other than lines; both give a null pointer and count as
    // not seen yet.
    if (auto* lines = peek ? std::get_if<agent::PeekLines>(&*peek) : nullptr)
      for (const auto& line : lines->lines)
        seen |= line.find("echo: [Brindlemor channel #general] ada: @bob the tests pass on main.") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  // Delivery takes one way or the other. A copy left in the inbox would reach bob a second time.
  EXPECT_TRUE(agent::take_inbox_messages(system::data_dir() / "sessions" / id).empty()) << "typed, so not queued";
}

// An agent's post that names a project bot is handed to the bot by the companion itself:
// the bot takes that message on as its mission, and the post's answer stays the same.
TEST_F(MessageTools, APostNamingAProjectBotBecomesItsMission) {
  // The bot is stored as "Scout" while the post says "@scout": the mention is matched without
  // regard to letter case.
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "Scout", "Watches the build", "claude", false));
  std::uint64_t before = log_size();
  Answer sent = call("message_post", {{"text", "@scout the build on main is red."}});
  ASSERT_FALSE(sent.error) << sent.text;
  // Reads what came after the old end of the log, so the post is first and the bot's reply second.
  // There is no waiting here: both have to be stored by the time the post's answer arrives.
  auto messages = hub::load_channel_messages(hub, "general", hub::ChannelRead::after, before, 10);
  ASSERT_EQ(messages.size(), 2u) << "the post, then the bot's word that it took it on";
  std::uint64_t number = messages[0].id;
  // Nothing is added about a delivery, unlike a mention of a running session.
  EXPECT_EQ(sent.text, fmt::format("posted to #general as message {} (msg:#general/{})", number, number));
  EXPECT_EQ(messages[1].author, "Scout");
  std::vector<hub::Mission> made;
  // The listing gives summaries, so each mission's file is read in full to reach its extra fields.
  // Just the missions that carry a "bot" field are kept.
  for (const auto& summary : hub::read_missions(hub))
    if (auto full = hub::read_mission_file(hub, summary->id); full && full->extra.contains("bot"))
      made.push_back(std::move(*full));
  ASSERT_EQ(made.size(), 1u) << bm::testing::app_log_text();
  EXPECT_EQ(made[0].extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(made[0].extra.find("asker")->get<std::string>(), "ada");
  // The mission keeps the id of the post that started it, which ties it back to the channel.
  EXPECT_EQ(made[0].extra.find("message")->get<std::uint64_t>(), number);
  EXPECT_NE(bm::testing::app_log_text().find(fmt::format("Scout woke for message {} in #general as mission {}", number,
                                                     made[0].id)),
            std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
