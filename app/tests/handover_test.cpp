// Hand-overs to a mission's agent against real hub files, real session folders and a
// real process in the place of an old session's terminal host.
#include "handover.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/session_host.h"
#include "app_start.h"
#include "commands/issues.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "reliability/crash_guard.h"
#include "reliability/reporting.h"
#include "sessions/headless_queue.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What reached the window-less runner: the one way out of a start when no companion
// program is there to host a terminal.
struct HeadlessRuns {
  // Held by the runner lambda while it adds a run and by the tests while they look at the list,
  // since a start may be handled on another thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<sessions::MissionSessionStart> runs;

  // Returns at once when a run was recorded before the call, as the condition is checked before
  // sleeping; gives nothing after ten seconds. The run is copied and stays in the list, so a
  // second call gives the same first run again.
  std::optional<sessions::MissionSessionStart> wait_one() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [&] { return !runs.empty(); })) return std::nullopt;
    return runs.front();
  }
};

// Each test works on a hub folder made for its temporary project, with mission 7 as the one
// mission. The hand-over services are the default ones except at the edges: a session start ends
// in the recorded runs, and a request to close a session tab is noted in `closes` and answered
// with an error.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = hub::hub_folder_name(project.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
    runs = std::make_shared<HeadlessRuns>();
    services = default_handover_services();
    auto session_services = sessions::default_mission_session_services();
    // With no companion program found, a start falls through to `run_headless`, where the test can
    // see it.
    session_services.zor = [] { return std::optional<fs::path>(); };
    // The lambda holds its own shared pointer, so the record stays valid even if a start finishes
    // after the fixture is gone.
    session_services.run_headless = [runs = runs](sessions::HeadlessRun run) {
      std::lock_guard lock(runs->mutex);
      runs->runs.push_back(run.start);
      runs->changed.notify_all();
    };
    // The session services are captured by value because the local variable ends with SetUp, while
    // this function is called later by the tests.
    services.start_mission_session = [session_services](sessions::MissionSessionStart start) {
      return sessions::start_mission_session(std::move(start), session_services);
    };
    // The answer is an error in both modes; what differs is whether the host process is still
    // alive afterwards. That lets the tests tell a close that really failed from one that only
    // reported failure.
    services.close_session_tab = [this](const fs::path&, const std::string& id) -> std::expected<void, std::string> {
      closes.push_back(id);
      if (close_ends_host) end_hosts();
      return std::unexpected(std::string("the tab would not close"));
    };
  }
  // The router and the hand-off are shared by the whole process and may hold references to this
  // fixture or to a test's locals, so they are cleared first. The hosts end before the session
  // folders they were started on are removed.
  void TearDown() override {
    set_comment_router(nullptr);
    commands::set_comment_hand_off(nullptr);
    end_hosts();
    // The error code overload keeps remove_all from throwing, so one failed removal does not stop
    // the next.
    std::error_code ec;
    fs::remove_all(hub, ec);
    fs::remove_all(system::data_dir() / "sessions", ec);
  }

  // Every call saves mission 7 again, so a test can change its agent or extra fields by saving
  // once more. If saving fails, the test is marked failed and the unsaved mission is returned,
  // which lets the caller run on.
  hub::Mission save(std::optional<std::string> agent, Json extra = Json::object()) {
    hub::Mission m;
    m.id = 7;
    m.title = "tidy the cart";
    m.status = "running";
    m.directory = worktree.path().string();
    m.agent = std::move(agent);
    for (auto& [key, value] : extra.items()) m.extra.set(key, value);
    auto saved = hub::save_mission(hub, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : m;
  }

  // A session folder of mission 7 whose host is a real running process.
  void session(const std::string& id, const std::string& author) {
    fs::path folder = system::data_dir() / "sessions" / id;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host starts. Its author is what a hand-over compares with the mission's agent.
    std::ofstream(folder / "meta.json") << Json{{"author", author}, {"hub", hub.string()}, {"mission", 7}}.dump();
    hosts.push_back(std::make_unique<bm::testing::HostStandIn>(folder));
    // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
    ASSERT_TRUE(agent::live_host_pid(folder / "sock"));
  }
  void end_hosts() { hosts.clear(); }

  testing::TempDir project{"bm-cart"};
  testing::TempDir worktree{"bm-cart-work"};
  fs::path hub;
  std::shared_ptr<HeadlessRuns> runs;
  HandoverServices services;
  // The ids of the sessions asked to close, in order; empty means that no close was tried.
  std::vector<std::string> closes;
  std::vector<std::unique_ptr<bm::testing::HostStandIn>> hosts;
  // Set before the hand-over to make the host disappear during the close, although the close still
  // reports an error.
  bool close_ends_host = false;
};

TEST_F(HandoverTest, WordsStartTheRecordedAgentOrANewAgentOfTheEngineTheMissionWasHandedTo) {
  // No engine is saved here, so the expected "codex" has to come from the agent's name, "Codex
  // 1A2B".
  auto own = prepare_words_start(hub, save("Codex 1A2B"), "fix the total");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->author, "Codex 1A2B");
  EXPECT_EQ(own->engine, "codex");
  EXPECT_EQ(own->mission, 7u);
  EXPECT_EQ(own->prompt, "fix the total");
  EXPECT_EQ(own->directory, worktree.path().string());
  EXPECT_EQ(own->project_folder, project.path().string());

  // The saved engine disagrees with the recorded agent and wins: the author becomes a new name.
  // Only its start, "Claude ", can be checked, as the rest is not fixed.
  auto handed = prepare_words_start(hub, save("Codex 1A2B", {{"engine", "claude"}, {"effort", "high"}}), "w");
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->engine, "claude");
  EXPECT_EQ(handed->author.rfind("Claude ", 0), 0u) << handed->author;
  EXPECT_EQ(handed->effort, "high");

  EXPECT_FALSE(prepare_words_start(hub, save(std::nullopt), "w"));
  auto gone = save("Codex 1A2B");
  // Only the copy in memory changes; the saved mission still names the existing folder. The
  // refusal therefore depends on the mission passed in.
  gone.directory = (worktree.path() / "removed").string();
  EXPECT_FALSE(prepare_words_start(hub, gone, "w"));
}

TEST_F(HandoverTest, WordsNoAgentCanTakeAreLeftForTheUserWithAStuckMark) {
  testing::LogSince log;
  // False means the words were neither delivered nor kept for another try: with no agent and no
  // engine there is nobody to start.
  EXPECT_FALSE(hand_words_to_mission_agent(hub, save(std::nullopt), "rebase please", services));
  auto stored = hub::read_mission_file(hub, 7);
  ASSERT_TRUE(stored);
  const Json* mark = stored->extra.find("undelivered");
  // The mark points into `stored`, which has to stay alive while it is read.
  ASSERT_TRUE(mark);
  EXPECT_EQ((*mark)["words"], "rebase please");
  EXPECT_EQ((*mark)["tries"], 1);
  EXPECT_TRUE(stored->stuck.value_or(false));
  // The 7 is the mission's number, not a count of words: the text has two.
  EXPECT_TRUE(log.has("7 words for its agent reached none (NoAgent, try 1): left for the user with an alert"));
  EXPECT_TRUE(closes.empty());
}

TEST_F(HandoverTest, WordsForTheRecordedAgentAreTypedIntoItsLiveSessionWithoutAClose) {
  // The session's author equals the mission's agent, so the words can go into the running session
  // and no new one is needed.
  session("s-own", "Codex 1A2B");
  testing::LogSince log;
  EXPECT_TRUE(hand_words_to_mission_agent(hub, save("Codex 1A2B"), "look again", services));
  EXPECT_TRUE(closes.empty());
  EXPECT_TRUE(log.has("request typed into Codex 1A2B's live session s-own")) << log.text();
}

TEST_F(HandoverTest, AnOldSessionThatWillNotCloseKeepsTheWordsForTheNextTry) {
  session("s-old", "Codex 1A2B");
  testing::LogSince log;
  // The engine differs from the old session's, so a new agent must take over, and the old session
  // has to close before it starts.
  auto m = save("Codex 1A2B", {{"engine", "claude"}});
  // True although nothing was delivered yet: the words are kept and a later try is planned.
  EXPECT_TRUE(hand_words_to_mission_agent(hub, m, "take over", services));
  EXPECT_EQ(closes, std::vector<std::string>{"s-old"});
  // The text stops after "Claude " because the rest of the new agent's name is not known
  // beforehand.
  EXPECT_TRUE(log.has("mission 7: previous session s-old did not close before handoff to Claude "));
  EXPECT_TRUE(
      log.has("7 words for its agent reached none (its old session would not close): tried again in 1m00s "
              "(try 1 of 3)"));
  auto stored = hub::read_mission_file(hub, 7);
  ASSERT_TRUE(stored && stored->extra.find("undelivered"));
  // The first of three tries has failed, so the mission waits for the next one and is not yet
  // marked stuck.
  EXPECT_FALSE(stored->stuck.value_or(false));
  // Gives a start made by mistake time to show up, while staying far below the one minute until
  // the next try.
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(runs->mutex);
  EXPECT_TRUE(runs->runs.empty());
}

TEST_F(HandoverTest, AFailedCloseWhoseHostIsGoneCountsAsClosedAndTheNewAgentStarts) {
  session("s-old", "Codex 1A2B");
  // The close still returns an error, but the host is gone when liveness is checked, and that
  // decides.
  close_ends_host = true;
  testing::LogSince log;
  // The mission begins with a mark from one earlier failed try, so the test can see a successful
  // hand-over remove it.
  auto m = save("Codex 1A2B", {{"engine", "claude"}, {"undelivered", {{"words", "x"}, {"at", 0.0}, {"tries", 1}}}});
  EXPECT_TRUE(hand_words_to_mission_agent(hub, m, "take over", services));
  EXPECT_EQ(closes, std::vector<std::string>{"s-old"});
  auto run = runs->wait_one();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->prompt, "take over");
  EXPECT_EQ(run->engine, "claude");
  EXPECT_TRUE(log.has("7 words kept for its agent reached it"));
  auto stored = hub::read_mission_file(hub, 7);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->extra.find("undelivered"));
}

TEST_F(HandoverTest, PhoneCommentsFollowTheRouting) {
  save("Codex 1A2B");
  std::vector<std::string> routed;
  // Replaces the routing with one that notes its arguments and gives a fixed answer. The answer is
  // copied into it, while `routed` is shared by all the calls.
  auto route = [&](CommentRouting answer) {
    services.route_comment = [&routed, answer](const mission::Hub& project, std::uint64_t issue,
                                               std::string_view comment) {
      routed.push_back(fmt::format("{}|{}|{}", project.project_folder.string(), issue, comment));
      return answer;
    };
  };

  route(std::unexpected(std::string("There is no issue #5.")));
  testing::LogSince refused;
  hand_phone_comment_to_agent(hub, 5, "hello", services);
  // The caller passes only the hub; the project folder in the routing's arguments was looked up
  // from it.
  EXPECT_EQ(routed, std::vector<std::string>{fmt::format("{}|5|hello", project.path().string())});
  EXPECT_TRUE(refused.has("#5 phone comment not handed on: There is no issue #5."));

  // An empty optional is a success with no agent to start: the comment is kept and nothing is
  // logged.
  route(std::optional<sessions::MissionSessionStart>());
  testing::LogSince kept;
  hand_phone_comment_to_agent(hub, 5, "a note", services);
  EXPECT_FALSE(kept.has("phone comment"));

  sessions::MissionSessionStart start;
  start.mission = 7;
  start.engine = "codex";
  start.author = "Codex 9C9C";
  start.prompt = "the comment, for the agent";
  start.hub = hub.string();
  start.issue = 5;
  route(std::optional(start));
  testing::LogSince handed;
  hand_phone_comment_to_agent(hub, 5, "do it", services);
  EXPECT_TRUE(handed.has("#5 phone comment handed to its agent"));
  auto run = runs->wait_one();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->prompt, "the comment, for the agent");

  // Without this file the hub no longer tells its project folder, so the hand-over stops before
  // the routing is asked. The list is cleared because it still holds the three earlier calls.
  fs::remove(hub / "folder.json");
  routed.clear();
  testing::LogSince unrecorded;
  hand_phone_comment_to_agent(hub, 5, "again", services);
  EXPECT_TRUE(routed.empty());
  EXPECT_TRUE(unrecorded.has("#5 phone comment not handed on: This project has no folder recorded."));
}

}  // namespace
}  // namespace bm::app

namespace bm::app {
namespace {

TEST_F(HandoverTest, WindowCommentsGoThroughTheInstalledRouting) {
  // Has to run before a router is installed, as it checks the answer given when there is none.
  auto refused = hand_window_comment_to_agent(project.path(), hub, 5, "hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no mission engine is running.");

  std::vector<std::string> seen;
  // The router refers to locals of this test, so it is taken out again below before they end.
  set_comment_router([&](const mission::Hub& routed, std::uint64_t issue, std::string_view comment) -> CommentRouting {
    seen.push_back(fmt::format("{}|{}|{}", routed.project_folder.string(), issue, comment));
    if (comment == "a note") return std::optional<sessions::MissionSessionStart>();
    sessions::MissionSessionStart start;
    start.engine = "codex";
    start.author = "Codex 9C9C";
    start.prompt = std::string(comment);
    start.hub = hub.string();
    start.issue = issue;
    return start;
  });
  testing::LogSince log;
  // A comment that starts no agent still counts as handled, so this is true just as for the next
  // one.
  EXPECT_TRUE(hand_window_comment_to_agent(project.path(), hub, 5, "a note"));
  EXPECT_FALSE(log.has("Codex 9C9C"));
  EXPECT_TRUE(hand_window_comment_to_agent(project.path(), hub, 5, "do it"));
  set_comment_router(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{fmt::format("{}|5|a note", project.path().string()),
                                            fmt::format("{}|5|do it", project.path().string())}));
  // No companion program beside this test: the agent is handed to the window-less runner.
  EXPECT_TRUE(log.has("issue: #5 agent Codex 9C9C started without a window")) << log.text();
  // The run fails without the tool; it must be over before this test's folders go.
  for (int i = 0; i < 500 && !sessions::headless_agent_runs_idle(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sessions::headless_agent_runs_idle());
}

TEST_F(HandoverTest, AWindowCommentReachesTheAgentOfTheIssuesMissionThroughTheProgramsWiring) {
  static shell::EventBus events;  // the mission hooks keep a pointer to it
  // Installs the comment router that the next line checks for; TearDown takes it out again.
  wire_mission_work(events);
  ASSERT_TRUE(comment_router());
  // The program's hand-off, with this test's way out of the session start.
  commands::set_comment_hand_off([this](const fs::path& folder, const fs::path& h, std::int64_t issue,
                                        std::string_view text) {
    return hand_window_comment_to_agent_using(folder, h, issue, text, services);
  });
  ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
  // Declared before the dispatcher built on it, so it is destroyed after it.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
  commands::register_all(dispatcher);

  save("Codex 1A2B", {{"effort", "high"}});
  // The card's issue number is looked up from the mission's, as the two need not be equal.
  auto card = hub::find_issue_number(hub, 7);
  ASSERT_TRUE(card);
  testing::LogSince log;
  auto page = dispatcher.call("comment_issue",
                              {{"project", hub.filename().string()}, {"id", *card}, {"text", "Make it \"blue\"\n파랗게"}});
  ASSERT_TRUE(page) << page.error();
  // The stored comment keeps its line break, while the prompt checked below has a space in its
  // place. The inner quotes stay as they are in both.
  EXPECT_EQ(page->at("commentList").back().at("text"), "Make it \"blue\"\n파랗게");

  auto run = runs->wait_one();
  ASSERT_TRUE(run) << log.text();
  EXPECT_EQ(run->mission, 7u);
  EXPECT_EQ(run->issue, static_cast<std::uint64_t>(*card));
  EXPECT_EQ(run->author, "Codex 1A2B");
  EXPECT_EQ(run->engine, "codex");
  EXPECT_EQ(run->effort, "high");
  EXPECT_EQ(run->directory, worktree.path().string());
  EXPECT_EQ(run->hub, hub.string());
  EXPECT_EQ(run->project_folder, project.path().string());
  EXPECT_NE(run->prompt.find("\"Make it \"blue\" 파랗게\""), std::string::npos) << run->prompt;
  // The length counts characters, not bytes: 14 up to the closing quote, one line break and three
  // Korean syllables make 18, where UTF-8 takes 24 bytes.
  EXPECT_TRUE(log.has(fmt::format("#{} comment (18 chars) goes to Codex 1A2B, the agent of mission 7", *card)))
      << log.text();
  EXPECT_FALSE(log.has("not handed on"));

  // An issue nobody works on keeps the comment, and no agent is started for it.
  hub::Issue note = *hub::create_issue(hub, "A note", "", "Me");
  ASSERT_TRUE(dispatcher.call("comment_issue", {{"project", hub.filename().string()}, {"id", note.id}, {"text", "later"}}));
  EXPECT_TRUE(log.has(fmt::format("#{} comment waits: nobody works on it yet", note.id)));
  std::lock_guard lock(runs->mutex);
  // The one run is that of the first comment, which `wait_one` left in the list.
  EXPECT_EQ(runs->runs.size(), 1u);
}

}  // namespace
}  // namespace bm::app
