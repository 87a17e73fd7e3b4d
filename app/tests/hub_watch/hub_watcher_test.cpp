/*
 * Checks the hub watcher from its incoming file events to the window events and log lines it
 * produces. Most tests fill a channel by hand, close it and run the watcher on the test's own
 * thread, so that everything falls into one batch with a predictable result. The live tests start
 * a real file watch on its own thread and let a child process write the files. Grading rounds and
 * queue looks are replaced by recording functions, and the queue looks run on another thread, so
 * the fixture guards their records with a mutex.
 */
#include "hub_watch/hub_watcher.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "hub_watch/notify.h"
#include "hub_watch/watcher_work.h"
#include "shell/events.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "watch_support.h"

namespace bm::app::hub_watch {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system::ModifyKind;
using system::WatchEvent;
using system::WatchKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the whole log from the log folder; a file that cannot be opened gives an empty string.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A data folder with the hub watcher's folders, and a sink on the window events.
struct HubWatchTest : ::testing::Test {
  bm::testing::TempDir data{"bm-hubwatch"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  shell::EventBus bus;
  testing::EventSink sink;
  // Length of the log in bytes when the test began. new_log() cuts there, so lines written earlier
  // cannot satisfy a check.
  std::size_t log_start = 0;

  // What the watcher started for missions changes, with how many window events had
  // been sent when each grading round was asked for.
  std::mutex work_mutex;
  // Signalled both when a queue look begins and when the hold is lifted; both sides wait on it
  // with work_mutex, which guards the records and hold_queue.
  std::condition_variable work_changed;
  std::vector<std::pair<std::string, std::size_t>> graded;
  std::vector<std::string> queue_looks;
  bool hold_queue = false;

  void SetUp() override {
    sink.attach(bus);
    log_start = log_text().size();
    // Installs the recording functions before a watcher runs. The first stands for a grading
    // round, the second for a look at a project's queue.
    set_watcher_work_for_testing(
        {[this](const std::string& project) {
           // Counted before work_mutex is taken, so the sink's own mutex is never locked while
           // this one is held.
           std::size_t sent = sink.payloads("hub-changed").size();
           std::lock_guard lock(work_mutex);
           graded.emplace_back(project, sent);
         },
         [this](const std::string& project) -> std::uint32_t {
           std::unique_lock lock(work_mutex);
           queue_looks.push_back(project);
           work_changed.notify_all();
           // Waiting gives up the mutex, so a test can read queue_looks while the look is still
           // held open.
           work_changed.wait(lock, [this] { return !hold_queue; });
           return 0;
         }});
  }
  void TearDown() override {
    // A look that is still held would never finish, so it is released first. Only when the queue
    // is idle are the functions removed, as they use this fixture's members.
    release_queue();
    wait_for_queue_idle();
    set_watcher_work_for_testing({});
  }
  void release_queue() {
    std::lock_guard lock(work_mutex);
    hold_queue = false;
    work_changed.notify_all();
  }
  void wait_for_queue_idle() {
    // Polls up to 500 times with 10 ms between, about 5 seconds, and then fails instead of
    // hanging.
    for (int i = 0; i < 500 && queue_wake_state_for_testing() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(queue_wake_state_for_testing(), 0);
  }
  std::string new_log() { return log_text().substr(log_start); }

  // Inputs over a channel the test fills itself; no file watcher.
  HubWatchInputs queued_inputs() {
    HubWatchInputs inputs = testing::folder_inputs(data.path());
    // The test's own channel takes the place of a file watch, and the bus receives what the
    // watcher sends.
    inputs.events = std::make_shared<system::WatchChannel>();
    inputs.app = &bus;
    return inputs;
  }

  // Sends the messages, closes the channel and runs the watcher until it ends: every
  // message was queued before it started, so they all fall into one batch.
  void run_batch(std::vector<system::WatchMessage> messages) {
    HubWatchInputs inputs = queued_inputs();
    for (auto& message : messages) inputs.events->send(std::move(message));
    // Closing before the run lets the watcher end by itself once the queue is drained; otherwise
    // run_hub_watch would keep waiting for messages on this thread.
    inputs.events->close();
    run_hub_watch(std::move(inputs));
  }

  static system::WatchMessage write(const fs::path& path) {
    return WatchEvent{WatchKind::modify, ModifyKind::data, {path}};
  }
};

TEST_F(HubWatchTest, BurstOfWritesToOneIssueIsOneEventForItsProject) {
  fs::path issue = data / "hub" / "p-1" / "issues" / "7.json";
  // Three writes to one path give one payload, while the log line still counts all 3 events.
  run_batch({write(issue), write(issue), write(issue)});
  auto sent = sink.payloads("hub-changed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["project"], "p-1");
  EXPECT_EQ(sent[0]["areas"], Json::array({"issues"}));
  EXPECT_GT(sent[0]["epoch"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(std::regex_search(new_log(),
                                std::regex(R"(hub: watcher: p-1 changed \(issues\) from 3 events in \d+ ms; sent)")));
}

TEST_F(HubWatchTest, OneEventPerProjectWithItsDistinctAreas) {
  // Four events reach the watcher. Three of them concern a-1, but its log line says 4, because the
  // count belongs to the whole batch. The change under minds adds no area to the payload.
  run_batch({write(data / "hub" / "a-1" / "issues" / "1.json"), write(data / "hub" / "b-2" / "docs" / "x.md"),
             WatchEvent{WatchKind::create,
                        ModifyKind::any,
                        {data / "hub" / "a-1" / "missions" / "4.json", data / "hub" / "a-1" / "issues" / "2.json"}},
             write(data / "hub" / "a-1" / "minds" / "m.md")});
  auto sent = sink.payloads("hub-changed");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["project"], "a-1");
  EXPECT_THAT(sent[0]["areas"].get<std::vector<std::string>>(), ::testing::UnorderedElementsAre("issues", "missions"));
  EXPECT_EQ(sent[1]["project"], "b-2");
  EXPECT_EQ(sent[1]["areas"], Json::array({"docs"}));
  // An event with two paths counts once.
  EXPECT_THAT(new_log(), HasSubstr("watcher: a-1 changed (issues, missions) from 4 events in"));
}

TEST_F(HubWatchTest, GlobalAreasAreSentSeparatelyInTheirOrder) {
  // The files arrive as settings, crm, agents and are reported as agents, crm, settings: the order
  // is fixed and does not depend on arrival.
  run_batch({write(data / "settings.json"), write(data / "crm.json"), write(data / "agent-limits.json")});
  std::vector<Json> areas;
  for (const auto& payload : sink.payloads("hub-changed")) {
    EXPECT_EQ(payload["project"], "");
    areas.push_back(payload["areas"]);
  }
  EXPECT_THAT(areas, ElementsAre(Json::array({"agents"}), Json::array({"crm"}), Json::array({"settings"})));
}

TEST_F(HubWatchTest, QuietAreasSendNothing) {
  // These entries are touches to the classifier, but they are not areas the window is told about.
  run_batch({write(data / "hub" / "p-1" / "minds" / "a.md"), write(data / "hub" / "p-1" / "counterexamples" / "1.json"),
             write(data / "hub" / "p-1" / "board-tidy.json")});
  EXPECT_TRUE(sink.payloads("hub-changed").empty());
}

TEST_F(HubWatchTest, WatchErrorsTurnTheBatchIntoAFullRescan) {
  fs::create_directories(data / "hub" / "alpha-00000001");
  fs::create_directories(data / "hub" / "beta-00000002");
  // Both errors are counted, but only the text of the first is logged. The batch holds no file
  // events, hence "from 0 events" below.
  run_batch({system::WatchError{"queue overflowed"}, system::WatchError{"second"}});
  EXPECT_THAT(new_log(), HasSubstr("hub: hub watcher received 2 error(s) (first: queue overflowed); triggering full "
                                   "rescan"));
  std::vector<std::string> globals;
  std::vector<std::string> projects;
  for (const auto& payload : sink.payloads("hub-changed")) {
    if (payload["project"] == "") {
      globals.push_back(payload["areas"][0]);
    } else {
      projects.push_back(payload["project"]);
      // A single empty area stands for the whole project; the log writes it as "project".
      EXPECT_EQ(payload["areas"], Json::array({""}));
    }
  }
  // The rescan announces these eleven areas. Links and the Grok sign-in, which the classifier also
  // flags, are not among them.
  EXPECT_THAT(globals, ElementsAre("agents", "mail", "calendar", "crm", "data", "vault", "bots", "hq", "settings",
                                   "momentum", "celebration"));
  EXPECT_THAT(projects, ElementsAre("alpha-00000001", "beta-00000002"));
  EXPECT_THAT(new_log(), HasSubstr("watcher: alpha-00000001 changed (project) from 0 events in"));
}

TEST_F(HubWatchTest, MissionsChangesAreGradedBeforeTheirEventAndFoldIntoOneMoreQueuePass) {
  {
    std::lock_guard lock(work_mutex);
    // Holds the first queue look open, so that the request for b-2 is sure to come while a pass is
    // running.
    hold_queue = true;
  }
  run_batch({write(data / "hub" / "a-1" / "missions" / "4.json"), write(data / "hub" / "b-2" / "missions" / "1.json"),
             write(data / "hub" / "c-3" / "issues" / "2.json")});
  {
    std::unique_lock lock(work_mutex);
    // The look runs on another thread and may not have begun when run_batch returns.
    ASSERT_TRUE(work_changed.wait_for(lock, 5s, [this] { return !queue_looks.empty(); }));
    // Each project's round is asked for before its own window event; c-3 changed no missions.
    EXPECT_THAT(graded, ElementsAre(std::pair<std::string, std::size_t>{"a-1", 0},
                                    std::pair<std::string, std::size_t>{"b-2", 1}));
    // Only one look has begun: the request for b-2 did not start a second one beside it.
    EXPECT_THAT(queue_looks, ElementsAre("a-1"));
  }
  // The second project's ask came while the first pass ran: one more pass, then idle.
  EXPECT_EQ(queue_wake_state_for_testing(), 2);
  release_queue();
  wait_for_queue_idle();
  std::lock_guard lock(work_mutex);
  // The extra pass looks for a-1 again, the project that started the passes, and not for b-2,
  // whose request it absorbed.
  EXPECT_THAT(queue_looks, ElementsAre("a-1", "a-1"));
  EXPECT_EQ(sink.payloads("hub-changed").size(), 3u);
  EXPECT_THAT(new_log(), HasSubstr("app: queue of a-1 woken by a missions change: looked in "));
}

TEST_F(HubWatchTest, AFullRescanGradesEveryProject) {
  fs::create_directories(data / "hub" / "alpha-00000001");
  fs::create_directories(data / "hub" / "beta-00000002");
  run_batch({system::WatchError{"queue overflowed"}});
  // The grading rounds are complete when run_batch returns, but the queue looks may still be
  // running.
  wait_for_queue_idle();
  std::lock_guard lock(work_mutex);
  std::vector<std::string> projects;
  for (const auto& [project, sent] : graded) projects.push_back(project);
  EXPECT_THAT(projects, ElementsAre("alpha-00000001", "beta-00000002"));
  // The number of looks depends on timing, since a second request may or may not meet a running
  // pass, so only the presence of one is checked.
  EXPECT_FALSE(queue_looks.empty());
}

TEST_F(HubWatchTest, ALoneLockFileIsSummarisedAtOnce) {
  // With nothing reported before, the first burst of noise is summarised without waiting for the
  // interval.
  run_batch({write(data / "hub" / "p-1" / "git.lock")});
  EXPECT_TRUE(sink.payloads("hub-changed").empty());
  EXPECT_THAT(new_log(), HasSubstr("hub: watcher: ignored lock/temp file changes (git.lock) from 1 events; nothing "
                                   "sent to the sidebar"));
}

TEST_F(HubWatchTest, TemporaryFileRenamedIntoPlaceIsAnIssueChangeAndNoNoise) {
  fs::path dir = data / "hub" / "p-1" / "issues";
  // The steps of an atomic save: the temporary file appears, its name goes away and the final name
  // arrives. The real change in the batch keeps the temporary names out of the log.
  run_batch({WatchEvent{WatchKind::create, ModifyKind::any, {dir / ".7.json.1.1.tmp"}},
             WatchEvent{WatchKind::modify, ModifyKind::name, {dir / ".7.json.1.1.tmp"}},
             WatchEvent{WatchKind::modify, ModifyKind::name, {dir / "7.json"}}});
  auto sent = sink.payloads("hub-changed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["areas"], Json::array({"issues"}));
  EXPECT_THAT(new_log(), ::testing::Not(HasSubstr("ignored lock/temp")));
}

TEST(IgnoredChangesSummary, FirstBurstAtOnceThenOnePer300Seconds) {
  NoiseSummaryState state;
  // A made-up time line: the times are passed in, so 300 seconds can go by without waiting.
  Clock::time_point t0{};
  auto first = summarize_ignored_changes(state, {"git.lock"}, 2, t0 + 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "watcher: ignored lock/temp file changes (git.lock) from 2 events; nothing sent to the sidebar");
  // Held back, as only 9 seconds have passed since the first summary; its names and events are
  // kept in the state for the next one.
  EXPECT_FALSE(summarize_ignored_changes(state, {"a.tmp", "issues/"}, 3, t0 + 10s));
  EXPECT_FALSE(summarize_ignored_changes(state, {"b.tmp", "c.tmp"}, 1, t0 + 200s));
  // Exactly 300 seconds after the summary at 1 s, which is enough. The text covers the two held
  // bursts and this one: 3 + 1 + 4 = 8 events, and 10 s to 301 s is 291 s. Only the first three
  // names are listed, so c.tmp and d.tmp are missing.
  auto later = summarize_ignored_changes(state, {"d.tmp"}, 4, t0 + 301s);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later,
            "watcher: ignored lock/temp file changes (a.tmp, issues/, b.tmp) in 3 bursts from 8 events over 291 s; "
            "nothing sent to the sidebar");
  // A clock that went back holds the next summary.
  EXPECT_FALSE(summarize_ignored_changes(state, {"e.tmp"}, 1, t0 + 100s));
}

TEST(ChangeLogLine, SortsAreasAndNamesTheWholeProject) {
  // The repeated "issues" is printed once. The empty area sorts first and appears as "project".
  EXPECT_EQ(format_change_log("p-1", {"missions", "issues", "", "issues"}, 5, 41),
            "watcher: p-1 changed (project, issues, missions) from 5 events in 41 ms; sent to the window");
}

// Writes `relative` below `data` from a separate process, as the companion would:
// a hidden temporary sibling renamed over the file.
void write_from_child(const fs::path& data, const fs::path& folder, const std::string& name) {
  // The paths are put together before the fork, so the child only needs their characters.
  std::string dir = (data / folder).string();
  // For 7.json this is .7.json.tmp, a name the watcher treats as noise, so the issue change has to
  // come from the rename.
  std::string temp = dir + "/." + name + ".tmp";
  std::string target = dir + "/" + name;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain system calls between fork and _exit.
    std::string partial;
    // Makes each folder on the way down: for /a/b it calls mkdir on /a and then on /a/b, each time
    // the next character is a slash or the end. Folders that already exist just make the call
    // fail, which is ignored.
    for (const char* c = dir.c_str(); *c; ++c) {
      partial.push_back(*c);
      if (c[1] == '/' || c[1] == 0) ::mkdir(partial.c_str(), 0700);
    }
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(2);
    const char body[] = "{\"id\":7,\"title\":\"From elsewhere\"}";
    // The terminating zero is left out of the length, so the file holds only the JSON. A short
    // write counts as a failure.
    bool ok = ::write(fd, body, sizeof body - 1) == static_cast<ssize_t>(sizeof body - 1);
    ::close(fd);
    ::_exit(ok && ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  // Once the child has ended with 0, the file is in place under its final name. Exit code 2 means
  // that the temporary file could not be opened, 3 that writing or renaming failed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs the watcher over a real file watch. A test calls start() itself, so it decides which
// folders exist before the watch begins. The channel is kept here because closing it is how the
// thread is told to end.
struct LiveWatch : HubWatchTest {
  std::shared_ptr<system::WatchChannel> channel;
  std::thread thread;

  void start() {
    auto inputs = prepare_hub_watch(bus, data.path(), data / "no-grok");
    ASSERT_TRUE(inputs);
    channel = inputs->events;
    // The inputs are moved through a shared pointer: the lambda's captures are const when it runs,
    // but what the pointer refers to can still be moved from.
    thread = std::thread(
        [moved = std::make_shared<HubWatchInputs>(std::move(*inputs))] { run_hub_watch(std::move(*moved)); });
  }
  void TearDown() override {
    // Closing comes first, since the join would otherwise wait for a watcher that has no reason to
    // end.
    if (channel) channel->close();
    if (thread.joinable()) thread.join();
  }
  // The predicate keeps its own copy of the id, so it does not depend on the caller's string.
  static std::function<bool(const Json&)> change_of(std::string project) {
    return [project](const Json& p) { return p["project"] == project; };
  }
};

TEST_F(LiveWatch, AnIssueWrittenByAnotherProcessReachesTheWindow) {
  fs::create_directories(data / "hub" / "shop-1a2b3c4d" / "issues");
  start();
  write_from_child(data.path(), fs::path("hub") / "shop-1a2b3c4d" / "issues", "7.json");
  Json change = sink.wait_for("hub-changed", change_of("shop-1a2b3c4d"));
  ASSERT_FALSE(change.is_null()) << "no hub-changed for the project";
  EXPECT_EQ(change["areas"], Json::array({"issues"}));
  EXPECT_GT(change["epoch"].get<std::uint64_t>(), 0u);
  EXPECT_THAT(new_log(), HasSubstr("app: hub watcher started on " + (data / "hub").string()));
}

TEST_F(LiveWatch, AProjectHubCreatedAfterTheStartIsFollowed) {
  start();
  write_from_child(data.path(), fs::path("hub") / "new-00c0ffee" / "issues", "7.json");
  // Making the folders can already cause an event for this project without its issues, so the wait
  // passes over changes until one names "issues".
  Json change = sink.wait_for("hub-changed", [](const Json& p) {
    if (p["project"] != "new-00c0ffee") return false;
    auto areas = p["areas"].get<std::vector<std::string>>();
    return std::find(areas.begin(), areas.end(), "issues") != areas.end();
  });
  EXPECT_FALSE(change.is_null()) << "the issue in the new project's folder was not reported";
}

TEST_F(LiveWatch, SettingsWrittenIntoTheDataFolderAreAGlobalChange) {
  start();
  // The "." stands for the data folder itself, where settings.json is a global file; the event
  // therefore carries an empty project and the epoch 0.
  write_from_child(data.path(), ".", "settings.json");
  Json change = sink.wait_for("hub-changed", change_of(""));
  ASSERT_FALSE(change.is_null());
  EXPECT_EQ(change["areas"], Json::array({"settings"}));
  EXPECT_EQ(change["epoch"], 0);
}

TEST_F(HubWatchTest, WithoutAHubFolderNoWatchStarts) {
  // The data folder's place is taken by a file: nothing below it can be made.
  fs::path blocked = data / "blocked";
  std::ofstream(blocked) << "x";
  // A failed start gives back an empty result instead of inputs, and the reason goes to the log
  // after the path.
  EXPECT_FALSE(prepare_hub_watch(bus, blocked, data / "no-grok"));
  EXPECT_THAT(new_log(), HasSubstr("app: hub watcher could not watch " + (blocked / "hub").string() + ": "));
  EXPECT_THAT(new_log(), ::testing::Not(HasSubstr("hub watcher started on " + (blocked / "hub").string())));
}

}  // namespace
}  // namespace bm::app::hub_watch
