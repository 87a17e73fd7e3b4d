/*
 * Runs whole watch passes over a temporary project and checks which bots wake, which lines they
 * are handed and what the pass writes down. The fixture keeps one ProjectWatchState across the
 * passes of a test, so an early pass sets the baseline and a later one shows what has changed
 * since. The time is a plain number of seconds handed to each pass, so intervals of minutes are
 * tested without waiting. Git repositories, shell commands, a local page server and a signed
 * webhook request supply real input.
 */
#include "bot/watch_pass.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utime.h>

#include <fmt/format.h>

#include <chrono>
#include <regex>
#include <thread>

#include "bot/bot_folders.h"
#include "bot/watch_poll.h"
#include "hub/channel_messages.h"
#include "hub/issue_store.h"
#include "bot/watch_url.h"
#include "bot/webhook.h"
#include "bot/webhook_token.h"
#include "bot/web_watch.h"
#include "../git/git_fixture.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the shell the
// test's own environment, PATH included, which it needs to find python3.
extern char** environ;

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// A real HTTP server (Python's) serving a folder on 127.0.0.1; its log counts the requests.
class PageServer {
 public:
  // Port 0 lets the system pick a free port, so parallel test runs don't collide. The number is
  // then known only from the server's log, and the constructor returns once it has been read
  // there.
  PageServer() {
    fs::create_directories(m_dir / "site");
    std::string log = (m_dir / "server.log").string();
    std::string site = (m_dir / "site").string();
    // With exec the shell becomes the Python process, so m_pid is the server itself and the
    // destructor's signal reaches it. Without -u the start line could sit in Python's buffer and
    // the loop below would wait in vain.
    std::string script = fmt::format("exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory '{}' >'{}' 2>&1", site, log);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Takes the digits from the start line: "port 43121" gives 43121.
    std::regex serving(R"(port (\d+))");
    // A steady clock keeps this limit right even when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch found;
      std::string text = bm::testing::read_text(m_dir / "server.log");
      if (std::regex_search(text, found, serving)) {
        m_port = std::stoi(found[1]);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A constructor can't use ASSERT, which returns a value-less failure from a void function. The
    // test goes on with m_port at 0, so its fetches fail too.
    ADD_FAILURE() << "the page server did not start";
  }
  // The check on m_pid matters: kill with -1 would signal every process the user may signal.
  // Waiting afterwards reaps the child, and it is gone before m_dir, destroyed after this body,
  // goes away.
  ~PageServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  std::string address(std::string_view page) const { return fmt::format("http://127.0.0.1:{}/{}", m_port, page); }
  // Replaces a page and backdates it. Ages of 100 and then 50 put the second version about 50
  // seconds after the first, so their dates differ even when both writes fall within one second.
  void put(std::string_view page, std::string_view body, int age_seconds) const {
    fs::path file = m_dir / "site" / std::string(page);
    write_file(file, body);
    // Last-Modified counts whole seconds: give each version its own.
    auto when = std::chrono::system_clock::now() - std::chrono::seconds(age_seconds);
    // The first value is the access time, the second the modification time; the server takes
    // Last-Modified from the second.
    utimbuf times{std::chrono::system_clock::to_time_t(when), std::chrono::system_clock::to_time_t(when)};
    ::utime(file.c_str(), &times);
  }
  // Counts requests whatever their answer, since the status stands later in the log line. The
  // opening quote and the blank after the name anchor the match, so a longer page name that starts
  // the same isn't counted.
  std::size_t gets(std::string_view page) const {
    std::string text = bm::testing::read_text(m_dir / "server.log");
    std::string needle = fmt::format("\"GET /{} ", page);
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

 private:
  bm::testing::TempDir m_dir{"bm-pages"};
  pid_t m_pid = -1;
  int m_port = 0;
};

class WatchPass : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"bm-pass"};
  // Members are built in the order they are declared, so root must stay above the two paths made
  // from it.
  fs::path data = root / "data";
  fs::path hub = root / "data" / "hub" / "shop-1a2b3c4d";
  // Carries what earlier passes learned into the next one. A fresh state in mid-test would lose
  // the counters and look times the tests compare.
  ProjectWatchState state;
  // Holds the jobs of the latest pass() only; tests that call watch_pass directly fill it
  // themselves.
  std::vector<WakeJob> jobs;

  void SetUp() override {
    fs::create_directories(hub / "docs");
    state.hub_dir = hub;
    state.data_dir = data;
  }
  // An ASSERT in here ends only this helper, not the test that called it, so a bot that couldn't
  // be saved shows up again as a wrong result in the next pass.
  void add_bot(const std::string& name, const Json& watch) {
    auto location = hub_bots_location(hub);
    ASSERT_TRUE(write_bot(location, name, "Watches the shop.", "claude", false));
    auto set = set_bot_watch(location, name, watch);
    ASSERT_TRUE(set) << set.error();
  }
  // Reads the bots from disk at each call, so a watch saved between two passes counts in the next.
  std::vector<Bot> bots() const { return list_bots(hub_bots_location(hub)); }
  // One pass; the kind each bot ended with, by name.
  std::map<std::string, LookKind> pass(double now, const std::optional<fs::path>& checkout = std::nullopt, bool forced = false) {
    // Emptied first so that job_lines never answers from an earlier pass.
    jobs.clear();
    std::map<std::string, LookKind> out;
    for (auto& result : watch_pass(state, bots(), checkout, forced, true, now, jobs)) out[result.bot] = result.outcome.kind;
    return out;
  }
  // Gives an empty list when the bot has no job, so comparing with the expected lines also proves
  // that a job was made.
  std::vector<std::string> job_lines(std::string_view bot) const {
    for (const auto& job : jobs)
      if (job.bot.name == bot) return job.lines;
    return {};
  }
};

// The pass at 1000 is the baseline, the one at 1400 finds nothing moved, and the one at 1800
// follows a new document. A bot is skipped without a look when no area it reads has changed.
TEST_F(WatchPass, AChangedHubFileWakesOnlyTheBotsThatReadIt) {
  add_bot("Docwatch", Json{{"sources", {"docs"}}});
  add_bot("Issuewatch", Json{{"sources", {"issues"}}});
  EXPECT_EQ(pass(1000), (std::map<std::string, LookKind>{{"Docwatch", LookKind::watching}, {"Issuewatch", LookKind::watching}}));
  EXPECT_EQ(state.bot_looks, 2u);
  EXPECT_TRUE(fs::exists(hub / "minds" / "Docwatch.json"));

  // sources_read grows from pass to pass. Its size here marks where the reads of later passes
  // begin.
  std::size_t reads = state.sources_read.size();
  EXPECT_EQ(pass(1400), (std::map<std::string, LookKind>{{"Docwatch", LookKind::skipped}, {"Issuewatch", LookKind::skipped}}));
  EXPECT_EQ(state.bot_looks, 2u) << "nothing moved: nobody looked";
  EXPECT_EQ(state.sources_read.size(), reads) << "and no source was read";

  write_file(hub / "docs" / "plan.md", "# Plan\n");
  auto third = pass(1800);
  EXPECT_EQ(third["Docwatch"], LookKind::judging) << "woken: the new document is news to judge";
  EXPECT_EQ(job_lines("Docwatch"), std::vector<std::string>{"document 'plan' added"});
  EXPECT_EQ(third["Issuewatch"], LookKind::skipped);
  EXPECT_EQ(state.bot_looks, 3u);
  // The tail past the remembered size must be a single "docs": the issues weren't read merely
  // because another area had moved.
  EXPECT_EQ(std::vector<std::string>(state.sources_read.begin() + static_cast<std::ptrdiff_t>(reads), state.sources_read.end()),
            std::vector<std::string>{"docs"});
  // The second part is the time of the last look. The skipped bot keeps 1000, so a skip doesn't
  // count as a look.
  EXPECT_EQ(state.last_looks.at("Docwatch").second, 1800);
  EXPECT_EQ(state.last_looks.at("Issuewatch").second, 1000);
}

TEST_F(WatchPass, ANewCommitOnAWatchedBranchIsNewsOnce) {
  git::testing::Repo repo;
  // The passes lie 100 seconds apart, so a cooldown of 30 holds none of them back.
  add_bot("Branchwatch", Json{{"sources", {"refs"}}, {"refs", {"main"}}, {"cooldown", 30}});
  EXPECT_EQ(pass(1000, repo.path())["Branchwatch"], LookKind::watching);
  EXPECT_EQ(pass(1100, repo.path())["Branchwatch"], LookKind::skipped);

  // Taken before the commit, because the expected line names both ends of the move, each by its
  // first seven digits.
  std::string before = repo.head();
  repo.write("a.txt", "a\n");
  std::string after = repo.commit_all("Add a");
  EXPECT_EQ(pass(1200, repo.path())["Branchwatch"], LookKind::judging);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(job_lines("Branchwatch"), (std::vector<std::string>{fmt::format("[ref:main] {}..{}", before.substr(0, 7), after.substr(0, 7))}));
  EXPECT_EQ(pass(1300, repo.path())["Branchwatch"], LookKind::skipped) << "the same head is no news again";
  EXPECT_TRUE(jobs.empty());
}

// The test itself never fetches in the work repository, so the new commit can be learned only by
// asking the remote.
TEST_F(WatchPass, ACommitPushedToTheRemoteIsSeenOnceItsListingIsDue) {
  git::testing::Repo upstream("upstream");
  git::testing::Repo work("work");
  fs::path bare = root / "remote.git";
  // A bare clone stands in for the remote, since git by default refuses a push to the branch a
  // repository has checked out.
  git::testing::git_ok(root.path(), {"clone", "--bare", "-q", upstream.path().string(), bare.string()});
  work.git({"remote", "add", "origin", bare.string()});
  // With 120 seconds between listings, the one made at 1000 holds until 1120: the pass at 1060 is
  // too early and the one at 1130 is late enough.
  add_bot("Remotewatch", Json{{"sources", {"refs"}}, {"refs", {"origin/main"}}, {"remote_every", 120}});
  EXPECT_EQ(pass(1000, work.path())["Remotewatch"], LookKind::watching);

  upstream.write("b.txt", "b\n");
  std::string pushed = upstream.commit_all("Add b");
  git::testing::git_ok(upstream.path(), {"push", "-q", bare.string(), "main"});
  EXPECT_EQ(pass(1060, work.path())["Remotewatch"], LookKind::skipped) << "the last listing is younger than its 120 s";
  EXPECT_EQ(pass(1130, work.path())["Remotewatch"], LookKind::judging);
  ASSERT_EQ(job_lines("Remotewatch").size(), 1u);
  EXPECT_TRUE(job_lines("Remotewatch")[0].starts_with("[ref:origin/main] ")) << job_lines("Remotewatch")[0];
  EXPECT_TRUE(job_lines("Remotewatch")[0].ends_with(pushed.substr(0, 7))) << job_lines("Remotewatch")[0];
}

TEST_F(WatchPass, AProbeRunsOnItsScheduleAndReportsAFailureOnce) {
  // The command reads its exit code and its words from these files, so the test can change both
  // without saving the watch again.
  fs::path code = root / "code", said = root / "said";
  write_file(code, "0");
  write_file(said, "all good");
  // No probe_every is given, so the default of 300 seconds applies: after the run at 1000 the next
  // is due at 1300.
  add_bot("Probewatch",
          Json{{"sources", {"probe"}}, {"probe", fmt::format("cat '{}'; exit $(cat '{}')", said.string(), code.string())}});
  EXPECT_EQ(pass(1000)["Probewatch"], LookKind::watching);
  write_file(code, "3");
  write_file(said, "disk full");
  EXPECT_EQ(pass(1200)["Probewatch"], LookKind::skipped) << "not due before its 300 s";

  bm::testing::LogSince log;
  EXPECT_EQ(pass(1301)["Probewatch"], LookKind::judging);
  EXPECT_EQ(job_lines("Probewatch"), std::vector<std::string>{"probe exited 3: disk full"});
  // "disk full" is 9 characters; the file has no line end that would add a tenth.
  EXPECT_TRUE(log.has("Probewatch probe exited 3 (9 chars out)")) << log.text();
  // Quiet differs from skipped: the probe did run here, but its result matched the last one, so no
  // job was made.
  EXPECT_EQ(pass(1700)["Probewatch"], LookKind::quiet) << "the same failure is no news again";
  EXPECT_TRUE(log.has("Probewatch probe output unchanged (skipped)"));
  // The exit code stays 3 and only the words change, which is enough to make it news again.
  write_file(said, "disk fuller");
  EXPECT_EQ(pass(2100)["Probewatch"], LookKind::judging);
  EXPECT_EQ(job_lines("Probewatch"), std::vector<std::string>{"probe exited 3: disk fuller"});
}

TEST_F(WatchPass, AnAgentsProbeRunsOnlyUnderFullApproval) {
  add_bot("Agentprobe", Json{{"sources", {"probe"}}, {"probe", "echo ran; exit 2"}});
  // Saves the same command once more, now marked as an agent's; that mark alone brings the
  // approval setting into play.
  ASSERT_TRUE(set_bot_watch(hub_bots_location(hub), "Agentprobe",
                            Json{{"sources", {"probe"}}, {"probe", "echo ran; exit 2"}, {"probe_by", "agent"}}));
  bm::testing::LogSince log;
  pass(1000);
  EXPECT_TRUE(log.has("Agentprobe probe not run: an agent saved it and approval is ask, not all")) << log.text();
  EXPECT_TRUE(jobs.empty());
  // The setting is read from the data folder, above the single hub, and its line end does no harm.
  write_file(data / "approval", "all\n");
  pass(1400, std::nullopt, true);
  EXPECT_EQ(job_lines("Agentprobe"), std::vector<std::string>{"probe exited 2: ran"});
}

// The fetch times are 1000, 1310 and 1620, each more than 300 seconds after the one before. Both
// bots name the same address, so the request count shows whether a fetch is shared within a pass.
TEST_F(WatchPass, AChangedPageOnTheLoopbackServerWakesTheBotsWatchingIt) {
  PageServer server;
  server.put("status.html", "<html><body><p>All systems normal</p></body></html>", 100);
  std::string page = server.address("status.html");
  add_bot("Pagewatch", Json{{"sources", {"web"}}, {"urls", {page}}, {"web_every", 300}});
  add_bot("Pagetwin", Json{{"sources", {"web"}}, {"urls", {page}}, {"web_every", 300}});

  EXPECT_EQ(pass(1000), (std::map<std::string, LookKind>{{"Pagetwin", LookKind::watching}, {"Pagewatch", LookKind::watching}}));
  EXPECT_EQ(server.gets("status.html"), 1u) << "two bots, one fetch in one pass";
  EXPECT_EQ(pass(1200)["Pagewatch"], LookKind::skipped) << "not due before its 300 s";
  EXPECT_EQ(pass(1310)["Pagewatch"], LookKind::quiet) << "fetched again: unchanged";
  EXPECT_EQ(server.gets("status.html"), 2u);

  server.put("status.html", "<html><body><p>All systems normal</p><p>Outage in Paris</p></body></html>", 50);
  auto woke = pass(1620);
  EXPECT_EQ(woke["Pagewatch"], LookKind::judging);
  EXPECT_EQ(woke["Pagetwin"], LookKind::judging);
  // The line gives the added words with the one before them, "normal", as context.
  EXPECT_EQ(job_lines("Pagewatch"), std::vector<std::string>{fmt::format("[web:{}] changed: normal Outage in Paris", normalize_watch_url(page))});
  EXPECT_EQ(server.gets("status.html"), 3u);
}

TEST_F(WatchPass, AWebhookDeliveryMakesTheBotsWatchingEventsLook) {
  add_bot("Deploywatch", Json{{"sources", {"events"}}});
  // Sets the baseline, so that only an event stored after it counts as new.
  pass(1000);
  EXPECT_EQ(pass(1100)["Deploywatch"], LookKind::skipped) << "nothing new in the events";
  auto token = issue_webhook_token(hub, false);
  ASSERT_TRUE(token) << token.error();
  // The signature covers these exact bytes. The same string must be signed and sent; a change of
  // even one blank between the two would make them differ.
  std::string body = R"({"ref":"refs/heads/main","commits":[{}],"head_commit":{"message":"Ship it"},)"
                     R"("after":"0123456789abcdef0123456789abcdef01234567","repository":{"full_name":"team/shop"}})";
  // GitHub's scheme: the header holds "sha256=" and the hex HMAC of the raw body, keyed with the
  // shared token. The hub's folder name tells the handler which project is meant.
  auto reply = handle_webhook_request(WebhookRequest{data.string(), "POST", hub.filename().string(),
                                                     {{"X-GitHub-Event", "push"},
                                                      {"X-Hub-Signature-256", "sha256=" + hmac_sha256_hex(*token, body)},
                                                      {"X-GitHub-Delivery", fmt::format("push-{}", ::getpid())}},
                                                     body});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["topic"], "github.push");
  EXPECT_EQ(pass(1300)["Deploywatch"], LookKind::judging) << "the new event makes the watch look";
  auto lines = job_lines("Deploywatch");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[event:1] github.push (webhook")) << lines[0];
}

// The bot exists only in memory, so watch_pass is called directly with this list instead of
// through pass(), which would read the bots from disk.
TEST_F(WatchPass, WorkflowTriggersLookAsTriggers) {
  Bot trigger;
  trigger.name = "Nightly";
  trigger.watch = Json{{"sources", {"docs"}}, {"action", "workflow"}};
  // This key makes the bot count under trigger_looks.
  trigger.extra.set("workflowTrigger", Json(7));
  std::vector<Bot> all{trigger};
  auto results = watch_pass(state, all, std::nullopt, false, true, 1000, jobs);
  EXPECT_EQ(state.trigger_looks, 1u);
  write_file(hub / "docs" / "plan.md", "x");
  jobs.clear();
  results = watch_pass(state, all, std::nullopt, false, true, 1500, jobs);
  // Without this flag the loop would check nothing, and the test would pass, if no result for the
  // bot came back.
  bool ran = false;
  for (const auto& result : results)
    if (result.bot == "Nightly") {
      EXPECT_EQ(result.outcome.kind, LookKind::run_workflow) << "the new document starts its workflow";
      ran = true;
    }
  EXPECT_TRUE(ran);
  EXPECT_EQ(state.trigger_looks, 2u);
}

// Three bots share one failing probe and differ only in their action. The failure is acted on in
// the very first pass, with no baseline before it.
TEST_F(WatchPass, ActionsWithoutAModelPostOpenAnIssueOrRaiseAnAlert) {
  const std::string probe = "echo 'The nightly backup failed'; exit 1";
  add_bot("Sayer", Json{{"sources", {"probe"}}, {"probe", probe}, {"action", "say"}, {"target_channel", "#ops"}});
  add_bot("Filer", Json{{"sources", {"probe"}}, {"probe", probe}, {"action", "issue"}});
  add_bot("Warner", Json{{"sources", {"probe"}}, {"probe", probe}, {"action", "alert"}});
  // Keeps the whole outcome, since pass() returns only the kind and the checks below also need
  // what was made.
  std::map<std::string, WakeOutcome> outcomes;
  for (auto& result : watch_pass(state, bots(), std::nullopt, false, true, 1000, jobs)) outcomes[result.bot] = result.outcome;
  EXPECT_TRUE(jobs.empty()) << "no engine is needed";

  EXPECT_EQ(outcomes["Sayer"].kind, LookKind::posted);
  EXPECT_EQ(outcomes["Sayer"].made, "ops");
  // Asking for up to 10 messages lets a double post show up as a wrong size.
  auto said = hub::load_channel_messages(hub, "ops", hub::ChannelRead::newest, 0, 10);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].author, "Sayer");
  EXPECT_NE(said[0].text.find("backup"), std::string::npos) << said[0].text;

  EXPECT_EQ(outcomes["Filer"].kind, LookKind::opened_issue);
  auto issues = hub::read_issues(hub);
  ASSERT_EQ(issues.size(), 1u);
  // The outcome carries the issue's number as text; stoll throws, and so fails the test, when it
  // isn't one.
  EXPECT_EQ(issues[0]->id, std::stoll(outcomes["Filer"].made));

  EXPECT_EQ(outcomes["Warner"].kind, LookKind::alerted);
  std::string id = outcomes["Warner"].made;
  // The id holds the pass time in milliseconds: 1000 seconds give 1000000.
  EXPECT_TRUE(id.starts_with("watch-1000000-")) << id;
  auto alert = parse_json(bm::testing::read_text(hub / "alerts" / (id + ".json")));
  ASSERT_TRUE(alert) << id;
  EXPECT_EQ((*alert)["bot"], "Warner");
  EXPECT_EQ((*alert)["level"], "info");

  auto mind = load_bot_mind(hub, "Sayer");
  ASSERT_TRUE(mind);
  EXPECT_EQ(mind->last, "Posted to #ops");
  EXPECT_GT(mind->channels.at("ops"), 0u) << "its own post is marked as seen";

  auto [title, body] = watch_issue_text("Filer", {std::string(100, 'x'), "second"});
  // A title has at most 80 characters: a line of 100 is cut to 79 plus the ellipsis, while the
  // body keeps it whole.
  EXPECT_EQ(title, std::string(79, 'x') + "\u2026");
  EXPECT_EQ(body, fmt::format("- {}\n- second", std::string(100, 'x')));
  // A blank line gives no title, so the bot's name is used instead.
  EXPECT_EQ(watch_issue_text("Filer", {"   "}).first, "@Filer watch");
}

TEST(WatchPassRules, TakingPartAndTimers) {
  Bot plain;
  plain.name = "Plain";
  EXPECT_TRUE(bot_is_autonomous(plain));
  // The first pair fixes the type for the whole list. Either key alone is enough to take a bot
  // out.
  for (auto [key, value] : {std::pair{"king", Json(true)}, {"hq", Json("main")}}) {
    Bot other = plain;
    other.extra.set(key, value);
    EXPECT_FALSE(bot_is_autonomous(other)) << key;
  }
  Bot idle = plain;
  idle.idle = 5;
  EXPECT_FALSE(bot_is_autonomous(idle));
  Bot off = plain;
  off.autonomous = false;
  EXPECT_FALSE(bot_is_autonomous(off));

  BotWatch placeholder;
  // The blanks at both ends show that the placeholder is recognised after trimming; it never
  // counts as a command to run.
  placeholder.probe = "  exit 1 # polls only in an app that knows no refs or github source ";
  EXPECT_FALSE(watch_polls(placeholder));
  BotWatch every;
  every.every = 30;
  EXPECT_TRUE(watch_has_timers(every));
  EXPECT_FALSE(watch_has_timers(BotWatch{}));
  BotWatch issues;
  issues.sources = {"issues"};
  // A change in missions also touches a watch on issues, though the watch doesn't name that area.
  EXPECT_TRUE(changed_areas_touch_watch(issues, {"missions"}));
  EXPECT_FALSE(changed_areas_touch_watch(issues, {"docs"}));
  EXPECT_FALSE(changed_areas_touch_watch(issues, {}));

  BotMind mind;
  mind.looked = 100;
  mind.debounce_until = 150;
  // A cooldown ends at the last look plus its length, 100 + 180 = 280. A debounce ends at
  // debounce_until, 150. Other reasons, or a bot with no mind yet, give no time to retry at.
  EXPECT_EQ(held_wake_retry_time(plain, mind, "looked 10s ago (cooldown 180s)", 110), 280);
  EXPECT_EQ(held_wake_retry_time(plain, mind, "debouncing (40s left)", 110), 150);
  EXPECT_EQ(held_wake_retry_time(plain, mind, "busy with open missions", 110), std::nullopt);
  EXPECT_EQ(held_wake_retry_time(plain, std::nullopt, "looked 10s ago (cooldown 180s)", 110), std::nullopt);
}

}  // namespace
}  // namespace bm::bot
