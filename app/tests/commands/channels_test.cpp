/*
 * Runs the channel commands by name against a project hub on disk, then checks the answer, the
 * files and the log. A channel is one .jsonl file under the hub's channels folder with a line per
 * message, and seen.json beside that folder holds the read marks by channel name. A message's id
 * marks its place in the log, and replies, threads, shares and read marks all refer to it.
 * Reminders take a longer way: the command stores a scheduled task in the data folder, and a
 * runner later posts it back as a reply.
 */
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>

#include "hub_fixture.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "support/env.h"
#include "workflow/scheduled_run.h"

namespace bm::app::commands {
namespace {

// Adds helpers that send a message, count a channel's lines and place a session in the data
// folder. The refusal tests compare such counts or file contents to show that nothing was written.
class ChannelCommands : public HubCommandsTest {
 protected:
  // remind_message takes its time in seconds since 1970. An hour ahead is far enough that the task
  // does not fall due while the test runs.
  static std::int64_t in_an_hour() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
           3600;
  }
  // A null reply_to sends a message that answers nothing. After a failed send the test is marked
  // failed but goes on, with a null Json in place of the message.
  Json send(std::string_view channel, std::string_view text, Json reply_to = nullptr) {
    auto sent = call("send_message", {{"project", key}, {"channel", channel}, {"text", text}, {"replyTo", reply_to}});
    EXPECT_TRUE(sent) << sent.error();
    return sent ? *sent : Json();
  }
  // A missing log counts as 0 lines, the same as an empty one. Tests that need to tell them apart
  // ask the file system.
  std::size_t lines(std::string_view channel) {
    std::ifstream in(hub / "channels" / (std::string(channel) + ".jsonl"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The project's path goes into the session's data, which ties the session to the project the
  // commands are called for.
  void session(const std::string& id, Json meta) {
    meta["project"] = project.path().string();
    write_text(system::data_dir() / "sessions" / id / "meta.json", meta.dump());
  }
  // No companion program can be found: waking a session fails, visibly.
  bm::testing::ScopedEnv no_zor{"BRINDLEMOR_ZOR", "/nonexistent/brindlemor-zor"};
};

TEST_F(ChannelCommands, SendingPostsAsTheUserAndSaysHowItReachedSessions) {
  // Outer blanks are trimmed. A message that mentions nobody has nobody to reach, so its delivery
  // is "none".
  Json plain = send("general", "  Ready for review  ");
  EXPECT_EQ(plain["author"], "Me");
  EXPECT_EQ(plain["text"], "Ready for review");
  EXPECT_EQ(plain["delivery"], "none");
  EXPECT_FALSE(plain.contains("reply_to"));
  EXPECT_EQ(plain["notice"], false);

  // The slept entry makes this a sleeping session. Its author is the name a mention is matched
  // with, and "@bolt" finds "Bolt" whatever the case.
  session("s1", {{"engine", "claude"}, {"kind", "Claude"}, {"author", "Bolt"}, {"slept", "conv-1"}});
  Json mention = send("general", "@bolt can you look?", plain["id"]);
  EXPECT_EQ(mention["reply_to"], plain["id"]);
  // Asleep, and no companion to wake it with: the message stays, the outcome says so.
  EXPECT_EQ(mention["delivery"], "failed");
  // No session goes by this name. The message is still written to the direct channel's log, and
  // the outcome "ended" says that nobody got it.
  EXPECT_EQ(send("@Ghost", "are you there?")["delivery"], "ended");
  // Two lines, so the mention was kept although waking its session failed.
  EXPECT_EQ(lines("general"), 2u);
  EXPECT_EQ(lines("@Ghost"), 1u);
  EXPECT_NE(log_text().find("for Bolt: failed"), std::string::npos);

  Json korean;
  {
    // The language is switched for this block only. The author's name is settled when the message
    // is sent, so it stays Korean after the block ends.
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    korean = send("general", "안녕");
  }
  EXPECT_EQ(korean["author"], "나");
}

TEST_F(ChannelCommands, RefusedMessagesPostNothing) {
  // Gives the channel a log with one message, so that id 999 is missing from a real log and the
  // count at the end has something to stay equal to.
  send("general", "first");
  // The first two are refused for what they say, blank text and an unknown message to reply to.
  // The third has the wrong type and fails while the arguments are read.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"project", key}, {"channel", "general"}, {"text", "   "}}, "The message is empty."},
      {{{"project", key}, {"channel", "general"}, {"text", "x"}, {"replyTo", 999}},
       "There is no message 999 in #general. Pass an id message_read shows in brackets."},
      {{{"project", key}, {"channel", "general"}, {"text", 5}},
       "invalid args `text` for command `send_message`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto sent = call("send_message", c.args);
    ASSERT_FALSE(sent) << c.args.dump();
    EXPECT_EQ(sent.error(), c.error);
  }
  // Still only the first message: no refused call got as far as writing.
  EXPECT_EQ(lines("general"), 1u);
}

TEST_F(ChannelCommands, MarkingAChannelReadRecordsItsLastMessageOnce) {
  // A successful mark answers null. On failure the helper returns a string instead, so the
  // comparison with null fails too.
  auto mark = [&](std::string_view channel) {
    auto answer = call("mark_channel_read", {{"project", key}, {"channel", channel}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json("failed");
  };
  // Reads the raw bytes, because one check below needs the file unchanged to the character, not
  // just equal in meaning.
  auto seen = [&] {
    std::ifstream in(hub / "seen.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A channel without a log writes no mark.
  EXPECT_EQ(mark("general"), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(hub / "seen.json"));

  // A mark for another channel is already there. Marking general has to add its own entry and keep
  // this one.
  write_text(hub / "seen.json", R"({"other":7})");
  send("general", "first");
  Json last = send("general", "second");
  // The name may carry its "#": the mark still lands under plain "general".
  EXPECT_EQ(mark("#general"), Json(nullptr));
  Json marks = Json::parse(seen());
  EXPECT_EQ(marks["general"], last["id"]);
  EXPECT_EQ(marks["other"], 7);

  // Marked again with nothing new, the file is left as it is.
  write_text(hub / "seen.json", R"({"general":99999,"other":7})");
  EXPECT_EQ(mark("general"), Json(nullptr));
  EXPECT_EQ(seen(), R"({"general":99999,"other":7})");

  // Without a channel there is nothing to mark, and the refusal names the missing argument.
  auto missing = call("mark_channel_read", {{"project", key}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("channel"), std::string::npos);
}

TEST_F(ChannelCommands, AThreadIsReadFromItsRootAndSearchFindsEveryWord) {
  Json root = send("general", "Deploy plan for Friday");
  send("general", "unrelated chatter");
  Json reply = send("general", "Friday is fine", root["id"]);
  // This answers the reply, not the root, so the thread can only be complete if the links are
  // followed through more than one step.
  Json deeper = send("general", "then deploy at noon", reply["id"]);
  // Asked from the deepest message, the thread climbs to its root and then lists root, reply and
  // deeper reply in log order. The unrelated message between them is left out.
  auto thread = call("channel_thread", {{"project", key}, {"channel", "general"}, {"id", deeper["id"]}});
  ASSERT_TRUE(thread) << thread.error();
  ASSERT_EQ(thread->size(), 3u);
  EXPECT_EQ((*thread)[0]["id"], root["id"]);
  EXPECT_EQ((*thread)[2]["id"], deeper["id"]);
  // A position reads as the last message ending at or before it: none before the first.
  EXPECT_EQ(*call("channel_thread", {{"project", key}, {"channel", "general"}, {"id", 3}}), Json::array());
  // One less than the reply's id falls just short of that message, so the one before it is meant:
  // the chatter, a thread of its own with a single message.
  auto from_unrelated = call("channel_thread", {{"project", key}, {"channel", "general"}, {"id", reply["id"].get<std::uint64_t>() - 1}});
  ASSERT_TRUE(from_unrelated) << from_unrelated.error();
  ASSERT_EQ(from_unrelated->size(), 1u);
  EXPECT_EQ((*from_unrelated)[0]["text"], "unrelated chatter");

  // Both words must occur, in any case and any order. Only the root has both; the reply has just
  // "Friday" and the deeper one just "deploy".
  auto found = call("channel_search", {{"project", key}, {"channel", "general"}, {"query", "DEPLOY friday"}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["id"], root["id"]);
  auto deploys = call("channel_search", {{"project", key}, {"channel", "general"}, {"query", "deploy"}});
  ASSERT_EQ(deploys->size(), 2u);
  EXPECT_EQ((*deploys)[0]["id"], deeper["id"]);  // newest first
  // A query of blanks has no words to look for and finds nothing, not every message.
  EXPECT_EQ(*call("channel_search", {{"project", key}, {"channel", "general"}, {"query", "  "}}), Json::array());

  // A channel that is not there, or a name the hub cannot use, reads as nothing and makes nothing.
  for (const char* channel : {"nowhere", "../general", ""}) {
    auto none = call("channel_thread", {{"project", key}, {"channel", channel}, {"id", root["id"]}});
    ASSERT_TRUE(none) << channel << ": " << none.error();
    EXPECT_EQ(*none, Json::array()) << channel;
    auto nothing = call("channel_search", {{"project", key}, {"channel", channel}, {"query", "deploy"}});
    ASSERT_TRUE(nothing) << channel << ": " << nothing.error();
    EXPECT_EQ(*nothing, Json::array()) << channel;
  }
  EXPECT_FALSE(fs::exists(hub / "channels" / "nowhere.jsonl"));
  // This is where "../general" would lead if the name were used as a path from the channels
  // folder.
  EXPECT_FALSE(fs::exists(hub / "general.jsonl"));
}

TEST_F(ChannelCommands, SharingQuotesTheMessageIntoAnotherChannelOnly) {
  // A message is shared only into a channel that exists, and this send creates design.
  send("design", "kept");
  Json source = send("general", "@Bolt see line one\nline two");
  auto shared = call("share_message", {{"project", key}, {"channel", "general"}, {"id", source["id"]},
                                       {"to", "design"}, {"text", " worth a look "}});
  ASSERT_TRUE(shared) << shared.error();
  // The quote is the trimmed remark, a blank line, a line with author and channel, the message
  // with "> " before each line, and a link line with channel and id. The zero-width space after
  // "@" keeps the quoted name from reading as a mention again.
  EXPECT_EQ((*shared)["text"], fmt::format("worth a look\n\n> Me · #general\n> @\u200bBolt see line one\n> line two\n"
                                           "msg:general/{}",
                                           source["id"].get<std::uint64_t>()));
  // Sharing only posts the quote. The answer has no delivery entry, unlike that of send_message.
  EXPECT_FALSE(shared->contains("delivery"));

  // Exactly 2000 characters are quoted in full; with one more the quote is cut and ends in an
  // ellipsis. The ending is looked for together with the link line after it, to prove that nothing
  // else follows the text.
  std::string exact(2000, 'a');
  Json whole = send("general", exact);
  Json longer = send("general", exact + "b");
  for (auto [message, ending] : {std::pair{whole, std::string("a\nmsg:")}, std::pair{longer, std::string("a…\nmsg:")}}) {
    auto quoted = call("share_message", {{"project", key}, {"channel", "general"}, {"id", message["id"]},
                                         {"to", "design"}, {"text", ""}});
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_NE((*quoted)["text"].get<std::string>().find(ending), std::string::npos);
  }

  // Taken after the shares that succeeded, so any further line in design must come from a refused
  // one.
  std::size_t design = lines("design");
  // Sharing into the same channel, out of a direct channel or into one gets the same sentence. Id
  // 7 lies before the end of the first message and so belongs to none, and an unknown target is
  // not created on the way.
  struct Case {
    std::string channel, to;
    Json id;
    std::string error;
  } cases[] = {
      {"general", "general", source["id"], "A message is shared to another channel only."},
      {"@Bolt", "design", source["id"], "A message is shared to another channel only."},
      {"general", "@Bolt", source["id"], "A message is shared to another channel only."},
      {"general", "design", 7, "The message cannot be found."},
      {"general", "nowhere", source["id"], "The channel cannot be found."},
  };
  for (const auto& c : cases) {
    auto refused = call("share_message", {{"project", key}, {"channel", c.channel}, {"id", c.id}, {"to", c.to}, {"text", ""}});
    ASSERT_FALSE(refused) << c.channel << " → " << c.to;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(lines("design"), design);
  EXPECT_FALSE(fs::exists(hub / "channels" / "nowhere.jsonl"));
}

TEST_F(ChannelCommands, TargetsAreTheProjectsSessionsAndNeedItsFolder) {
  // Stored as asleep and with an author and a ticket, which are what the answer shows. Its
  // lastActive is not passed on.
  session("s1", {{"engine", "claude"}, {"kind", "Claude"}, {"author", "Bolt"}, {"slept", "c"}, {"ticket", "SHOP-3"},
                 {"lastActive", 5.0}});
  // This session has no author, so there is no name to address it by, and it does not appear among
  // the targets.
  session("s2", {{"engine", "shell"}, {"kind", "Shell"}, {"slept", "c"}});
  auto targets = call("message_targets", {{"project", key}});
  ASSERT_TRUE(targets) << targets.error();
  // The whole answer is compared, so an extra session or an extra key would fail here.
  EXPECT_EQ(*targets, Json::parse(R"([{"id":"s1","name":"Bolt","asleep":true,"ticket":"SHOP-3"}])"));
  // Removes the project's folder, while the call still names the project by its key.
  fs::remove_all(project.path());
  auto gone = call("message_targets", {{"project", key}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This project's folder could not be found.");
  // In Korean it is the project lookup's own sentence, the one the diagnostics know.
  bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
  // Both commands have to look the folder up first, so both stop with the same sentence, whatever
  // their other arguments are.
  for (auto [name, args] : {std::pair{"message_targets", Json{{"project", key}}},
                            std::pair{"remind_message", Json{{"project", key}, {"channel", "general"}, {"id", 1},
                                                             {"at", in_an_hour()}}}}) {
    auto refused = call(name, args);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "이 프로젝트의 폴더를 찾지 못했습니다.") << name;
  }
}

TEST_F(ChannelCommands, ARemindedMessageComesBackAsAReplyToItselfWhenDue) {
  // Starts without a task file, so the single task counted below must be the one made here.
  fs::remove(workflow::scheduled_tasks_path(system::data_dir()));
  Json source = send("general", "ship the build");
  const std::int64_t at = in_an_hour();
  auto task = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", source["id"]}, {"at", at}});
  ASSERT_TRUE(task) << task.error();
  // The answer is the new task's id, the same one that is stored.
  ASSERT_TRUE(task->is_string());
  auto stored = workflow::read_scheduled_file(system::data_dir());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, task->get<std::string>());
  EXPECT_EQ(stored[0].kind, "message");
  EXPECT_EQ(stored[0].at, at);
  EXPECT_EQ(stored[0].text, "Reminder: ship the build");
  EXPECT_EQ(stored[0].author, "Me");
  // The task remembers the message's id, which lets the reminder come back as a reply to it.
  EXPECT_EQ(stored[0].reply, source["id"].get<std::int64_t>());
  // The project is stored with its links resolved. A temporary folder can be reached through one,
  // so the plain path might not compare equal.
  EXPECT_EQ(fs::path(stored[0].project), fs::canonical(project.path()));

  // The desktop's timer step, driven at a clock of its own.
  workflow::ScheduledRunner runner{.carries = workflow::posts_scheduled_message,
                                   .run = [](const workflow::ScheduledItem& item) {
                                     // Posts into the channel on behalf of the stored task; the
                                     // time check is made by run_due_scheduled with the clock it
                                     // is given.
                                     return workflow::post_scheduled_message(system::data_dir(), item);
                                   }};
  // Fifteen seconds early nothing is due and nothing is posted. Five seconds after the time the
  // one task runs.
  EXPECT_TRUE(workflow::run_due_scheduled(system::data_dir(), at - 15, runner).empty());
  EXPECT_EQ(lines("general"), 1u);
  EXPECT_EQ(workflow::run_due_scheduled(system::data_dir(), at + 5, runner).size(), 1u);
  auto thread = call("channel_thread", {{"project", key}, {"channel", "general"}, {"id", source["id"]}});
  ASSERT_TRUE(thread) << thread.error();
  // The thread now holds the source and the reminder, which shows that the reminder was linked as
  // a reply and not posted on its own.
  ASSERT_EQ(thread->size(), 2u);
  EXPECT_EQ((*thread)[1]["text"], "Reminder: ship the build");
  EXPECT_EQ((*thread)[1]["author"], "Me");
  EXPECT_EQ((*thread)[1]["reply_to"], source["id"]);
  // The task stays in the file after it ran, with its state changed to done.
  EXPECT_EQ(workflow::read_scheduled_file(system::data_dir())[0].state, "done");
}

TEST_F(ChannelCommands, RemindingRefusesWhatCannotComeBack) {
  fs::remove(workflow::scheduled_tasks_path(system::data_dir()));
  Json source = send("general", "hello");
  {
    // The same refusal is asked for in Korean here and in English below. The block ends the
    // override, so each call answers in the language set at that moment.
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    auto missing = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", 99999}, {"at", in_an_hour()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "메시지를 찾을 수 없습니다.");
  }
  auto missing = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", 99999}, {"at", in_an_hour()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The message cannot be found.");
  // 400 days and an hour is well past the limit of about a year.
  auto far = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", source["id"]}, {"at", in_an_hour() + 400 * 86400}});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "Schedule at most about a year ahead.");
  // None of the refused calls left a task behind.
  EXPECT_TRUE(workflow::read_scheduled_file(system::data_dir()).empty());
  // A moment already gone is taken: the reminder comes at once.
  auto past = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", source["id"]}, {"at", 1}});
  // Time 1 is a second after the start of 1970. The task is accepted and stored, and it waits in
  // the file because no runner is driven in this test.
  ASSERT_TRUE(past) << past.error();
  // The message and its channel are still in the hub, yet the reminder is refused, because a task
  // needs the project's folder.
  fs::remove_all(project.path());
  auto gone = call("remind_message", {{"project", key}, {"channel", "general"}, {"id", source["id"]}, {"at", in_an_hour()}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This project's folder could not be found.");
  // Only the reminder for the past moment is stored; the call after the folder was removed added
  // nothing.
  EXPECT_EQ(workflow::read_scheduled_file(system::data_dir()).size(), 1u);
}

TEST_F(ChannelCommands, CreatingAChannelListsItAndKeepsAnExistingOneAsItIs) {
  // The answer is the list of channels after the call, so each check sees both the new channel and
  // its place in the order.
  auto make = [&](std::string_view name) { return call("create_channel", {{"project", key}, {"name", name}}); };
  // A fresh hub: even the default channel has no file yet.
  auto general = make("general");
  ASSERT_TRUE(general) << general.error();
  EXPECT_EQ(*general, Json::parse(R"(["general"])"));
  // Creating general writes its log, so from here on it exists as a file like any other channel.
  EXPECT_TRUE(fs::exists(hub / "channels" / "general.jsonl"));

  auto design = make("#design");
  ASSERT_TRUE(design) << design.error();
  // The leading "#" is dropped from the name, and the file is design.jsonl.
  EXPECT_EQ(*design, Json::parse(R"(["general","design"])"));
  // The new log is an empty file, with no opening message in it.
  EXPECT_EQ(fs::file_size(hub / "channels" / "design.jsonl"), 0u);
  EXPECT_NE(log_text().find("#design made in " + key), std::string::npos);

  // Puts a message into design before it is made again. Had creating opened the log afresh, the
  // message would be lost.
  send("design", "keep me");
  auto again = make("design");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Json::parse(R"(["general","design"])"));
  EXPECT_EQ(lines("design"), 1u);
  // General stays first whenever it was made. The others go by name, so alpha comes before design
  // although design is older.
  EXPECT_EQ(*make("alpha"), Json::parse(R"(["general","alpha","design"])"));

  // "missing" is a marker, not a sentence: for that case the error only has to mention the
  // argument. The other texts are compared in full. A lone "#" counts as no name, since nothing is
  // left once it is dropped.
  struct Case {
    Json args;
    std::string error;
  } refused[] = {
      {{{"project", key}, {"name", "   "}}, "The channel needs a name."},
      {{{"project", key}, {"name", "#"}}, "The channel needs a name."},
      {{{"project", key}}, "missing"},
      {{{"project", "no-such-project"}, {"name", "x"}}, "There is no such project."},
      {{{"project", "../escape"}, {"name", "x"}}, "There is no such project."},
  };
  for (const auto& c : refused) {
    auto answer = call("create_channel", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    if (c.error == "missing") {
      EXPECT_NE(answer.error().find("name"), std::string::npos) << answer.error();
    } else if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // An empty name would have produced this file.
  EXPECT_FALSE(fs::exists(hub / "channels" / ".jsonl"));
  // A call for an unknown project must not create a hub folder for it either.
  EXPECT_FALSE(fs::exists(hub.parent_path() / "no-such-project"));
}

TEST_F(ChannelCommands, RemovingAChannelTakesItsSideFilesAndReadMark) {
  auto remove = [&](std::string_view name) { return call("remove_channel", {{"project", key}, {"name", name}}); };
  send("general", "hello");
  send("design", "a");
  send("@Bolt", "direct");
  // The side files share the channel's name as their stem. Left behind, they would attach
  // themselves to a later channel of the same name.
  write_text(hub / "channels" / "design.work.json", "{}");
  write_text(hub / "channels" / "design.links.json", "{}");
  write_text(hub / "seen.json", R"({"design":3,"general":4})");

  auto left = remove("#design");
  ASSERT_TRUE(left) << left.error();
  // The "#" is optional here as well, and the answer lists what remains.
  EXPECT_EQ(*left, Json::parse(R"(["general","@Bolt"])"));
  for (const char* gone : {"design.jsonl", "design.work.json", "design.links.json"})
    EXPECT_FALSE(fs::exists(hub / "channels" / gone)) << gone;
  // Only design's mark goes. If it stayed, a new channel named design would start out with the old
  // one's read position.
  EXPECT_EQ(Json::parse(read_text(hub / "seen.json")), Json::parse(R"({"general":4})"));
  EXPECT_NE(log_text().find("#design deleted in "), std::string::npos);

  // A direct channel can be deleted in the same way. Its name keeps the "@", and the log writes it
  // without a "#".
  auto direct = remove("@Bolt");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, Json::parse(R"(["general"])"));
  EXPECT_FALSE(fs::exists(hub / "channels" / "@Bolt.jsonl"));
  EXPECT_NE(log_text().find("@Bolt deleted in "), std::string::npos);

  // Never made: nothing to delete, no failure.
  auto never = remove("never-made");
  // Deleting what is not there succeeds and answers the unchanged list, so repeating a delete does
  // no harm.
  ASSERT_TRUE(never) << never.error();
  EXPECT_EQ(*never, Json::parse(R"(["general"])"));

  // The default channel is protected under both spellings, so the "#" has to be dropped before the
  // name is compared.
  for (std::string_view name : {"general", "#general"}) {
    auto refused = remove(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "The default channel cannot be deleted.");
  }
  EXPECT_EQ(lines("general"), 1u);
  // The refused delete is recorded in the log too.
  EXPECT_NE(log_text().find("delete of #general in "), std::string::npos);
  // A blank name is refused and not treated as a channel that was never made, which would have
  // succeeded.
  auto blank = remove(" ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "The channel needs a name.");
}

TEST_F(ChannelCommands, AChannelThatCannotBeMadeAnswersTheFileSystem) {
  // A file where the channels folder should be: neither the folder nor the log can be made.
  fs::remove_all(hub / "channels");
  // With a plain file in the folder's place, creating the folder fails whatever rights the test
  // runs with.
  write_text(hub / "channels", "not a folder");
  auto answer = call("create_channel", {{"project", key}, {"name", "design"}});
  ASSERT_FALSE(answer);
  // The wording comes from the system and differs between platforms, so the test only asks that
  // there is some.
  EXPECT_FALSE(answer.error().empty());
  // The file in the way is left alone; the command does not clear it to make room.
  EXPECT_TRUE(fs::is_regular_file(hub / "channels"));
}

TEST_F(ChannelCommands, RenamingAChannelCarriesItsLogSideFilesAndReadMark) {
  auto rename = [&](std::string_view channel, std::string_view to) {
    return call("rename_channel", {{"project", key}, {"channel", channel}, {"to", to}});
  };
  // General, ops and @Bolt are not renamed. They give the rename other channels to leave alone.
  send("general", "hello");
  send("design", "one");
  send("design", "two");
  send("ops", "kept");
  send("@Bolt", "direct");
  write_text(hub / "channels" / "design.work.json", R"({"w":1})");
  write_text(hub / "channels" / "design.links.json", R"({"l":1})");
  write_text(hub / "seen.json", R"({"design":3,"general":4})");
  // The log is compared as a whole after the rename. Ids mark places in the log, so its content
  // must move over unchanged for read marks and replies to keep pointing at the right messages.
  const std::string log_before = read_text(hub / "channels" / "design.jsonl");

  // Blanks and leading "#" are not part of the name; unread messages stay unread.
  auto renamed = rename("#design", "  ##product  ");
  ASSERT_TRUE(renamed) << renamed.error();
  // Answers the name as it was really used, without blanks and "#", so the caller can switch to it
  // directly.
  EXPECT_EQ(*renamed, "product");
  EXPECT_FALSE(fs::exists(hub / "channels" / "design.jsonl"));
  EXPECT_EQ(read_text(hub / "channels" / "product.jsonl"), log_before);
  EXPECT_EQ(read_text(hub / "channels" / "product.work.json"), R"({"w":1})");
  EXPECT_EQ(read_text(hub / "channels" / "product.links.json"), R"({"l":1})");
  for (const char* gone : {"design.work.json", "design.links.json"})
    EXPECT_FALSE(fs::exists(hub / "channels" / gone)) << gone;
  // The mark keeps its value 3 under the new name, and general's entry is untouched.
  EXPECT_EQ(Json::parse(read_text(hub / "seen.json")), Json::parse(R"({"general":4,"product":3})"));
  EXPECT_NE(log_text().find("#design renamed to #product in "), std::string::npos);

  // A case change lands under the new spelling and leaves no temporary file behind.
  auto cased = rename("product", "Product");
  ASSERT_TRUE(cased) << cased.error();
  EXPECT_EQ(*cased, "Product");
  // The log and its side file both take the new spelling. The check after them needs a file system
  // that tells "Product" from "product".
  EXPECT_TRUE(fs::exists(hub / "channels" / "Product.jsonl"));
  EXPECT_TRUE(fs::exists(hub / "channels" / "Product.work.json"));
  EXPECT_FALSE(fs::exists(hub / "channels" / "product.jsonl"));
  EXPECT_EQ(Json::parse(read_text(hub / "seen.json")), Json::parse(R"({"general":4,"Product":3})"));
  // Looks through the whole folder, because the name of a leftover temporary file is not known
  // beforehand.
  for (const auto& entry : fs::directory_iterator(hub / "channels"))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();

  // The same name again touches nothing.
  const auto stamp = fs::last_write_time(hub / "seen.json");
  // After trimming this is the name the channel already has. The call succeeds, and the unchanged
  // time stamp shows that seen.json was not written again.
  auto same = rename("Product", " Product ");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, "Product");
  EXPECT_EQ(fs::last_write_time(hub / "seen.json"), stamp);
}

TEST_F(ChannelCommands, RenamingRefusesWithOneSentenceAndChangesNothing) {
  // The default channel has no log yet: its name is taken all the same.
  send("design", "a");
  // Two channels whose names differ only in case, which takes a file system that keeps them apart.
  // They serve for the last of the name clashes below.
  send("ops", "b");
  send("Ops", "c");
  send("@Bolt", "direct");
  write_text(hub / "seen.json", R"({"design":3})");
  // The cases cover channels that cannot be renamed at all, names that do not work as a file name
  // or would look like a direct channel, and names already in use. The new name is cleaned before
  // it is compared, so "#ops" clashes with ops and " #general " with general.
  struct Case {
    std::string channel, to, error;
  } cases[] = {
      {"general", "lobby", "This channel cannot be renamed."},
      {"#general", "lobby", "This channel cannot be renamed."},
      {"@Bolt", "bolt", "This channel cannot be renamed."},
      {"design", "   ", "Invalid channel name."},
      {"design", "##", "Invalid channel name."},
      {"design", "@someone", "Invalid channel name."},
      {"design", "a/b", "Invalid channel name."},
      {"design", "a\\b", "Invalid channel name."},
      {"design", "..", "Invalid channel name."},
      {"design", "x..y", "Invalid channel name."},
      {"design", "ops", "A channel with this name already exists."},
      {"design", "#ops", "A channel with this name already exists."},
      {"design", "general", "A channel with this name already exists."},
      {"design", " #general ", "A channel with this name already exists."},
      {"Ops", "general", "A channel with this name already exists."},
      {"Ops", "ops", "A channel with this name already exists."},  // another channel in another case
      {"never-made", "other", "Channel not found."},
      {" ", "other", "The channel needs a name."},
  };
  // Ops is the target of several refused renames, so its full text is kept: an overwrite by
  // another one-line log would not show in the line count.
  const std::string ops_before = read_text(hub / "channels" / "ops.jsonl");
  for (const auto& c : cases) {
    auto refused = call("rename_channel", {{"project", key}, {"channel", c.channel}, {"to", c.to}});
    ASSERT_FALSE(refused) << c.channel << " -> " << c.to;
    EXPECT_EQ(refused.error(), c.error) << c.channel << " -> " << c.to;
  }
  // The default channel had no log before, and neither renaming it nor aiming at its name may
  // create one.
  EXPECT_FALSE(fs::exists(hub / "channels" / "general.jsonl"));
  EXPECT_EQ(lines("design"), 1u);
  EXPECT_EQ(lines("Ops"), 1u);
  EXPECT_EQ(read_text(hub / "channels" / "ops.jsonl"), ops_before);
  EXPECT_TRUE(fs::exists(hub / "channels" / "@Bolt.jsonl"));
  EXPECT_FALSE(fs::exists(hub / "channels" / "other.jsonl"));
  // The read mark still stands under design, so no refused rename moved it ahead of the files.
  EXPECT_EQ(Json::parse(read_text(hub / "seen.json")), Json::parse(R"({"design":3})"));

  // Here only the refusal matters, not its wording.
  auto unknown = call("rename_channel", {{"project", "no-such-project"}, {"channel", "design"}, {"to", "x"}});
  EXPECT_FALSE(unknown);
}

}  // namespace
}  // namespace bm::app::commands
