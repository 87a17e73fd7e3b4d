/*
 * Sets up what the mission tests share on top of the hub fixture: a repository with one commit,
 * fake agents at the front of PATH, and process-wide hooks that record into this object. Commands
 * under test reach the recorder through those hooks, and tests read it back through the locked
 * accessors. TearDown must unhook before the members are destroyed, because the hooks point at
 * them.
 */
#pragma once
#include <gtest/gtest.h>

#include <mutex>

#include "../../../core/tests/git/git_fixture.h"
#include "../commands/hub_fixture.h"
#include "bodies/mission_services.h"
#include "git/protected.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "support/env.h"
#include "system/admission.h"

namespace bm::app::commands {

// A project that is a real git repository, the stand-in agent on PATH, a start gate
// reading a host whose memory the test chooses, and the window's events and session
// starts recorded.
class MissionCommandsTest : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    // The cache outlives a single test, so an entry from an earlier one could otherwise answer
    // here.
    git::clear_work_branch_cache_for_testing();
    // Naming the branch keeps the tests independent of the default branch in the user's git
    // settings.
    git::testing::git_ok(project.path(), {"init", "-q", "-b", "main"});
    write_text(project.path() / "README", "hello\n");
    git::testing::git_ok(project.path(), {"add", "-A"});
    git::testing::git_ok(project.path(), {"commit", "-q", "-m", "first"});
    for (const char* name : {"claude", "codex"})
      fs::create_symlink(bm::testing::built_program("bm-fake-agent"), agents.path() / name);
    ::setenv("PATH", (agents.path().string() + ":" + old_path).c_str(), 1);

    bus.attach([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), payload});
    });
    bodies::set_mission_events(&bus);
    bodies::set_mission_session_starter([this](const mission::IssueStartPlan& plan) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      sessions.push_back(plan);
      // The made-up id repeats the mission number, as in "session-3"; a plan without a mission
      // gives "session-0".
      return "session-" + std::to_string(plan.mission.value_or(0));
    });
    bodies::set_mission_admission(&gate);
    auto opened = mission::open_hub(hub);
    ASSERT_TRUE(opened) << opened.error();
    context = *opened;
  }
  void TearDown() override {
    bodies::set_mission_events(nullptr);
    bodies::set_mission_session_starter(nullptr);
    bodies::set_mission_admission(nullptr);
    ::setenv("PATH", old_path.c_str(), 1);
    HubCommandsTest::TearDown();
  }

  hub::Mission make_mission(std::string_view goal) {
    auto made = mission::create_mission(context, goal, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    // EXPECT does not stop the test, so a failure hands back an empty mission instead of reading a
    // missing value.
    return made ? *made : hub::Mission{};
  }
  hub::Mission stored_mission(std::int64_t id) {
    // Reads from disk, so tests see what was saved and not a copy in memory.
    auto m = hub::read_mission_file(hub, id);
    EXPECT_TRUE(m);
    return m ? *m : hub::Mission{};
  }
  // The areas of every "hub-changed" event so far.
  std::vector<Json> changed_areas() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [name, payload] : events)
      if (name == "hub-changed") out.push_back(payload.at("areas"));
    return out;
  }
  std::vector<mission::IssueStartPlan> started() {
    std::lock_guard lock(mutex);
    return sessions;
  }
  static const Json* find_view(const Json& list, std::int64_t id) {
    // The result points into the given list, which must outlive it.
    for (const auto& view : list)
      if (view.at("id") == id) return &view;
    return nullptr;
  }
  // All files of the hub with their bytes, to show that a refusal changed nothing.
  std::map<std::string, std::string> hub_files() {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(hub))
      if (entry.is_regular_file()) out[entry.path().string()] = read_text(entry.path());
    return out;
  }

  system::HostStatus host{0.1, 64 * system::kGiB, 60 * system::kGiB, 8, system::MemoryPressure::normal};
  // Asks for the host through the lambda, so a test can change host midway and the gate sees the
  // new values.
  system::AdmissionState gate{[this] { return host; }};
  // Taken when the fixture is constructed, before SetUp changes PATH, so TearDown can restore it.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  testing::TempDir agents{"bm-agents"};
  testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "brindlemor-work"};
  mission::Hub context;
  shell::EventBus bus;
  // Guards events and sessions, which the callbacks fill.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<mission::IssueStartPlan> sessions;
};

}  // namespace bm::app::commands
