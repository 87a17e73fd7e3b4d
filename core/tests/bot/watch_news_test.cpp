// The hub sources' news in one look: documents, alerts and events read from real hub
// files by the scan, then told apart from what the bot's mind already saw.
#include "bot/watch_news.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>

#include <fmt/format.h>

#include "bot/bot_events.h"
#include "bot/watch_scan.h"
#include "support/files.h"
#include "system/sqlite.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;
using Lines = std::vector<std::string>;

// Runs the real scan over files in a temporary data folder. The project state lives as long as the
// test, so what a scan keeps there is still present at the next look.
class HubNews : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-news"};
  ProjectWatchState state;
  void SetUp() override {
    state.data_dir = root / "data";
    state.hub_dir = root / "data" / "hub" / "shop-1a2b3c4d";
    fs::create_directories(state.hub_dir / "docs");
  }
  Bot bot(const std::string& name, const Json& watch) const {
    Bot b;
    b.name = name;
    b.watch = watch;
    return b;
  }
  // One scan of the hub and one look of the bot; the mind carries over to the next look.
  WatchFindings look(const Bot& b, std::optional<BotMind>& mind, double now) {
    // A new cache makes each look a pass of its own, so files written between two looks are read.
    WatchPassCache cache;
    // All hub sources are scanned whatever the bot watches, which lets its marks move for sources
    // it does not follow.
    SourceSnapshot snapshot = scan_project_sources(
        state, {"docs", "workflows", "runs", "mail", "crm", "calendar", "alerts", "events"}, cache, now);
    WatchFindings found = bot_watch_tick(b, mind, snapshot, std::nullopt, now, "ask", true);
    // Handing the mind back is what makes the next call a later look. Left as nullopt, each call
    // would be a first look and report nothing.
    mind = found.mind;
    return found;
  }
  // Sets the file's times by hand, so a test can place two writes 100 seconds apart without
  // waiting. The fraction of a second goes into the nanosecond field.
  void set_doc_time(const std::string& name, double unix_seconds) {
    fs::path file = state.hub_dir / "docs" / name;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((unix_seconds - std::floor(unix_seconds)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  // One file for each alert, named after its id. "by" is the bot that raised it, which decides
  // whether a bot sees it as news.
  void alert(const std::string& id, const std::string& by, const std::string& title, double created) {
    write_file(state.hub_dir / "alerts" / (id + ".json"),
               Json{{"id", id}, {"bot", by}, {"title", title}, {"level", "warn"}, {"created", created}}.dump());
  }
};

TEST_F(HubNews, EventsAreNewsOnceForTheBotsWhoseTopicsTakeThem) {
  auto deploys = bot("Deploys", Json{{"sources", {"events"}}, {"topics", {"deploy.*"}}});
  std::optional<BotMind> mind;
  // Written before the first look, so it becomes event 1 and only sets the starting mark.
  ASSERT_TRUE(append_bot_event(state.hub_dir, "deploy.started", "before the bot", std::nullopt, "ci"));
  auto first = look(deploys, mind, 1000);
  EXPECT_TRUE(first.first_look);
  EXPECT_EQ(first.lines, Lines{}) << "a new bot takes no history as news";
  EXPECT_EQ(mind->event_id, 1u);

  // Ids follow the order of appending: 2 is this failure, 3 has another topic, 4 comes from the
  // bot itself and 5 is addressed to it. Only 2 becomes a line. The names match although "deploys"
  // and "@DEPLOYS" are written differently from "Deploys".
  auto failed = append_bot_event(state.hub_dir, "deploy.failed", "build 42 is red", "issue:SHO-3", "ci");
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_TRUE(append_bot_event(state.hub_dir, "backup.done", "nightly backup", std::nullopt, "cron"));
  ASSERT_TRUE(append_bot_event(state.hub_dir, "deploy.done", "its own event", std::nullopt, "deploys"));
  ASSERT_TRUE(append_bot_event(state.hub_dir, "deploy.done", "about the bot", std::nullopt, "ci", "@DEPLOYS"));
  auto second = look(deploys, mind, 1100);
  EXPECT_EQ(second.lines, Lines{"[event:2] deploy.failed (ci): build 42 is red [issue:SHO-3]"});
  EXPECT_TRUE(second.watches_events);
  // The count runs over the whole event file, so event 1 is in it although it was never news.
  EXPECT_EQ(second.matching_events, 2u) << "deploy.started and deploy.failed; not the bot's own, not another topic";
  // The mark moves past the events that were left out as well, so they are not weighed again.
  EXPECT_EQ(mind->event_id, 5u);
  EXPECT_EQ(look(deploys, mind, 1200).lines, Lines{}) << "nothing new since";

  // A bot that does not watch events still moves its mark, so watching them later starts now.
  std::optional<BotMind> other = BotMind{};
  look(bot("Docs", Json{{"sources", {"docs"}}}), other, 1300);
  EXPECT_EQ(other->event_id, 5u);
  EXPECT_FALSE(look(bot("Docs", Json{{"sources", {"docs"}}}), other, 1400).watches_events);
}

TEST_F(HubNews, DocumentsAddedAndChangedBeyondAMillisecond) {
  auto reader = bot("Reader", Json{{"sources", {"docs"}}});
  write_file(state.hub_dir / "docs" / "plan.md", "# Plan\n");
  // Fixed times keep the later changes clear of the precision with which file times are compared.
  set_doc_time("plan.md", 1'700'000'000.0);
  std::optional<BotMind> mind;
  EXPECT_EQ(look(reader, mind, 1000).lines, Lines{});
  // The first look reports nothing but stores the documents it saw; without that record the next
  // look could not tell added from old.
  ASSERT_TRUE(mind->docs);

  write_file(state.hub_dir / "docs" / "notes.md", "# Notes\n");
  set_doc_time("notes.md", 1'700'000'100.0);
  auto found = look(reader, mind, 1100);
  EXPECT_EQ(found.lines, Lines{"document 'notes' added"});

  // Both the text and the time change. The file name without its ending is what the line shows.
  write_file(state.hub_dir / "docs" / "plan.md", "# Plan, again\n");
  set_doc_time("plan.md", 1'700'000'200.0);
  EXPECT_EQ(look(reader, mind, 1200).lines, Lines{"document 'plan' changed"});
  EXPECT_EQ(look(reader, mind, 1300).lines, Lines{});
}

TEST_F(HubNews, NewAlertsOfOtherBots) {
  auto guard = bot("Guard", Json{{"sources", {"alerts"}}});
  alert("a1", "Ci", "old trouble", 10);
  std::optional<BotMind> mind;
  EXPECT_EQ(look(guard, mind, 1000).lines, Lines{});
  alert("a2", "Ci", "disk almost full", 20);
  // The bot's own alert gives no line, yet its id is stored with the others, so it is settled for
  // good.
  alert("a3", "Guard", "its own alert", 30);
  EXPECT_EQ(look(guard, mind, 1100).lines, Lines{"alert from Ci [warn]: disk almost full"});
  EXPECT_EQ(*mind->alerts, (Lines{"a1", "a2", "a3"}));
  EXPECT_EQ(look(guard, mind, 1200).lines, Lines{});
}

// Adds workflows and their runs, written through the program's own writers, so the scan reads the
// real file format.
class WorkflowNews : public HubNews {
 protected:
  // Workflows live outside the hub, in a folder with the same last part as the hub folder.
  fs::path folder() const { return state.data_dir / "workflows" / state.hub_dir.filename(); }
  void flow(std::int64_t id, const std::string& name) {
    workflow::Workflow w;
    w.id = id;
    w.name = name;
    w.created = 500;
    fs::create_directories(folder());
    auto written = workflow::write_workflow_file(w, workflow::workflow_file_path(folder(), id));
    ASSERT_TRUE(written) << written.error();
  }
  // A run that ended; each step's state and output.
  void run(std::int64_t flow_id, std::int64_t id, std::vector<std::pair<std::string, std::string>> steps,
           const std::optional<std::string>& bot = std::nullopt) {
    // The end time grows with the run id, so a run with a higher id also ended later.
    workflow::Run r;
    r.id = id;
    r.workflow = flow_id;
    r.started = 900;
    r.ended = 950 + static_cast<double>(id);
    for (auto& [step_state, output] : steps) {
      workflow::StepResult step;
      step.step.kind = "shell";
      step.state = step_state;
      // The exit code follows the state: 1 for a failed step, 0 for any other.
      step.exit_code = step_state == "failed" ? 1 : 0;
      step.output = output;
      r.steps.push_back(std::move(step));
    }
    // Names the bot that started the run; that bot gets no news of it.
    if (bot) r.extra.set("bot", Json(*bot));
    auto saved = workflow::save_run(folder(), r);
    ASSERT_TRUE(saved) << saved.error();
  }
};

TEST_F(WorkflowNews, NewWorkflowsAndTheOutcomeOfEachLatestRun) {
  auto watcher = bot("Ops", Json{{"sources", {"workflows", "runs"}}});
  // Present before the first look, so this workflow is never reported as added, while workflow 2
  // is.
  flow(1, "Deploy");
  std::optional<BotMind> mind;
  EXPECT_EQ(look(watcher, mind, 1000).lines, Lines{});

  flow(2, "Backup");
  std::string long_output = std::string(300, 'a') + "\n  disk   full ";
  // Two steps fail and the first of them is reported. Steps count from 1, so it is step 2.
  run(1, 1, {{"succeeded", "ok"}, {"failed", long_output}, {"failed", "later"}});
  run(2, 1, {{"succeeded", "done"}}, "Ops");
  auto found = look(watcher, mind, 1100);
  // The end is trimmed first, then the last 200 characters are cut, and only then are runs of
  // white space joined. A line break, two spaces, "disk", three spaces and "full" make 14
  // characters, which leaves room for 186 letters.
  std::string tail = std::string(186, 'a') + " disk full";
  // The bot watches both sources, so the one failure gives two lines: one under the run and one
  // under its workflow.
  EXPECT_EQ(found.lines, (Lines{"workflow 2 'Backup' added", "[run:1/1] workflow 1 'Deploy' run 1 failed at step 2: " + tail,
                                "[wf:1] workflow 1 'Deploy' run 1 failed at step 2: " + tail}))
      << "the excerpt is the first failed step's last 200 characters; the bot's own run is no news";
  // Holds the latest run seen for each workflow, including the bot's own run that gave no line.
  EXPECT_EQ(mind->run_ends, (std::map<std::string, std::int64_t>{{"1", 1}, {"2", 1}}));
  EXPECT_EQ(state.run_listings, 3u);

  EXPECT_EQ(look(watcher, mind, 1200).lines, Lines{}) << "a run is reported once";
  EXPECT_EQ(state.run_listings, 3u) << "unchanged run folders are not listed again";

  // A run that went well gives the run line alone, without a second one under the workflow.
  run(1, 2, {{"succeeded", "ok"}});
  EXPECT_EQ(look(watcher, mind, 1300).lines, Lines{"[run:1/2] workflow 1 'Deploy' run 2 finished"});

  // A watch on failed runs only, and a workflow whose own action would start the failed one.
  auto failures = bot("Fixer", Json{{"sources", {"runs", "workflows"}}, {"states", {"failed"}}, {"action", "workflow"},
                                    {"workflow", 1}});
  // A mind that is empty but present is not a first look, so run 3 is reported at once.
  std::optional<BotMind> fixer = BotMind{};
  // With no output there is no excerpt, and the line ends after the step number.
  run(1, 3, {{"failed", ""}});
  EXPECT_EQ(look(failures, fixer, 1400).lines, Lines{"[run:1/3] workflow 1 'Deploy' run 3 failed at step 1"})
      << "its own workflow's failure is only logged";
  run(1, 4, {{"succeeded", ""}});
  EXPECT_EQ(look(failures, fixer, 1500).lines, Lines{}) << "a finished run is not a state it watches";
}

TEST(RunNewsLine, EachStateHasItsSentence) {
  // The values are given by position: workflow 4, run 9, step 3. An empty excerpt drops the colon
  // with it, and a finished run shows neither step nor excerpt.
  RunNotice notice{"Deploy", "exit 2", std::nullopt, "attention", 4, 9, 3, 0};
  EXPECT_EQ(run_news_line(notice), "[run:4/9] workflow 4 'Deploy' run 9 needs attention at step 3: exit 2");
  notice.state = "failed";
  notice.excerpt.clear();
  EXPECT_EQ(run_news_line(notice), "[run:4/9] workflow 4 'Deploy' run 9 failed at step 3");
  notice.state = "finished";
  notice.excerpt = "ignored";
  EXPECT_EQ(run_news_line(notice), "[run:4/9] workflow 4 'Deploy' run 9 finished");
}

TEST_F(HubNews, NewInboxMailFromTheDatabase) {
  fs::create_directories(state.data_dir);
  auto db = system::SqliteDb::open(state.data_dir / "mail.sqlite", system::SqliteDb::Mode::read_write_create);
  ASSERT_TRUE(db) << db.error();
  // Message 1 is there before the first look, which sets the mark to 1 without reporting it.
  ASSERT_TRUE(db->exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, role TEXT, from_name TEXT, from_addr TEXT, "
                       "subject TEXT, snippet TEXT);"
                       "INSERT INTO messages VALUES (1, 'inbox', 'Ada', 'ada@example.com', 'Hello', 'first');"));
  auto reader = bot("Postie", Json{{"sources", {"mail"}}});
  std::optional<BotMind> mind;
  EXPECT_EQ(look(reader, mind, 1000).lines, Lines{});
  EXPECT_EQ(mind->mail_id, 1);
  // The escapes put real line breaks into the stored snippet; the news line joins that white space
  // into single spaces.
  ASSERT_TRUE(db->exec("INSERT INTO messages VALUES (2, 'inbox', '   ', 'bob@example.com', 'Invoice', 'due\n\n  today');"
                       "INSERT INTO messages VALUES (3, 'sent', 'Me', 'me@example.com', 'Reply', 'x');"
                       "INSERT INTO messages VALUES (4, 'inbox', ' Cy ', 'cy@example.com', 'Long', '" +
                       std::string(300, 'z') + "');"));
  auto found = look(reader, mind, 1100);
  EXPECT_EQ(found.lines, (Lines{"[mail:2] mail from bob@example.com: Invoice | due today",
                                "[mail:4] mail from Cy <cy@example.com>: Long | " + std::string(200, 'z')}))
      << "a blank name shows the address alone; sent mail is not news";
  // The highest id becomes the mark, so message 3, which was sent and not received, is passed for
  // good.
  EXPECT_EQ(mind->mail_id, 4);
  EXPECT_EQ(look(reader, mind, 1200).lines, Lines{});
}

TEST_F(HubNews, DealsThatMoveOrStallAndEventsAboutToStart) {
  const double now = 800'000'000;  // seconds since 2001
  // Rewrites the whole file with one deal. Only its stage and the time of its last change vary.
  auto crm = [&](const std::string& stage, double updated) {
    write_file(state.data_dir / "crm.json",
               Json{{"accounts", Json::array()}, {"contacts", Json::array()},
                    {"deals", {{{"id", "d1234567890abcdefghij"}, {"title", "Licence"}, {"account", ""}, {"contact", ""},
                                {"amount", 5}, {"stage", stage}, {"note", ""}, {"author", "me"}, {"updated", updated}}}},
                    {"activities", Json::array()}}
                   .dump());
  };
  auto event = [](const std::string& id, double start, bool all_day) {
    return Json{{"id", id}, {"title", "Review " + id}, {"start", start}, {"end", start + 60}, {"allDay", all_day},
                {"note", ""}, {"author", "me"}, {"updated", 1}};
  };
  crm("lead", now - 100);
  // Written once and never changed below, so later lines come from time passing. At now, e1 is
  // 14.5 minutes away, e2 is one second beyond the half hour, and e3 is near but lasts all day.
  write_file(state.data_dir / "calendar.json",
             Json{{"events", {event("e1", now + 870, false), event("e2", now + 1801, false), event("e3", now + 60, true)}},
                  {"blocks", Json::array()}}
                 .dump());
  auto sales = bot("Sales", Json{{"sources", {"crm", "calendar"}}});
  std::optional<BotMind> mind;
  // e1 is within the half hour already, but a first look only notes it, so the next look does not
  // announce it either.
  EXPECT_EQ(look(sales, mind, now).lines, Lines{}) << "the first look only sets the marks";
  // The mind keeps the full id; only the news line shortens it.
  EXPECT_EQ(*mind->crm_deals, (std::map<std::string, std::string>{{"d1234567890abcdefghij", "lead"}}));

  crm("proposal", now);
  // At now + 10 the event e2 is 1791 seconds away, or 29.85 minutes, which is shown as 30.
  auto moved = look(sales, mind, now + 10);
  EXPECT_EQ(moved.lines, (Lines{"[crm:d1234567] deal 'Licence': lead -> proposal",
                                "[cal:e2] event 'Review e2' starts in 30 minutes"}))
      << "the deal's id shows its first 8 characters; e2 came within the half hour";

  // A week later, without any change to the file, the deal has stalled.
  auto later = look(sales, mind, now + 8 * 86400 - 1000);
  EXPECT_EQ(later.lines, (Lines{"[crm:d1234567] deal 'Licence' stalled: 7 days without a change"}));
  // The age has reached 8 days, but a stall is reported once while the deal stays unchanged.
  EXPECT_EQ(look(sales, mind, now + 8 * 86400).lines, Lines{});

  std::optional<BotMind> fresh = BotMind{};
  // An empty list says that no deals were known so far, so the one in the file is new.
  fresh->crm_deals = std::map<std::string, std::string>{};
  auto calendar = look(sales, fresh, now);
  EXPECT_EQ(calendar.lines, (Lines{"[crm:d1234567] new deal 'Licence' [proposal]",
                                   "[cal:e1] event 'Review e1' starts in 15 minutes"}))
      << "14.5 minutes round up; an event past the half hour and an all-day one are not announced";
  // 1801 - 60 leaves 1741 seconds, or 29.02 minutes. Minutes go to the nearest whole number, so
  // this is 29.
  EXPECT_EQ(look(sales, fresh, now + 60).lines, Lines{"[cal:e2] event 'Review e2' starts in 29 minutes"});
  EXPECT_EQ(look(sales, fresh, now + 120).lines, Lines{}) << "each start is announced once";
}

TEST(MatchingEvents, SourceAndBotAreComparedWithoutCaseAndTopicsFilter) {
  BotWatch any;
  BotWatch deploys;
  deploys.topics = std::vector<std::string>{"deploy.*"};
  // Watcher raised event 2 and event 3 is addressed to it, so neither counts, whatever the case of
  // the name. Of events 1 and 4, a watch without topics takes both and "deploy.*" takes the first.
  std::vector<EventLine> events{
      {1, 0, "deploy.failed", "ci", "m", std::nullopt, std::nullopt},
      {2, 0, "deploy.failed", "WATCHER", "m", std::nullopt, std::nullopt},
      {3, 0, "deploy.failed", "ci", "m", std::nullopt, "watcher"},
      {4, 0, "backup.done", "ci", "m", std::nullopt, "someone"},
  };
  EXPECT_EQ(count_matching_events(any, "Watcher", events), 2u);
  EXPECT_EQ(count_matching_events(deploys, "Watcher", events), 1u);
  EXPECT_EQ(count_matching_events(deploys, "Watcher", {}), 0u);
}

TEST(EventChecks, TopicsAreOneWordOfLettersInAnyScriptAndSecretFilesStayOut) {
  bm::testing::TempDir hub{"bm-events"};
  const std::string refused =
      "The topic is one word of at most 64 letters, digits, '.', '_', '-', ':' or '/', such as deploy.failed.";
  // A space, an empty text and a sign outside the list are each refused with the same message.
  for (std::string bad : {"deploy failed", "", "deploy!"}) {
    auto stored = append_bot_event(hub.path(), bad, "m", std::nullopt, "ci");
    ASSERT_FALSE(stored) << bad;
    EXPECT_EQ(stored.error(), refused) << bad;
  }
  // Letters of any script pass, so the check goes by characters and not by ASCII bytes.
  auto korean = append_bot_event(hub.path(), "배포.실패", "m", std::nullopt, "ci");
  ASSERT_TRUE(korean) << korean.error();
  EXPECT_EQ((*korean)["topic"], "배포.실패");
  // The file name in the reference decides here; topic and message would have passed.
  auto secret = append_bot_event(hub.path(), "leak", "m", "file:config/.env", "ci");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "The reference names a file that may hold secrets, so it is not passed to bots.");
  auto source = append_bot_event(hub.path(), "x", "m", std::nullopt, "  line\none  ");
  ASSERT_TRUE(source);
  // The ends are trimmed and the line break becomes a space, which keeps the source on one line.
  EXPECT_EQ((*source)["source"], "line one");
  auto lines = read_event_lines(hub.path());
  // Only the two accepted events were stored. The refused ones used up no id, so the last event
  // has id 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].topic, "배포.실패");
  EXPECT_EQ(lines[1].id, 2u);
}

}  // namespace
}  // namespace bm::bot
