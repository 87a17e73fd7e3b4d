// The bot tools over a real `brindlemor-zor mcp`: handing a request to a bot, turning a
// bot's watching on and off, and the frame's project and name rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bots/bot_sentences.h"
#include "bots/bot_tools.h"
#include "bots/bot_values.h"
#include "hub/channel_messages.h"
#include "hub/doc_store.h"
#include "hub/mission_save.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub_session.h"
#include "support/app_log.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"
#include "bot/workflow_trigger.h"

#include <optional>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bm::mcp::testing {
namespace {

// Drives the bot tools through a live session and checks the exact answers together with what they
// leave on disk: bots, missions, events, alerts and workflow runs. The session tests put records
// into the hub or the data folder, open the session with own_session and start, send requests with
// call, and read the results back through the stores. Records are also written between calls and
// show up in the next answer, so the tests rely on the tools reading the folders at call time. The
// tests at the end need no session and call the sentence, value and session helpers directly.
class BotTools : public HubSession {
 protected:
  bot::BotsLocation bots() const { return bot::hub_bots_location(hub); }
  // Goes through write_bot, unlike shared_bot and bot_file, which write the JSON themselves. A
  // failed ASSERT here returns from this helper only; the calling test goes on with the failure
  // recorded.
  void make_bot(std::string name) {
    auto made = bot::write_bot(bots(), name, "Looks after the release", "claude", false);
    ASSERT_TRUE(made) << made.error();
  }
  // A bot of the shared folder, open to the given hub keys (every project when none).
  void shared_bot(std::string name, std::optional<std::vector<std::string>> projects) {
    Json record = {{"name", name}, {"role", "Shared helper"}, {"engine", "claude"}, {"created", 1.0}};
    if (projects) record["projects"] = *projects;
    write_file(system::data_dir() / "bots" / (name + ".json"), record.dump());
  }
  // Keeps the order in which the server lists its tools, so a comparison with the result checks
  // the order as well as the names.
  std::vector<std::string> listed_bot_tools() {
    Json tools = request({{"jsonrpc", "2.0"}, {"id", ++next_id}, {"method", "tools/list"}})["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& t : tools)
      if (t["name"].get<std::string>().starts_with("bot_")) names.push_back(t["name"]);
    return names;
  }
};

// A bot file of the given folder, with the keys a test needs besides the four required.
void bot_file(const fs::path& folder, const std::string& name, Json extra) {
  // The extra keys are laid over the four required ones, so a test can also replace one of them,
  // as the scout record does with its role.
  Json record = {{"name", name}, {"role", "Helps"}, {"engine", "claude"}, {"created", 1.0}};
  for (auto& [key, value] : extra.items()) record[key] = value;
  write_file(folder / (name + ".json"), record.dump());
}

TEST_F(BotTools, TheListNamesEachCallableBotWithItsScopeWatchMissionsAndRoleAfterTeammatesBots) {
  own_session();
  start();
  EXPECT_EQ(call("bot_list"), ok("No bots yet. Make one with bot_create."));

  // Scout lies in a.json and Ana in b.json, so the expected order comes from the file names and
  // not from the bots' names. The ended bot, the dot file, the .txt file and the record without a
  // name must not appear.
  const fs::path teammates = system::data_dir() / "teammate-bots";
  write_file(teammates / "b.json", R"({"name":"Ana","owner":"kim"})");
  write_file(teammates / "a.json", R"({"name":"Scout","owner":"lee"})");
  write_file(teammates / "c.json", R"({"name":"Gone","owner":"kim","ended":true})");
  write_file(teammates / ".d.json", R"({"name":"Hidden"})");
  write_file(teammates / "e.txt", R"({"name":"Text"})");
  write_file(teammates / "f.json", R"({"owner":"kim"})");
  const std::string ana =
      "@Ana (shared by kim, works on their Mac): name it with @Ana in message_post; its answer comes to the same channel";
  EXPECT_EQ(call("bot_list"),
            ok("@Scout (shared by lee, works on their Mac): name it with @Scout in message_post; its answer comes to "
               "the same channel\n" +
               ana))
      << "teammates' bots alone, in file order";

  const std::string key = hub.filename().string();
  // These records cover the parts of a list line: scout has links and a positive idle time, quiet
  // has a watch that autonomous false overrules, paused has a negative idle time, and the two
  // shared bots are limited by projects and by except.
  bot_file(hub / "bots", "scout", {{"role", "Reads [[Release plan]] and [[Missing]]"}, {"idle", 20}});
  bot_file(hub / "bots", "quiet", {{"autonomous", false}, {"watch", {{"sources", {"issues"}}}}});
  bot_file(hub / "bots", "paused", {{"idle", -5}});
  bot_file(system::data_dir() / "bots", "helper", {{"projects", {key, "blog-1a2b3c4d"}}});
  bot_file(system::data_dir() / "bots", "everyone", {{"except", {"blog-1a2b3c4d"}}, {"watch", {{"sources", {"docs"}}}}});
  // Only this document exists, so [[Missing]] stays in the role text but is left out of the linked
  // documents.
  ASSERT_TRUE(hub::write_doc(hub, "Release plan", "ship it", ""));
  // The bot is matched without regard to case, so Scout, scout and SCOUT are one bot. Mission 2 is
  // merged and no longer open, which leaves 3 and 1 for scout, listed with the higher id first.
  for (auto [id, bot, status] : {std::tuple{1, "Scout", "running"}, {2, "scout", "merged"}, {3, "SCOUT", "waiting"},
                                 {4, "helper", "planning"}}) {
    hub::Mission mission;
    mission.id = id;
    mission.title = "work";
    mission.status = status;
    mission.extra.set("bot", Json(bot));
    auto saved = hub::save_mission(hub, mission);
    ASSERT_TRUE(saved) << saved.error();
  }
  Answer listed = call("bot_list");
  // What a bot without a watch of its own is shown to watch, as with helper and scout below.
  const std::string all_sources = "channels, issues, merges, docs, workflows";
  EXPECT_EQ(listed,
            ok(ana + "\n" +
               fmt::format("@everyone (claude, all projects but blog) [watches: docs]: Helps\n"
                           "@helper (claude, projects demo, blog) [watches: {0}] [open missions: 4]: Helps\n"
                           "@paused (claude) [It would take on work to do after 5 quiet minutes, but is paused] "
                           "[named only]: Helps\n"
                           "@quiet (claude) [named only]: Helps\n"
                           "@scout (claude) [It takes on the issue in to do most needed now after 20 quiet minutes] "
                           "[watches: {0}] [open missions: 3, 1]: Reads [[Release plan]] and [[Missing]] [linked "
                           "documents: Release plan]",
                           all_sources)))
      << listed.text;
}

TEST_F(BotTools, AnEventIsPublishedUnderTheCallersNameAndNamesTheBotsItWakes) {
  own_session();
  start();
  EXPECT_EQ(call("bot_events"), ok("No events."));
  EXPECT_EQ(call("bot_emit", {{"message", "x"}}), err("Missing argument \"topic\"."));
  EXPECT_EQ(call("bot_emit", {{"topic", "deploy.failed"}}), err("Missing argument \"message\"."));
  bm::testing::LogSince log;
  // The source is trimmed and lowercased before it is compared with the reserved names: "  Webhook
  // " is refused as "webhook".
  EXPECT_EQ(call("bot_emit", {{"topic", "deploy.failed"}, {"message", "x"}, {"source", "  Webhook "}}),
            err("Source \"webhook\" is reserved and cannot be spoofed by an agent."));
  EXPECT_TRUE(log.has("bot: mcp: bot_emit refused reserved source \"webhook\" in " + hub.filename().string()))
      << log.text();
  EXPECT_EQ(call("bot_events"), ok("No events.")) << "nothing was published";

  // This event gets number 1, so the refused calls above used up no number.
  EXPECT_EQ(call("bot_emit", {{"topic", "deploy.failed"}, {"message", "build 12 broke"}, {"source", "ci"}}),
            ok("Published event 1 (deploy.failed). No bot watches events yet: add events to a bot's sources."));
  // Only events in a bot's sources make it a candidate, and its topics then narrow that down; no
  // topics means no narrowing. The bot called named is left out because autonomous is false, and
  // the one called issues because it watches another source.
  bot_file(hub / "bots", "ops", {{"watch", {{"sources", {"events"}}, {"topics", {"deploy.*"}}}}});
  bot_file(hub / "bots", "docs", {{"watch", {{"sources", {"events"}}, {"topics", {"docs.*"}}}}});
  bot_file(hub / "bots", "any", {{"watch", {{"sources", {"events"}}}}});
  bot_file(hub / "bots", "named", {{"autonomous", false}, {"watch", {{"sources", {"events"}}}}});
  bot_file(hub / "bots", "issues", {{"watch", {{"sources", {"issues"}}}}});
  // Topic patterns ignore case: Deploy.Done matches deploy.* and wakes ops, while docs.* does not
  // match.
  EXPECT_EQ(call("bot_emit", {{"topic", "Deploy.Done"}, {"message", "v2 is out"}, {"ref", "DEM-3"}}),
            ok("Published event 2 (Deploy.Done). It wakes @any, @ops."));
  EXPECT_EQ(call("bot_emit", {{"topic", "docs.changed"}, {"message", "guide"}}),
            ok("Published event 3 (docs.changed). It wakes @any, @docs."));

  // The caller's name is read back from the first stored event, and the expected lines are then
  // built from it. They therefore also prove that the later events carry the same name.
  const std::string caller = bot::read_event_lines(hub).front().source;
  EXPECT_NE(caller, "ci") << "the given source is not stored";
  const std::string first = fmt::format("[event:1] deploy.failed ({}): build 12 broke", caller);
  const std::string second = fmt::format("[event:2] Deploy.Done ({}): v2 is out [DEM-3]", caller);
  const std::string third = fmt::format("[event:3] docs.changed ({}): guide", caller);
  // A limit keeps the newest events but prints them oldest first: 2 of the 3 gives events 2 and 3.
  // A whole number written as text, such as " +1 ", is accepted, 0 gives nothing, and a blank
  // topic filters nothing. Negative numbers, fractions, words and booleans are refused.
  const std::vector<std::pair<Json, Answer>> reads = {
      {Json::object(), ok(first + "\n" + second + "\n" + third)},
      {{{"topic", "DEPLOY.*"}}, ok(first + "\n" + second)},
      {{{"topic", "   "}}, ok(first + "\n" + second + "\n" + third)},
      {{{"limit", 2}}, ok(second + "\n" + third)},
      {{{"limit", " +1 "}}, ok(third)},
      {{{"limit", 0}}, ok("No events.")},
      {{{"limit", 9}, {"topic", "docs.changed"}}, ok(third)},
      {{{"limit", -1}}, err("limit must be a non-negative integer.")},
      {{{"limit", 2.5}}, err("limit must be a non-negative integer.")},
      {{{"limit", "two"}}, err("limit must be a non-negative integer.")},
      {{{"limit", true}}, err("limit must be a non-negative integer.")},
  };
  for (const auto& [args, answer] : reads) EXPECT_EQ(call("bot_events", args), answer) << args.dump();
}

// A bot's mission leaves the user a card; nobody else may.
TEST_F(BotTools, OnlyTheAgentOfAnOpenBotMissionRaisesAnAlertAndTheFolderKeepsTheNewest) {
  // Saves a mission handed to a bot and worked on by the given agent. Without a channel the key is
  // left out of the record, which the muted alert at the end of this test depends on.
  auto mission = [&](std::int64_t id, std::string bot, std::string agent, std::string status,
                     std::optional<std::string> channel) {
    hub::Mission m;
    m.id = id;
    m.title = "work";
    m.status = std::move(status);
    m.agent = std::move(agent);
    m.extra.set("bot", Json(std::move(bot)));
    if (channel) m.extra.set("channel", Json(*channel));
    auto saved = hub::save_mission(hub, m);
    ASSERT_TRUE(saved) << saved.error();
  };
  // Neither mission entitles the caller, ada: the first is hers but merged, the second is open but
  // belongs to bob.
  mission(1, "scout", "ada", "merged", "release");
  mission(2, "scout", "bob", "running", "release");
  own_session();
  start();
  const Answer refusal = err(
      "Only a bot raises alerts, from a mission it was handed with @name. Tell the user in a channel with message_post "
      "instead.");
  // Title and level are both wrong here, yet the answer is the refusal: the right to raise an
  // alert is checked before the arguments.
  EXPECT_EQ(call("bot_alert", {{"title", "  "}, {"level", "nope"}}), refusal) << "merged or someone else's mission";

  // Now ada has two open missions. Number 3 is saved after number 5, so when ops signs below, it
  // is the lower id that decides and not the order of saving.
  mission(5, "scout", "ada", "running", std::nullopt);
  mission(3, "ops", "ada", "waiting", "release");
  bot_file(hub / "bots", "ops", Json::object());
  bot_file(hub / "bots", "scout", {{"muted", true}});
  // The missing title is reported although the level is wrong too, so the title is checked first.
  EXPECT_EQ(call("bot_alert", {{"level", "nope"}}),
            err("An alert needs a title: what the user should know, in one line."));
  // A level given as text must match exactly, without trimming. The number 5 in the next call is
  // not text and falls back to info.
  EXPECT_EQ(call("bot_alert", {{"title", "Deploy"}, {"level", " info"}}), err("level is one of: info, done, problem."));

  bm::testing::LogSince log;
  Answer raised = call("bot_alert", {{"title", "Deploy\nfailed on staging"}, {"level", 5}});
  ASSERT_FALSE(raised.error) << raised.text;
  // The answer starts with "alert ", which is six characters, and the id runs from there to the
  // next space. For "alert ab12 is", the space is found at 10, and 10 - 6 gives the four
  // characters of ab12.
  const std::string id = raised.text.substr(6, raised.text.find(' ', 6) - 6);
  EXPECT_EQ(raised, ok(fmt::format("alert {} is on the user's screen at the bottom right, signed @ops. It stays until "
                                   "they open or close it.",
                                   id)))
      << "the lower open mission signs";
  Json record = Json::parse(read_file_text(hub / "alerts" / (id + ".json")));
  // Collected in file order and compared as a list, so the order in which the fields are written
  // counts, not just their presence.
  std::vector<std::string> keys;
  for (auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "bot", "title", "text", "channel", "mission", "level", "created"}));
  // The line break in the given title has become a space, which keeps the title on one line.
  EXPECT_EQ(record["title"], "Deploy failed on staging");
  EXPECT_EQ(record["text"], "");
  EXPECT_EQ(record["channel"], "release");
  EXPECT_EQ(record["mission"], 3);
  EXPECT_EQ(record["level"], "info");
  // The log carries lengths and not the words themselves: "Deploy failed on staging" is 24
  // characters.
  EXPECT_TRUE(log.has(fmt::format("bot-alert: {} raised by ops in {} (info, title 24 chars, text 0 chars, channel "
                                  "release, mission 3)",
                                  id, hub.filename().string())))
      << log.text();
  auto events = bot::read_event_lines(hub);
  ASSERT_FALSE(events.empty());
  // A shown alert is also published as an event, so bots that watch events can react to it.
  EXPECT_EQ(events.back().topic, "alert.raised");

  // The folder keeps its twenty newest; a file that is no alert is left alone.
  for (int i = 0; i < 20; ++i)
    write_file(hub / "alerts" / fmt::format("old-{:02}.json", i), Json({{"id", i}, {"created", 10.0 + i}}).dump());
  // This is not valid JSON, so it cannot be read as an alert. It must neither count towards the
  // twenty nor be deleted.
  write_file(hub / "alerts" / "broken.json", "{");
  // The twenty old records and the first alert make 21, and this one makes 22, so two have to go.
  // Those are old-00 and old-01, with created times 10 and 11; the real alerts carry far later
  // times.
  ASSERT_FALSE(call("bot_alert", {{"title", "Again"}, {"level", "problem"}}).error);
  EXPECT_FALSE(fs::exists(hub / "alerts" / "old-00.json"));
  EXPECT_FALSE(fs::exists(hub / "alerts" / "old-01.json"));
  EXPECT_TRUE(fs::exists(hub / "alerts" / "old-02.json"));
  EXPECT_TRUE(fs::exists(hub / "alerts" / "broken.json"));
  EXPECT_TRUE(fs::exists(hub / "alerts" / (id + ".json")));
  // The dropped alert is named after its file: the record's own id is the plain number 0.
  EXPECT_TRUE(log.has("old-00 from ops dropped in " + hub.filename().string() + ": more than 20 waiting"));

  // A muted bot's news is kept without a card once its mission is the caller's.
  hub::Mission closing = *hub::read_mission_file(hub, 3);
  // With mission 3 closed, mission 5 is the only open one left to ada, so the muted bot scout
  // signs the next alert.
  closing.status = "merged";
  ASSERT_TRUE(hub::save_mission(hub, closing));
  // Counted after the earlier alerts have published theirs, so an equal count later means that the
  // muted alert added no event.
  const std::size_t before = bot::read_event_lines(hub).size();
  Answer quiet = call("bot_alert", {{"title", "Done"}, {"text", "All green."}, {"level", "done"}});
  ASSERT_FALSE(quiet.error) << quiet.text;
  EXPECT_NE(quiet.text.find("signed @scout"), std::string::npos) << quiet.text;
  const std::string quiet_id = quiet.text.substr(6, quiet.text.find(' ', 6) - 6);
  Json kept = Json::parse(read_file_text(hub / "alerts-muted" / (quiet_id + ".json")));
  // Mission 5 has no channel, and the key is left out altogether. An empty text, by contrast, was
  // stored as "" in the first alert.
  EXPECT_FALSE(kept.contains("channel"));
  EXPECT_EQ(kept["text"], "All green.");
  EXPECT_EQ(bot::read_event_lines(hub).size(), before) << "no card, no alert.raised event";
  EXPECT_TRUE(log.has("(done, kept in its record without the card, title 4 chars, text 10 chars, mission 5)"))
      << log.text();
}

// A polling workflow made to watch: its own trigger, or a bot for its one checked step;
// a check that would run by itself needs the user's highest approval.
TEST_F(BotTools, AWorkflowBecomesItsOwnTriggerOrABotAndANewProbeNeedsApproval) {
  const fs::path flows = system::data_dir() / "workflows" / hub.filename();
  // Both workflows start out polling every ten minutes, so that the conversion has a routine to
  // switch off.
  workflow::Routine every;
  every.kind = "every";
  every.minutes = 10;
  workflow::Step checked;
  checked.kind = "agent";
  checked.engine = "claude";
  checked.prompt = "Fix the build";
  // The check that decides whether the agent step is skipped. It is what the conversion turns into
  // the bot's probe, so it counts as a shell command that would run unasked.
  checked.unless = "  make -q  ";
  workflow::Step shell;
  shell.kind = "shell";
  shell.command = "make deploy";
  // This workflow has one agent step with a check and can become a bot. The other has only shell
  // steps and no check, so it can only trigger itself.
  auto fix = workflow::write_new_workflow(flows, "Fix build", {checked}, every, std::nullopt);
  ASSERT_TRUE(fix) << fix.error();
  auto deploy = workflow::write_new_workflow(flows, "Deploy", {shell, shell}, every, std::nullopt);
  ASSERT_TRUE(deploy) << deploy.error();
  own_session();
  start();

  // A null id stands for a call without the argument. Fractions, words and booleans are refused
  // with the same sentence as a missing id.
  for (Json id : {Json(), Json(7.5), Json("seven"), Json(true)})
    EXPECT_EQ(call("bot_from_workflow", id.is_null() ? Json::object() : Json{{"id", id}}),
              err("id is the number of a saved workflow."))
        << id.dump();
  // This workflow's check would also need approval, but the address is what gets refused, so the
  // watch values are checked before the approval level.
  EXPECT_EQ(call("bot_from_workflow", {{"id", fix->id}, {"watch", {{"urls", {"http://127.0.0.1:8080/"}}}}}),
            err("watch.urls cannot point to private or non-HTTP address \"http://127.0.0.1:8080/\"."));
  // No approval file has been written yet, so this is the answer at the default level.
  const Answer refused = err(
      "Not saved: at the user's approval level (Ask every time) shell commands are asked about, and a bot's "
      "watch.probe would run every few minutes without asking. Save the bot without a probe, ask the user to type the "
      "check command on the bot's page themselves, or to choose \"Allow everything\" in Permissions (Ctrl+,).");
  EXPECT_EQ(call("bot_from_workflow", {{"id", fix->id}}), refused) << "the step's check would become a probe";
  // A probe given in the call is held to the same rule as one taken over from the step.
  EXPECT_EQ(call("bot_from_workflow", {{"id", fix->id}, {"watch", {{"probe", "curl -f http://x"}}}}), refused);
  EXPECT_FALSE(fs::exists(hub / "bots")) << "nothing was made";

  // Sources and no probe of its own: no approval is asked; the watch runs the workflow.
  Answer trigger = call("bot_from_workflow", {{"id", fmt::format(" #{} ", deploy->id)},
                                              {"watch", {{"action", " WORKFLOW "}, {"sources", {"files"}}}}});
  // The id was sent as text with spaces and a hash, and the action in capitals with spaces around
  // it; both are accepted. The watcher name deploy comes from the workflow's name.
  EXPECT_EQ(trigger, ok(fmt::format("Workflow {0} now watches files on its own as @deploy and runs itself with no "
                                    "model when something changes; no bot was made (bot_from_workflow sets the "
                                    "workflow's trigger, as workflow_put with trigger does). Its routine is off; the "
                                    "workflow and its runs are kept.",
                                    deploy->id)));
  // Read back from disk, to show that the trigger was saved with the workflow and not merely
  // announced in the answer.
  auto stored = workflow::read_workflow_file(flows, deploy->id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(bot::workflow_trigger(*stored));

  // Written while the session is running: the level is read when a tool is called, so the call
  // refused above now goes through without a restart.
  write_file(system::data_dir() / "approval", "all");
  Answer made = call("bot_from_workflow", {{"id", fix->id}});
  ASSERT_FALSE(made.error) << made.text;
  // "Fix build" becomes the bot name fix-build. The start and the end of the answer are compared
  // separately, which leaves the number of seconds between them open.
  EXPECT_TRUE(made.text.starts_with(fmt::format("@fix-build (claude) now watches the check of workflow {} every ",
                                                fix->id)))
      << made.text;
  EXPECT_TRUE(made.text.ends_with("s and takes it on as a mission when it fails. The workflow's routine is off; the "
                                  "workflow and its runs are kept."))
      << made.text;
}

TEST_F(BotTools, ARequestBecomesTheBotsMissionAndTheBotSaysSoInTheChannel) {
  make_bot("Scout");
  own_session();
  start();
  EXPECT_EQ(listed_bot_tools(),
            (std::vector<std::string>{"bot_ask", "bot_list", "bot_emit", "bot_alert", "bot_watch", "bot_events",
                                      "bot_from_workflow"}));

  // Repeated @ and # signs are stripped, the request is trimmed, and a blank ref counts as none.
  // The bot is found as scout but answers under its stored name, Scout.
  Answer answer = call("bot_ask", {{"bot", "@@scout"}, {"request", "  Check the release notes  "}, {"channel", "##release"},
                                   {"ref", "   "}});
  ASSERT_FALSE(answer.error) << answer.text;
  EXPECT_EQ(answer, ok("@Scout took this on as DEM-1 (mission 1) and answers in #release; it posts the outcome "
                       "there when the mission ends."));
  auto mission = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(mission.has_value());
  EXPECT_EQ(mission->title, "Check the release notes");
  // The ask only queues the mission; its record exists as soon as the call returns.
  EXPECT_EQ(mission->queued, true);
  EXPECT_EQ(mission->extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(mission->extra.find("asker")->get<std::string>(), "ada");
  // The goal tells the agent who asked, in which channel, and which bot it is to be, with the
  // bot's role taken from its record.
  EXPECT_NE(mission->goal.find("(ada asked @Scout in the channel release. You are @Scout: Looks after the release"),
            std::string::npos)
      << mission->goal;
  // Reads up to ten messages after id 0, so it would show extra ones too. The single message comes
  // from the bot and not from ada, who asked.
  auto said = hub::load_channel_messages(hub, "release", hub::ChannelRead::after, 0, 10);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].author, "Scout");
  EXPECT_EQ(said[0].text, "Taking this on as mission 1. I will post the result here when it ends.");
}

// A request to the watcher name of a workflow's trigger runs the workflow through a
// detached run child of this companion, with the request recorded as the run's news.
TEST_F(BotTools, ARequestToAWorkflowTriggerRunsTheWorkflowThroughTheCompanion) {
  const fs::path workflows = system::data_dir() / "workflows" / hub.filename();
  // Requests use the watcher name deployer, which differs from the workflow's own name. With no
  // routine set, no schedule can take run 1 before the request does.
  write_file(workflows / "3.json",
             Json({{"id", 3}, {"name", "Deploy"}, {"routine", {{"kind", "none"}}}, {"created", 1.0},
                   {"steps", Json::array({{{"kind", "shell"}, {"command", "touch deployed-by-trigger"}}})},
                   {"watcher", "deployer"}, {"trigger", {{"sources", Json::array({"events"})}}}})
                 .dump());
  own_session();
  start();
  Answer answer = call("bot_ask", {{"bot", "@Deployer"}, {"request", " ship it "}});
  // The answer already names the run, while the run itself may still be going on in its own
  // process.
  EXPECT_EQ(answer.text, "@Deployer is workflow #3's trigger: it ran as run 1, no mission.");

  // Reads the record from disk again at each call, because another process writes it. A missing
  // record counts as not ended yet.
  auto ended = [&] {
    auto run = workflow::read_workflow_run(workflows, 3, 1);
    return run && run->ended.has_value();
  };
  // A steady clock keeps the limit right when the system time is changed. If the 90 seconds pass,
  // the loop simply stops and the assertion below reports the timeout.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto run = workflow::read_workflow_run(workflows, 3, 1);
  ASSERT_TRUE(run && run->ended) << "the run never ended";
  EXPECT_TRUE(workflow::run_succeeded(*run)) << workflow::run_status_word(*run);
  EXPECT_FALSE(run->stopped);
  EXPECT_EQ(run->source, "trigger");
  // The news joins the bot name as the caller wrote it, with its capital D, and the trimmed
  // request.
  EXPECT_EQ(run->extra.find("news")->get<std::string>(), "@Deployer ship it");
  EXPECT_EQ(run->extra.find("asker")->get<std::string>(), "ada");
  // The command creates the file by a relative path, so finding it here shows that the step ran in
  // the project folder.
  EXPECT_TRUE(fs::exists(project / "deployed-by-trigger"));

  // While a run holds the workflow, a second request is refused and records nothing.
  write_file(workflow::run_lock_path(workflows, 3), std::to_string(::getpid()));
  EXPECT_EQ(call("bot_ask", {{"bot", "deployer"}, {"request", "again"}}), err("Workflow #3 (@deployer) did not start."));
  EXPECT_FALSE(workflow::read_workflow_run(workflows, 3, 2).has_value());
}

TEST_F(BotTools, RefusalsOfTheAskArmAndOfTheServiceComeBackUnchanged) {
  make_bot("Scout");
  // The file really exists, so the refusal below is about secrets and not about a missing file.
  write_file(project / ".env", "API_KEY=hunter2\n");
  own_session();
  start();
  struct Case {
    Json arguments;
    Answer answer;
  };
  // The refusals range from a missing or mistyped argument through an unknown bot and a blank
  // request to a ref that must not be handed on. The unknown name is answered with the bots that
  // do exist.
  const Case cases[] = {
      {{{"request", "x"}}, err("Missing argument \"bot\".")},
      {{{"bot", "scout"}, {"request", 7}}, err("Argument \"request\" must be text, not a number.")},
      {{{"bot", "nobody"}, {"request", "x"}}, err("There is no bot nobody. Bots: @Scout.")},
      {{{"bot", "scout"}, {"request", "   "}}, err("request is empty: say what the bot should do.")},
      {{{"bot", "scout"}, {"request", "x"}, {"ref", "file:.env"}},
       err("file:.env may hold secrets, so it is not handed to a bot.")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("bot_ask", c.arguments), c.answer) << c.arguments.dump();
  // None of the refused requests left a mission behind, which is why the accepted ones that follow
  // are numbered 1, 2 and 3.
  EXPECT_FALSE(hub::read_mission_file(hub, 1).has_value());

  // The busy bot answers in the channel and takes nothing more.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(call("bot_ask", {{"bot", "scout"}, {"request", "job"}}).error);
  // Three open missions are the most this bot takes on: the three requests above succeed and the
  // fourth is turned down.
  Answer busy = call("bot_ask", {{"bot", "scout"}, {"request", "one more"}});
  EXPECT_EQ(busy, err("@Scout: I am busy with missions 1, 2, 3, so I did not take this one. Ask again when one has "
                      "ended."));
  EXPECT_FALSE(hub::read_mission_file(hub, 4).has_value());
}

TEST_F(BotTools, WatchingIsSwitchedAndSharedBotsOfOtherProjectsAreLeftAlone) {
  make_bot("Scout");
  // One shared bot is open to every project, the other only to this hub. That difference alone
  // decides below which of them may be switched.
  shared_bot("Everyone", std::nullopt);
  shared_bot("Mine", std::vector<std::string>{hub.filename().string()});
  own_session();
  start();
  bm::testing::LogSince log;
  EXPECT_EQ(call("bot_watch", {{"name", "scout"}, {"on", false}}),
            ok("@Scout autonomous watching is off; it acts only when named."));
  // Off is stored as false, but on removes the value again, as the check after the next call
  // shows. Code that reads the field must treat an absent value as watching.
  EXPECT_EQ(bot::find_bot(bots(), "scout")->autonomous, false);
  EXPECT_EQ(call("bot_watch", {{"name", "scout"}, {"on", true}}),
            ok("@Scout now watches channels, issues, merges, docs, workflows."));
  EXPECT_FALSE(bot::find_bot(bots(), "scout")->autonomous.has_value());
  EXPECT_TRUE(log.has(fmt::format("mcp: bot watch Scout on in {}", hub.filename().string())));

  EXPECT_EQ(call("bot_watch", {{"name", "Everyone"}, {"on", false}}),
            err("Not allowed: @Everyone is a shared bot that includes other projects and cannot be toggled by an agent "
                "in this project."));
  // This bot is shared as well, but its list names only this hub, so switching it affects no other
  // project. The name is found without regard to case.
  EXPECT_EQ(call("bot_watch", {{"name", "mine"}, {"on", false}}),
            ok("@Mine autonomous watching is off; it acts only when named."));
  EXPECT_EQ(call("bot_watch", {{"name", "scout"}}), err("Missing argument \"on\"."));
  // The text "false" is not taken as a boolean, so a mistyped value cannot switch a bot by
  // accident.
  EXPECT_EQ(call("bot_watch", {{"name", "scout"}, {"on", "false"}}), err("on is true or false."));
  // The leading space keeps the @ from being stripped, and the name comes back as it was sent,
  // hence the two spaces in the sentence.
  EXPECT_EQ(call("bot_watch", {{"name", " @x"}, {"on", true}}), err("There is no bot  @x."));
  EXPECT_EQ(call("bot_watch", {{"name", "scout"}, {"on", true}, {"project", "elsewhere"}}).error, true);
  EXPECT_EQ(call("bot_remove"), err("Unknown tool \"bot_remove\"."));
}

TEST(BotSentences, WatchSentencesAndProjectNames) {
  bot::BotWatch watch;
  // An unknown source is passed over in the sentence, and the action is recognised whatever its
  // case.
  watch.sources = {"issues", "nonsense"};
  watch.action = "Mission";
  EXPECT_EQ(watch_sentence("scout", watch), " It watches issues and takes what it sees on as a mission at once.");
  watch.action = "say";
  watch.target_channel = " ##team ";
  EXPECT_EQ(watch_sentence("scout", watch), " It watches issues and posts a summary to #team.");
  // A target starting with @ is no channel name, so the sentence falls back to "the channel"
  // instead of quoting it.
  watch.target_channel = "@ana";
  EXPECT_EQ(watch_sentence("scout", watch), " It watches issues and posts a summary to the channel.");
  watch.action = "emit";
  EXPECT_EQ(watch_sentence("scout", watch), " It watches issues and emits event 'bot.scout'.");
  // Without a workflow number there is nothing to run, so the sentence ends after the sources.
  // Setting the number below brings the second half back.
  watch.action = "workflow";
  EXPECT_EQ(watch_sentence("scout", watch), " It watches issues.");
  watch.workflow = 4;
  // An empty source list stands for the five standard sources, and watched addresses add web to
  // them.
  watch.sources = {};
  watch.urls = std::vector<std::string>{"https://example.com"};
  EXPECT_EQ(watch_sentence("scout", watch),
            " It watches channels, issues, merges, docs, workflows, web and runs workflow #4.");
  // The sign only marks the pause, and the size is still the number of minutes: -15 reads as 15
  // quiet minutes.
  EXPECT_EQ(idle_sentence(-15), " It would take on work to do after 15 quiet minutes, but is paused.");

  // A dash followed by exactly eight characters is cut off the end, so a-1234567 with seven stays
  // whole. The eight need not be hexadecimal, and they are counted as characters, not bytes: the
  // Korean ending is eight characters but 24 bytes in UTF-8.
  for (auto [key, name] : {std::pair{"my-shop-1a2b3c4d", "my-shop"}, {"plain", "plain"}, {"a-1234567", "a-1234567"},
                           {"-abcdefgh", ""}, {"x-가나다라마바사아", "x"}})
    EXPECT_EQ(project_name_of_hub_key(key), name) << key;
  bot::Bot shared;
  shared.everywhere = true;
  shared.projects = std::vector<std::string>{"shop-1a2b3c4d"};
  // A shared bot spans other projects only when its list names a hub besides the given one, so
  // adding the blog key turns the answer round.
  EXPECT_FALSE(bot_spans_other_projects(shared, "shop-1a2b3c4d"));
  shared.projects->push_back("blog-00000000");
  EXPECT_TRUE(bot_spans_other_projects(shared, "shop-1a2b3c4d"));
  EXPECT_EQ(bot_projects_text(shared), "projects shop, blog");
}

TEST(BotValues, ChecksChannelsAndWords) {
  auto step = [](std::string kind, std::optional<std::string> unless) {
    workflow::Step s;
    s.kind = std::move(kind);
    s.unless = std::move(unless);
    return s;
  };
  workflow::Workflow definition;
  // The shell step's check does not count, the blank one is passed over, and "Agent" with a
  // capital is not the agent kind. That leaves the fourth step, whose check is returned trimmed.
  definition.steps = {step("shell", "test -f done"), step("agent", "   "), step("Agent", "x"),
                      step("agent", "  git diff --quiet  ")};
  EXPECT_EQ(first_agent_step_check(definition), "git diff --quiet");
  definition.steps = {step("shell", "test -f done"), step("agent", std::nullopt)};
  EXPECT_EQ(first_agent_step_check(definition), std::nullopt);

  // The text comes back untrimmed. A value that is not text, or JSON that is not an object, gives
  // nothing instead of an error.
  EXPECT_EQ(json_text_field(Json{{"channel", " team "}}), " team ");
  EXPECT_EQ(json_text_field(Json{{"channel", 4}}), std::nullopt);
  EXPECT_EQ(json_text_field(Json::array()), std::nullopt);
  // Only ASCII letters are lowered: the L and E change, while the accented capital stays.
  EXPECT_EQ(trimmed_lower_ascii("  ÉcoLE  "), "École");
  EXPECT_TRUE(is_workflow_word(" Workflow "));
  EXPECT_FALSE(is_workflow_word("workflows"));
}

TEST(BotToolSession, AHeadquartersSessionIsOneUnderAFolderNamedHqs) {
  // A path segment must be exactly hqs, in lower case: a longer name that starts with it does not
  // count.
  for (auto [dir, hq] : {std::pair{"/data/hqs/7/ipc", true}, {"/data/hqsx/7", false}, {"/data/HQS/7", false}}) {
    // Set inside the loop, so the variable is restored after each case, and is_hq_session has to
    // read it anew on every call.
    bm::testing::ScopedEnv env("ZOR_IPC_DIR", dir);
    EXPECT_EQ(is_hq_session(), hq) << dir;
  }
}

}  // namespace
}  // namespace bm::mcp::testing
