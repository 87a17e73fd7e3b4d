/*
 * Runs passes of start_due_queued_missions over a real hub in a temporary git project and checks
 * which missions start, in what order and why others are held. Each pass repairs queued records,
 * collects the due missions, lets a budget plan them, launches the planned ones and hands
 * successful launches on as session starts. The main fixture replaces the budget, launch and
 * session steps with recorders; a derived fixture puts the real budget back over a machine whose
 * memory the test sets. Tests queue records first, run a pass, then read the records from disk
 * again, since a pass reports much of its outcome there.
 */
#include "missions/queued_starts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>


#include "git/command.h"
#include "hub/hub_issue.h"
#include "hub/issue_record.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/waits/run_state.h"
#include "reliability/appless_lock.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::app::missions {
namespace {

namespace fs = std::filesystem;

class QueuedStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to be a git repository before the hub is looked up for it.
    fs::create_directories(project);
    auto init = reliability::wait_with_timeout(git::git_command({"init", "-q"}, project), std::chrono::seconds(30), false);
    ASSERT_TRUE(init.has_value() && init->success);
    auto opened = mission::hub_for_project(data.path(), project);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    hub = *opened;
    // The hub folder's name is what the budget and the log use to identify the project.
    name = hub.hub_folder.filename().string();
    services = default_queued_start_services();
    // This budget records its input and lets every due mission through, so the order of launches
    // shows the order of the queue alone.
    services.plan_queued_starts = [this](const std::string& p, std::size_t live, const std::vector<BudgetEntry>& due) {
      planned.push_back({p, live, due});
      return due;
    };
    services.keep_budget_projects = [this](const std::vector<std::string>& names) { kept = names; };
    // The attempt is recorded before the error table is consulted, so `launched` also lists
    // launches that then fail; `sessions_started` shows the ones that succeeded.
    services.launch = [this](const mission::Hub&, std::int64_t id, const std::string& actor)
        -> std::expected<sessions::MissionSessionStart, std::string> {
      launched.push_back(id);
      actors.push_back(actor);
      if (auto error = launch_errors.find(id); error != launch_errors.end()) return std::unexpected(error->second);
      sessions::MissionSessionStart start;
      start.mission = static_cast<std::uint64_t>(id);
      start.author = "Codex 1A2B";
      return start;
    };
    services.start_session = [this](sessions::MissionSessionStart start) { sessions_started.push_back(*start.mission); };
  }

  // A queued mission the queue may start.
  void queue(std::int64_t id, const std::function<void(hub::Mission&)>& change = {}) {
    hub::Mission m;
    m.id = id;
    m.title = fmt::format("Mission {}", id);
    m.goal = "do";
    m.status = "planning";
    m.queued = true;
    m.extra.set("auto", true);
    if (change) change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }

  struct Plan {
    std::string project;
    std::size_t live;
    std::vector<BudgetEntry> due;
  };

  bm::testing::TempDir data{"bm-data"};
  // Points the app's data home at the temporary folder, and so has to be declared after `data`.
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::TempDir work{"bm-work"};
  fs::path project = work / "proj";
  mission::Hub hub;
  std::string name;
  QueuedStartServices services;
  std::vector<Plan> planned;
  std::vector<std::string> kept;
  std::vector<std::int64_t> launched;
  std::vector<std::string> actors;
  std::vector<std::int64_t> sessions_started;
  // Launch failures by mission id; an id without an entry launches successfully.
  std::map<std::int64_t, std::string> launch_errors;
};

TEST_F(QueuedStarts, StartsOnlyDueMissionsInPriorityOrder) {
  queue(1);
  queue(2, [](auto& m) { m.extra.set("mergePriority", true); });
  queue(3, [](auto& m) { m.paused = true; });
  queue(4, [](auto& m) { m.stuck = true; });
  queue(5, [](auto& m) { m.directory = "/somewhere"; });
  queue(7, [](auto& m) { m.queued = false; });  // not merged: holds back 6
  queue(6, [](auto& m) { m.extra.set("after", Json::array({7})); });
  // None of these entries holds mission 8 back: 99 does not exist, and "7" and 7.5 are not integer
  // ids, though an integer 7 does hold back mission 6.
  queue(8, [](auto& m) { m.extra.set("after", Json::array({99, "7", 7.5})); });
  queue(9, [](auto& m) { m.extra.set("byUser", true); });
  // A conflict on the work branch goes ahead of mission 2, which has merge priority despite its
  // lower id.
  queue(10, [](auto& m) {
    m.extra.set("origin", "work-branch-conflict");
    m.extra.set("byUser", true);
  });
  queue(11, [](auto& m) { m.status = "merged"; });

  bm::testing::LogSince log;
  auto report = start_due_queued_missions(services);
  EXPECT_EQ(kept, std::vector<std::string>{name});
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].project, name);
  EXPECT_EQ(planned[0].live, 1u);  // mission 5 holds a folder
  // Four steps of rank show here: 10 for the conflict, 2 for merge priority, 9 because the user
  // asked, then 1 and 8 by id. The last field repeats `byUser`, true for 10 and 9. Left out are 3
  // (paused), 4 (stuck), 5 (has a folder), 6 (waits for 7), 7 (not queued) and 11 (merged).
  EXPECT_EQ(planned[0].due, (std::vector<BudgetEntry>{{"10", 10, true}, {"2", 2, false}, {"9", 9, true},
                                                      {"1", 1, false}, {"8", 8, false}}));
  EXPECT_EQ(launched, (std::vector<std::int64_t>{10, 2, 9, 1, 8}));
  EXPECT_EQ(actors.front(), "Me");
  EXPECT_EQ(sessions_started, launched);
  EXPECT_EQ(report.started, 5u);
  EXPECT_TRUE(log.has(fmt::format("mission: auto-started queued mission 10 in {}", name)));
}

TEST_F(QueuedStarts, LaunchErrorsLeaveTheMissionQueuedOrMarkItStuck) {
  queue(1);
  queue(2);
  queue(3);
  // The three errors stand for three outcomes: a passing obstacle that leaves the record clean, a
  // real failure that marks the mission stuck, and a start already under way that is just logged.
  launch_errors[1] = "Another merge is running. It will be retried shortly.";
  launch_errors[2] = "The branch is gone.";
  launch_errors[3] = "launch-busy: This mission is already being started.";
  bm::testing::LogSince log;
  auto report = start_due_queued_missions(services);
  // The report counts attempts, not successes: all three launches failed, yet it says 3.
  EXPECT_EQ(report.started, 3u);
  EXPECT_TRUE(sessions_started.empty());

  auto waiting = stored(1);
  EXPECT_FALSE(waiting.extra.contains("startError"));
  EXPECT_EQ(waiting.queued, true);
  EXPECT_NE(waiting.stuck, true);
  EXPECT_TRUE(log.has(fmt::format(
      "queued mission 1 in {} waits for the next round: Another merge is running. It will be retried shortly.", name)));

  auto failed = stored(2);
  // The reason is stored along with the stuck mark, and a later pass reads it to decide whether
  // the mission may go back into the queue.
  ASSERT_NE(failed.extra.find("startError"), nullptr);
  EXPECT_EQ(*failed.extra.find("startError"), "The branch is gone.");
  EXPECT_EQ(failed.stuck, true);
  ASSERT_NE(failed.extra.find("stuckKind"), nullptr);
  EXPECT_EQ(*failed.extra.find("stuckKind"), "start-failed");
  EXPECT_TRUE(log.has(fmt::format("queued mission 2 in {} did not start: The branch is gone.", name)));

  EXPECT_FALSE(stored(3).extra.contains("startError"));
  EXPECT_TRUE(log.has(fmt::format("queued mission 3 in {} is already being started", name)));

  // The stuck mission is not tried again on the next round; the merge-locked one is.
  launched.clear();
  start_due_queued_missions(services);
  // The error table is unchanged, so 1 and 3 fail again; what counts is that they were tried,
  // while 2 was passed over as stuck.
  EXPECT_EQ(launched, (std::vector<std::int64_t>{1, 3}));
}

TEST_F(QueuedStarts, AMissionTheCompanionRunsWithoutTheAppIsNotStarted) {
  queue(4);
  // Holding the lock of mission 4 plays the part of a run outside the app. The pass must see it
  // and not launch a second run of the same mission.
  auto held = reliability::take_appless_lock(hub.hub_folder, 4);
  ASSERT_TRUE(held.has_value());
  bm::testing::LogSince log;
  auto report = start_due_queued_missions(services);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(report.started, 0u);
  EXPECT_TRUE(log.has(fmt::format(
      "appless: queued mission 4 in {} already runs without the app; taken over, not started again", name)));
  // Releases the lock. The record was left queued, so the very next pass starts the mission.
  held.reset();
  start_due_queued_missions(services);
  EXPECT_EQ(launched, std::vector<std::int64_t>{4});
}

TEST_F(QueuedStarts, AClaimHeldByAGoneSessionIsClearedAndStarted) {
  // The mission has an agent but no folder, and no session of that name exists in the fresh data
  // folder, so the claim would block it for good.
  queue(5, [](auto& m) { m.agent = "Codex 7D3E"; });
  bm::testing::LogSince log;
  start_due_queued_missions(services);
  EXPECT_EQ(launched, std::vector<std::int64_t>{5});
  auto freed = stored(5);
  EXPECT_FALSE(freed.agent.has_value());
  // The record had no engine before; clearing the claim also stores one, so that is not lost with
  // the agent's name.
  ASSERT_NE(freed.extra.find("engine"), nullptr);
  EXPECT_EQ(*freed.extra.find("engine"), "codex");
  EXPECT_TRUE(log.has("5 queued with no folder was held by Codex 7D3E, whose session is gone: claim cleared so it can start"));
}

TEST_F(QueuedStarts, ATransientStartErrorPutsTheMissionBackInTheQueue) {
  queue(6, [](auto& m) {
    m.stuck = true;
    // This is the Korean wording of the merge message used in English above. It must be recognised
    // in either language, or a mission that failed under another interface language would stay
    // stuck.
    m.extra.set("startError", "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다.");
  });
  queue(7, [](auto& m) {
    m.stuck = true;
    m.extra.set("startError", "The branch is gone.");
  });
  start_due_queued_missions(services);
  // One pass does both steps: it clears the old error and then launches the mission. Mission 7
  // failed for a lasting reason and is left alone.
  EXPECT_EQ(launched, std::vector<std::int64_t>{6});
  EXPECT_FALSE(stored(6).extra.contains("startError"));
  EXPECT_EQ(stored(7).stuck, true);
}

TEST_F(QueuedStarts, AHandOverThatNeverStartedIsMarkedAutoAndStarted) {
  auto issue = hub::create_issue(hub.hub_folder, "Fix the login", "", "Me");
  ASSERT_TRUE(issue.has_value()) << issue.error();
  double long_ago = hub::mission_time_now() - 600;
  // The issue was last changed 610 seconds ago and mission 1 was created 600 seconds ago, so the
  // issue has not moved since the hand-over.
  issue->updated = long_ago - 10;
  // Written straight to the issue's file, so that the record on disk carries the past time set
  // above.
  std::ofstream(hub::active_issue_path(hub.hub_folder, issue->id)) << hub::encode_issue(*issue);
  // Makes a mission as a hand-over leaves it: tied to the issue but without the auto mark, which
  // alone keeps the queue from starting it.
  auto handed = [&](std::int64_t id, double created) {
    queue(id, [&](auto& m) {
      m.extra.remove("auto");
      m.extra.set("issue", issue->id);
      m.created = created;
    });
  };
  handed(1, long_ago);                              // 10 minutes old: marked
  // Created an hour in the future, so its age stays below 15 seconds however slowly the test runs.
  handed(2, hub::mission_time_now() + 3'600);   // not yet 15 s old
  bm::testing::LogSince log;
  start_due_queued_missions(services);
  EXPECT_EQ(launched, std::vector<std::int64_t>{1});
  auto marked = stored(1);
  ASSERT_NE(marked.extra.find("auto"), nullptr);
  EXPECT_EQ(*marked.extra.find("auto"), true);
  EXPECT_TRUE(marked.extra.contains("engine"));
  EXPECT_TRUE(log.has("mission 1 queued by a hand-over that never started: marked auto so the queue can start it"));
  EXPECT_FALSE(stored(2).extra.contains("auto"));
}

// The real start budget over a machine the test sets, with the fixture's launch.
class QueuedStartsInBudget : public QueuedStarts {
 protected:
  static constexpr std::uint64_t GiB = system::kGiB;
  // Starts as an idle machine with plenty of free memory; tests change single fields between
  // passes.
  system::HostStatus machine{0.1, 16 * GiB, 16 * GiB, 8, system::MemoryPressure::normal};
  // The budget asks for the machine's state through the lambda, so a changed field takes effect on
  // the next pass. Its clock stands still, which keeps time from influencing the plan.
  system::AdmissionState budget{[this] { return machine; }, [] { return 1'800'000'000.0; }};
  // Built while the object is constructed, which is before SetUp runs, so it must come after
  // `machine` and `budget`. Planning stays real here, and therefore `planned` and `kept` are not
  // filled by these passes.
  QueuedStartServices real = [this] {
    auto built = default_queued_start_services(budget);
    built.launch = [this](const mission::Hub& h, std::int64_t id, const std::string& actor) {
      // Looks up `services.launch` at the time of the call. Copying the function here would catch
      // the default one, because SetUp has not yet put the recorder in its place.
      return services.launch(h, id, actor);
    };
    built.start_session = [this](sessions::MissionSessionStart start) { services.start_session(std::move(start)); };
    return built;
  }();
};

TEST_F(QueuedStartsInBudget, MissionsAreHeldForMemoryAndGoWhenItFrees) {
  machine.pressure = system::MemoryPressure::critical;
  queue(1);
  queue(2, [](auto& m) { m.extra.set("byUser", true); });

  bm::testing::LogSince held;
  auto report = start_due_queued_missions(real);
  EXPECT_EQ(report.started, 0u);
  EXPECT_TRUE(launched.empty()) << "critical pressure starts nothing, not even what the user asked for";
  // Being held is written into each record with a kind and a readable reason, so the wait can be
  // shown without asking the budget again.
  for (std::int64_t id : {1, 2}) {
    auto m = stored(id);
    ASSERT_NE(m.extra.find("memoryWait"), nullptr) << id;
    EXPECT_EQ(*m.extra.find("memoryWait"), "memory");
    ASSERT_NE(m.extra.find("memoryWaitReason"), nullptr);
    EXPECT_EQ(*m.extra.find("memoryWaitReason"),
              "System memory pressure is critical. Starts automatically once memory frees up.");
  }
  EXPECT_TRUE(held.has(fmt::format("memory: 2 queued mission(s) of {} wait for memory: memory pressure is critical (",
                                   name)))
      << held.text();
  EXPECT_TRUE(held.has("memory: mission 1 memory wait is memory (System memory pressure is critical."));

  // Nothing but the pressure changes; the same two records become due again without being queued
  // anew.
  machine.pressure = system::MemoryPressure::normal;
  bm::testing::LogSince freed;
  report = start_due_queued_missions(real);
  EXPECT_EQ(launched, (std::vector<std::int64_t>{2, 1})) << "in order: what the user asked for first";
  for (std::int64_t id : {1, 2}) {
    // All traces of the wait have to go, or a running mission would still look as if it were held.
    auto m = stored(id);
    for (const char* key : {"memoryWait", "memoryWaitDetail", "memoryWaitReason"})
      EXPECT_FALSE(m.extra.contains(key)) << id << " " << key;
  }
  EXPECT_TRUE(freed.has(fmt::format("memory: memory frees: 2 mission(s) of {} no longer wait (2 start now", name)))
      << freed.text();
  // The newline in the expected text makes sure that the line ends after "cleared", with no reason
  // attached.
  EXPECT_TRUE(freed.has("memory: mission 2 memory wait is cleared\n"));
}

TEST_F(QueuedStartsInBudget, MissionsBeyondTheFreePlacesKeepWaiting) {
  // The sum is (7 - 2) / 2 = 2.5, so two whole missions fit and the third has to wait.
  machine.available_memory = 7 * GiB;  // two missions of 2 GiB past the 2 GiB kept free
  // Saved out of order on purpose: the places go to the lowest ids, 1 and 2, not to the mission
  // queued first.
  for (std::int64_t id : {3, 1, 2}) queue(id);

  start_due_queued_missions(real);
  EXPECT_EQ(launched, (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(stored(1).extra.contains("memoryWait"));
  EXPECT_FALSE(stored(2).extra.contains("memoryWait"));
  auto held = stored(3);
  ASSERT_NE(held.extra.find("memoryWait"), nullptr);
  EXPECT_EQ(*held.extra.find("memoryWait"), "memory");
  // Besides the text there is a typed detail, which says that memory was low; this differs from
  // the critical pressure of the test before.
  auto detail = hub::read_memory_wait_detail(held);
  ASSERT_TRUE(detail.has_value());
  EXPECT_TRUE(std::holds_alternative<system::WaitDetail::MemoryLow>(detail->value));
}

TEST(QueuedStartsWithoutProjects, TellTheBudgetNothingIsKept) {
  bm::testing::TempDir data{"bm-empty"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  auto services = default_queued_start_services();
  // Optional, to tell apart "never called" and "called with an empty list". The second is
  // required, so that the budget can let go of projects that no longer exist.
  std::optional<std::vector<std::string>> kept;
  services.keep_budget_projects = [&](const std::vector<std::string>& names) { kept = names; };
  auto report = start_due_queued_missions(services);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(report.started, 0u);
  EXPECT_EQ(report.launch_ms, 0u);
}

}  // namespace
}  // namespace bm::app::missions
