/*
 * Checks how a mission's start data is turned into a session request, and how starts are run when
 * there is no companion program to open a terminal. The request tests are plain conversions
 * compared with one shared set of values. The queue tests hold a job open with a promise, check
 * what waits behind it, and then let it go. Queue state belongs to the process and is reached by
 * key, so each test uses a hub or key of its own.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "sessions/headless_queue.h"
#include "sessions/mission_session.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::app::sessions {
namespace {

// The tests below repeat these values as literals, so a change here has to be made there too.
// Tests that need another issue, hub or prompt change the returned copy.
MissionSessionStart prepared(std::optional<std::string> model) {
  return MissionSessionStart{.mission = 4,
                             .engine = "codex",
                             .effort = "high",
                             .directory = "/w/wt-4",
                             .prompt = "do it",
                             .author = "Codex 9A1B",
                             .hub = "/w/hub",
                             .project_folder = "/w/p",
                             .model = std::move(model),
                             .issue = 31};
}

TEST(MissionSessionRequest, CarriesEveryFieldAndTheModelAsTheOnlyVariable) {
  auto plain = mission_session_request(prepared(std::nullopt));
  EXPECT_EQ(plain.mission, 4);
  EXPECT_EQ(plain.issue, 31);
  EXPECT_EQ(plain.engine, "codex");
  EXPECT_EQ(plain.effort, "high");
  EXPECT_EQ(plain.cwd, "/w/wt-4");
  EXPECT_EQ(plain.project, "/w/p");
  EXPECT_EQ(plain.hub, "/w/hub");
  EXPECT_EQ(plain.name, "Codex 9A1B");
  EXPECT_EQ(plain.request, "do it");
  EXPECT_TRUE(plain.env.empty());

  // The start holds the issue as a plain number and the request as an optional one: 0 means no
  // issue and must come out empty, not as issue 0.
  auto no_issue = prepared(std::nullopt);
  no_issue.issue = 0;
  EXPECT_EQ(mission_session_request(no_issue).issue, std::nullopt);

  // The whole list is compared, so a second variable beside the model would fail here.
  auto with_model = mission_session_request(prepared("gpt-5"));
  EXPECT_EQ(with_model.env, (agent::EnvList{{"BRINDLEMOR_MODEL", "gpt-5"}}));
}

TEST(MissionSessionRequest, ALaunchPlanBecomesTheStart) {
  mission::IssueStartPlan plan{.mission = 4,
                               .engine = "codex",
                               .effort = "",
                               .folder = "/w/wt-4",
                               .prompt = "do it",
                               .agent_label = "Codex 9A1B",
                               .hub_folder = "/w/hub",
                               .project_folder = "/w/p",
                               .resume = std::nullopt,
                               .issue = 31};
  auto start = mission_session_start(plan);
  auto expected = prepared(std::nullopt);
  // An empty effort in the plan becomes "default". The rest, including the unset model, must equal
  // the shared values.
  expected.effort = "default";
  EXPECT_EQ(start, expected);
}

TEST(WindowlessStart, WithoutTheCompanionASecondStartOfTheIssueWaitsBehindTheFirst) {
  bm::testing::LogSince log;
  std::promise<void> release;
  // Holds the first run at work until the log has been checked; without it the run could end early
  // and the second start would have nothing to wait behind.
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> both;
  auto services = default_mission_session_services();
  // An empty companion path sends the start down the windowless way, and the replaced runner below
  // keeps a real agent from being launched.
  services.zor = [] { return std::optional<std::filesystem::path>(); };
  services.run_headless = [&](HeadlessRun run) {
    released.wait();
    std::lock_guard lock(mutex);
    ran.push_back(run.start.prompt);
    // A promise can be set once, so it is set by the second run alone, after both prompts are
    // recorded.
    if (ran.size() == 2) both.set_value();
  };
  auto first = prepared(std::nullopt);
  first.hub = "/w/hub-windowless";
  first.prompt = "one";
  // There is no terminal session and so no id to return; an empty result here does not mean that
  // the start failed.
  EXPECT_EQ(start_mission_session(first, services), std::nullopt);
  // The copy keeps hub and issue, which puts it behind the first. Its start still returns at once,
  // although the first run is blocked.
  auto second = first;
  second.prompt = "two";
  EXPECT_EQ(start_mission_session(second, services), std::nullopt);
  EXPECT_TRUE(log.has("issue: #31 agent Codex 9A1B started without a window"));
  EXPECT_TRUE(log.has("issue: #31 agent Codex 9A1B queued behind the one at work without a window"));
  // The count covers waiting requests and leaves out the running one: one at work and one behind
  // it gives 1.
  EXPECT_TRUE(log.has("issue: #31 request waits for the agent on it to end (1 waiting)")) << log.text();
  EXPECT_FALSE(log.has("could not start in a terminal")) << "no terminal start without the companion";
  release.set_value();
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
}

TEST(WindowlessStart, TheQueueIsFreeAgainOnceItsWorkIsDone) {
  std::promise<void> done;
  // True means that this call started a worker for the key, false that the job was handed to one
  // already there.
  EXPECT_TRUE(headless_agent_queue("/h#1", [&] { done.set_value(); }));
  done.get_future().wait();
  // The worker leaves the key a moment after its last job; a new start must get a worker.
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    std::promise<void> again;
    started = headless_agent_queue("/h#1", [&again] { again.set_value(); });
    // The job runs in either case, and it refers to this round's promise, so the round must not
    // end before the job has set it.
    again.get_future().wait();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(started);
}

TEST(WindowlessStart, IssuesRunSideBySideAndOneIssuesRequestsShareItsWorker) {
  bm::testing::LogSince log;
  std::promise<void> second_issue_ran, release_first;
  std::shared_future<void> released = release_first.get_future().share();
  std::promise<std::thread::id> first_thread, queued_thread;
  // The first issue's job only ends once the other issue's job has run: they run at once.
  EXPECT_TRUE(headless_agent_queue("/w/a#b#7", [&] {
    first_thread.set_value(std::this_thread::get_id());
    released.wait();
  }));
  // False shows that the job joined the existing worker. It cannot run yet, because the first job
  // is still held.
  EXPECT_FALSE(headless_agent_queue("/w/a#b#7", [&] { queued_thread.set_value(std::this_thread::get_id()); }));
  // The folder part of the key contains a # itself, so the number has to come from after the last
  // one: "/w/a#b#7" gives #7.
  EXPECT_TRUE(log.has("issue: #7 request waits for the agent on it to end (1 waiting)")) << log.text();
  EXPECT_TRUE(headless_agent_queue("/w/a#b#8", [&] { second_issue_ran.set_value(); }));
  ASSERT_EQ(second_issue_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Released after the other issue's job has been seen to run; released earlier, the test would
  // not show that the two overlap.
  release_first.set_value();
  auto queued = queued_thread.get_future();
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Equal thread ids prove that the queued job ran on the first job's worker, not on a new thread.
  EXPECT_EQ(queued.get(), first_thread.get_future().get());
}

}  // namespace
}  // namespace bm::app::sessions
