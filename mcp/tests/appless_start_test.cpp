// The real companion starting a queued mission while the desktop program is closed: the
// `appless-start` subcommand run against a real project and hub, and the `mission_create`
// tool starting it detached. A shell command stands in for the agent tool.
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub_session.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "reliability/appless_lock.h"
#include "support/app_log.h"
#include "system/instance_lock.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Compared with the whole error output, so the newline at the end counts and nothing may be
// printed around it.
constexpr const char* kUsage = "usage: brindlemor-zor appless-start <hub folder> <mission id>\n";

// Waits up to 30 s for the file; its text, or none.
std::optional<std::string> wait_for_file(const fs::path& path) {
  for (int i = 0; i < 600; ++i) {
    std::error_code error;
    if (fs::exists(path, error)) {
      std::this_thread::sleep_for(50ms);  // let its writer finish the line
      return testing::read_file_text(path);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Same limit as above, 600 times 50 ms. The whole log is searched each time, so a line written
// before the call counts too.
bool wait_for_log(std::string_view part) {
  for (int i = 0; i < 600; ++i) {
    if (bm::testing::app_log_text().find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A real git project with its hub in this test's own data folder.
class ApplessStartCommand : public ::testing::Test {
 protected:
  bm::testing::TempDir home{"appless-home"};
  // Declared after `home` because it needs that path; members are built in this order and undone
  // in reverse, so the variable is restored before the folder goes.
  bm::testing::ScopedEnv home_env{"BRINDLEMOR_HOME", home.path().c_str()};
  bm::testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "brindlemor-work"};
  // Unset, so that a value from the developer's own shell cannot change how these tests run.
  bm::testing::ScopedEnv approval{"BRINDLEMOR_APPROVAL", nullptr};
  bm::testing::TempDir repos{"appless-repo"};
  bm::testing::TempDir marks{"appless-marks"};
  bm::testing::ScopedEnv mark_env{"APPLESS_MARK", (marks.path() / "mark").c_str()};
  fs::path project;
  mission::Hub hub;

  void SetUp() override {
    project = repos.path() / "shop";
    fs::create_directories(project);
    // The branch is named outright, so the result does not depend on the machine's git settings.
    testing::git(project, {"init", "-q", "-b", "main"});
    testing::write_file(project / "README.md", "# Shop\n");
    testing::git(project, {"add", "README.md"});
    testing::git(project, {"commit", "-q", "-m", "First"});
    auto opened = mission::hub_for_project(system::data_dir(), project);
    ASSERT_TRUE(opened) << opened.error();
    hub = *opened;
  }

  // Creates a mission that waits in the queue. On failure the test is marked failed and 0 is
  // returned, so the caller goes on with an id that fits no mission made here.
  std::int64_t queued(std::string_view goal) {
    auto made = mission::create_mission(hub, goal, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? made->id : 0;
  }
  fs::path mission_file(std::int64_t id) const { return hub.hub_folder / "missions" / fmt::format("{}.json", id); }
  std::string mark(std::string_view suffix) const {
    return testing::read_file_text(marks.path() / fmt::format("mark.{}", suffix));
  }
  bool marked(std::string_view suffix) const { return fs::exists(marks.path() / fmt::format("mark.{}", suffix)); }

  // Runs the subcommand to its end with a shell command in place of the agent tool. The arguments
  // are passed as given, so a test can leave some out.
  static ZorRun appless(std::vector<std::string> args, std::string stand_in) {
    args.insert(args.begin(), "appless-start");
    return testing::run_zor(std::move(args), {}, {{"BRINDLEMOR_APPLESS_STAND_IN", std::move(stand_in)}});
  }
  std::vector<std::string> mission_args(std::int64_t id) const { return {hub.hub_folder.string(), std::to_string(id)}; }
};

// The stand-in notes its folder, its request and whether the mission's lock was held
// while it ran.
std::string recording_agent(const fs::path& lock) {
  // `flock -n` tries the lock from a process of its own and gives up at once, so "held" means that
  // someone else has it at that moment. `pwd -P` resolves links, which lets the folder be compared
  // with a canonical path, and `$1` is the request text handed to the agent.
  return fmt::format(
      "pwd -P > \"$APPLESS_MARK.pwd\"; printf '%s' \"$1\" > \"$APPLESS_MARK.prompt\"; "
      "if flock -n '{}' true; then echo free; else echo held; fi > \"$APPLESS_MARK.lock\"; exit 0",
      lock.string());
}

TEST_F(ApplessStartCommand, RunsTheQueuedMissionsAgentInItsWorktreeUnderTheLock) {
  std::int64_t id = queued("Add a basket page");
  // Worked out by the same function the program uses, so the path tested by the agent cannot drift
  // from the real one.
  const fs::path lock = reliability::appless_lock_path(hub.hub_folder, id);
  // Marks the present end of the log, so lines from setting up the mission do not count.
  bm::testing::LogSince log;
  ZorRun run = appless(mission_args(id), recording_agent(lock));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  auto record = hub::read_mission_file(hub.hub_folder, id);
  ASSERT_TRUE(record && record->directory) << log.text();
  // The agent must work in a folder of its own and leave the user's checkout alone.
  EXPECT_NE(fs::canonical(*record->directory), fs::canonical(project));
  EXPECT_EQ(mark("pwd"), fs::canonical(*record->directory).string() + "\n");
  EXPECT_NE(mark("prompt").find(record->goal), std::string::npos) << mark("prompt");
  EXPECT_EQ(mark("lock"), "held\n");
  ASSERT_NE(record->extra.find("applessRun"), nullptr);
  // The mission file keeps the lock's path, which ties the mission to the run that holds it.
  EXPECT_EQ(*record->extra.find("applessRun"), lock.string());
  ASSERT_TRUE(record->agent);

  EXPECT_TRUE(log.has(fmt::format("appless: mission {}: agent {} (", id, *record->agent))) << log.text();
  EXPECT_TRUE(log.has(fmt::format(" ms after the request, in {}\n", *record->directory))) << log.text();
  std::smatch ended;
  std::string text = log.text();
  // The duration is a number with a unit, such as 340ms or 1.25s. A fraction must not end in 0, so
  // 1.5s fits and 1.50s does not.
  EXPECT_TRUE(std::regex_search(
      text, ended,
      std::regex(fmt::format(
          "appless: mission {}: app-less agent ended well after [0-9]+(\\.[0-9]*[1-9])?(s|ms|µs|ns)\n", id))))
      << text;
  // The lock fell with the run.
  EXPECT_TRUE(reliability::take_appless_lock(hub.hub_folder, id).has_value());
}

// Each case changes the world between queuing and starting, then expects the same end: status 0,
// one log line with the reason, no agent, an unchanged mission file and a free lock.
TEST_F(ApplessStartCommand, NothingStartsWhenTheMissionIsNotTheRunsToStart) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> arrange;
    std::string logged;  // after "appless: mission <id>: "
    bool other_hub = false;
  };
  // The locks live out here because the cases' lambdas take them and return; a local one would be
  // released before the run starts.
  std::optional<system::InstanceLockOutcome> app;
  std::optional<system::UniqueFd> other_run;
  bm::testing::TempDir not_a_hub{"not-a-hub"};
  // Reads the mission, lets the case change it and saves it again, as another part of the program
  // might while the start is on its way.
  auto edit = [&](std::int64_t id, const std::function<void(hub::Mission&)>& change) {
    auto m = *hub::read_mission_file(hub.hub_folder, id);
    change(m);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  };
  Case cases[] = {
      {"the app opened meanwhile",
       [&](std::int64_t) {
         // The test process itself plays the open app by holding the lock the app would hold.
         auto taken = system::acquire_instance_lock(system::data_dir());
         ASSERT_TRUE(taken && std::holds_alternative<system::InstanceLockAcquired>(*taken));
         app = std::move(*taken);
       },
       "the app opened meanwhile, so it starts the mission"},
      {"another run holds it", [&](std::int64_t id) { other_run = reliability::take_appless_lock(hub.hub_folder, id); },
       "another app-less run holds it; not started twice"},
      {"taken out of the queue", [&](std::int64_t id) { edit(id, [](hub::Mission& m) { m.queued = false; }); },
       "no longer queued, so nothing starts"},
      {"merged", [&](std::int64_t id) { edit(id, [](hub::Mission& m) { m.status = "merged"; }); },
       "no longer queued, so nothing starts"},
      {"gone", [&](std::int64_t id) { fs::remove(mission_file(id)); }, "no longer queued, so nothing starts"},
      {"no hub", [](std::int64_t) {}, fmt::format("{} is no hub", not_a_hub.path().string()), true},
  };
  for (const auto& c : cases) {
    std::int64_t id = queued(c.name);
    c.arrange(id);
    // Taken after the case has made its change, so any difference later comes from the run.
    std::string before = testing::read_file_text(mission_file(id));
    bm::testing::LogSince log;
    std::vector<std::string> args = mission_args(id);
    // Only the folder is swapped; the mission id stays that of a real mission in the real hub.
    if (c.other_hub) args[0] = not_a_hub.path().string();
    ZorRun run = appless(args, "touch \"$APPLESS_MARK.ran\"");
    // Finding nothing to start is a normal end, not an error.
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(log.has(fmt::format("appless: mission {}: {}\n", id, c.logged))) << c.name << "\n" << log.text();
    EXPECT_FALSE(log.has("started without the app")) << c.name;
    EXPECT_FALSE(marked("ran")) << c.name;
    EXPECT_EQ(testing::read_file_text(mission_file(id)), before) << c.name;
    // Given back before the next case, which would otherwise be refused for this case's reason.
    app.reset();
    other_run.reset();
    // An early end lets go of the mission's lock.
    EXPECT_FALSE(reliability::appless_run_held(hub.hub_folder, id)) << c.name;
  }
}

TEST_F(ApplessStartCommand, OfTwoStartsAtOnceOneRunsAndTheOtherEndsWithZero) {
  std::int64_t id = queued("Only once");
  // The first run's agent waits for the test's word, so that the second start meets it.
  std::string agent =
      "echo run >> \"$APPLESS_MARK.runs\"; touch \"$APPLESS_MARK.started\"; "
      "for i in $(seq 400); do [ -e \"$APPLESS_MARK.go\" ] && exit 0; sleep 0.05; done; exit 1";
  // Started without waiting for its end, since it has to be still running when the second start
  // arrives.
  ZorProcess first({{"appless-start", hub.hub_folder.string(), std::to_string(id)},
                    {{"BRINDLEMOR_APPLESS_STAND_IN", agent}},
                    {},
                    false});
  // The agent writes this mark itself, so once it is there the first run has its lock and the
  // second is sure to find it taken.
  ASSERT_TRUE(wait_for_file(marks.path() / "mark.started"));
  bm::testing::LogSince log;
  // Runs to its end while the first is still waiting; it would take 20 seconds and exit with 1 if
  // its own agent were started.
  ZorRun second = appless(mission_args(id), agent);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(log.has(fmt::format("appless: mission {}: another app-less run holds it; not started twice\n", id)))
      << log.text();
  // Lets the first agent finish, and its status 0 shows that the second start did not disturb it.
  testing::write_file(marks.path() / "mark.go", "");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(mark("runs"), "run\n");
}

TEST_F(ApplessStartCommand, AnAgentThatFailsEndsTheProcessWithOne) {
  std::int64_t id = queued("Break");
  bm::testing::LogSince log;
  // What the agent prints as an error must reach the log and not the companion's own error output,
  // which stays empty.
  ZorRun run = appless(mission_args(id), "echo 'no model here' >&2; exit 1");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(log.has(fmt::format("appless: mission {}: app-less agent ended with a failure after ", id)))
      << log.text();
  EXPECT_TRUE(log.has("ended with exit 1 after ")) << log.text();
  EXPECT_TRUE(log.has(": no model here\n")) << log.text();
  // A failed agent must let go of the lock as well, or the mission could not be started again.
  EXPECT_TRUE(reliability::take_appless_lock(hub.hub_folder, id).has_value());
}

TEST_F(ApplessStartCommand, MissingOrMalformedArgumentsPrintTheUsageLine) {
  const std::string folder = hub.hub_folder.string();
  // The id has to be one whole number with at most one sign: trailing letters, a leading space, a
  // lone sign and a fraction are refused. 9223372036854775808 is one more than the largest signed
  // 64-bit integer, so it is refused rather than wrapped.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {folder},
      {folder, ""},
      {folder, "7x"},
      {folder, "+"},
      {folder, "-"},
      {folder, "+-7"},
      {folder, "1.5"},
      {folder, " 7"},
      {folder, "9223372036854775808"},
  };
  // Taken before the loop, so the check after it covers all the bad calls: arguments are judged
  // before anything is logged about a mission.
  bm::testing::LogSince log;
  for (const auto& args : bad) {
    ZorRun run = appless(args, "touch \"$APPLESS_MARK.ran\"");
    // Names the case in a failure message: the id if there is one, otherwise how many arguments
    // were passed.
    std::string shown = args.size() > 1 ? args[1] : fmt::format("{} argument(s)", args.size());
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.err, kUsage) << shown;
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_FALSE(log.has("appless:")) << log.text();
  // A sign in front is a number still: there is no such mission, and nothing starts.
  for (std::string id : {"+7", "-7"}) {
    ZorRun run = appless({folder, id}, "touch \"$APPLESS_MARK.ran\"");
    // These pass the argument check and fail later, at the lookup, which is why the status is 0
    // and not 2. "+7" is read as 7, as the log line below shows.
    EXPECT_EQ(run.status, 0) << id << ": " << run.err;
    EXPECT_EQ(run.err, "") << id;
  }
  EXPECT_TRUE(log.has("appless: mission 7: no longer queued, so nothing starts\n")) << log.text();
  EXPECT_TRUE(log.has("appless: mission -7: no longer queued, so nothing starts\n")) << log.text();
  EXPECT_FALSE(marked("ran"));
}

// `mission_create` of a real `brindlemor-zor mcp`, with the desktop program closed or not.
class ApplessMissionCreate : public testing::HubSession {
 protected:
  bm::testing::TempDir marks{"appless-marks"};

  void SetUp() override {
    own_session();
    testing::git(project, {"init", "-q", "-b", "main"});
    testing::write_file(project / "README.md", "# Demo\n");
    testing::git(project, {"add", "README.md"});
    testing::git(project, {"commit", "-q", "-m", "First"});
    extra_env = {
        {"BRINDLEMOR_WORK_BRANCH", "brindlemor-work"},
        {"BRINDLEMOR_APPLESS", std::nullopt},
        {"APPLESS_MARK", (marks.path() / "mark").string()},
        // The agent notes the session it runs in, then ends well.
        {"BRINDLEMOR_APPLESS_STAND_IN",
         "awk '{print $6}' /proc/$$/stat > \"$APPLESS_MARK.tmp\"; mv \"$APPLESS_MARK.tmp\" \"$APPLESS_MARK.sid\""}};
  }
  // The desktop program ran here once: its lock file is there, held by nobody.
  static void app_ran_once() {
    // `taken` is local, so the lock is released on return while its file stays behind. That file
    // is what tells "closed" from "never ran here".
    auto taken = system::acquire_instance_lock(system::data_dir());
    ASSERT_TRUE(taken && std::holds_alternative<system::InstanceLockAcquired>(*taken));
  }
  bool marked() const { return fs::exists(marks.path() / "mark.sid"); }
};

TEST_F(ApplessMissionCreate, WithTheAppClosedTheMissionsAgentStartsDetachedAtOnce) {
  app_ran_once();
  start();
  testing::Answer made = call("mission_create", {{"goal", "Add a footer"}, {"title", "Footer"}});
  ASSERT_FALSE(made.error) << made.text;
  // The reply has to say that the agent runs now without the app, since the caller has no window
  // in which to see it.
  EXPECT_NE(made.text.find("\"Footer\". The Brindlemor app is closed, so its agent started now without it, in a "
                           "worktree of its own, and tells you here how it ended."),
            std::string::npos)
      << made.text;

  auto sid = wait_for_file(marks.path() / "mark.sid");
  ASSERT_TRUE(sid) << bm::testing::app_log_text();
  // The agent writes its mark before it ends, so the end is awaited separately. The mission file
  // is read, and the folders are removed, only after the detached run is over.
  ASSERT_TRUE(wait_for_log("appless: mission 1: app-less agent ended well after ")) << bm::testing::app_log_text();
  // The run left the server's session: it leads one of its own, begun by the companion
  // process the server started.
  std::smatch started;
  std::string log = bm::testing::app_log_text();
  ASSERT_TRUE(std::regex_search(
      log, started,
      std::regex("appless: mission 1: the app is closed, so its agent starts without it \\(pid ([0-9]+), ")))
      << log;
  // A session's id is the pid of the process that began it, so this equality shows that the logged
  // process leads the session the agent ran in.
  EXPECT_EQ(*sid, started[1].str() + "\n");
  EXPECT_NE(std::stol(*sid), static_cast<long>(::getsid(0)));
  // Had the run stayed in the server's session, it could be ended together with it when the
  // terminal closes.
  EXPECT_NE(std::stol(*sid), static_cast<long>(::getsid(server->pid())));
  Json mission = mission_json(1);
  EXPECT_EQ(mission["applessRun"], (hub / ".appless-1.lock").string());
  EXPECT_TRUE(mission["directory"].is_string());
}

// The mission is still created in each case; what must not happen is an agent started without the
// app. One hub serves all the cases, so the missions are numbered 1 to 5 in the order of the list.
TEST_F(ApplessMissionCreate, NothingStartsWhileTheAppRunsOrCouldNot) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    Json arguments;
    std::string start;        // the reply's start sentence
    std::string logged = "";  // a line of the log, or nothing under "appless" at all
  };
  // Kept outside the cases so that a lock taken in `arrange` is still held while the server
  // handles the call.
  std::optional<system::InstanceLockOutcome> app;
  std::optional<system::UniqueFd> run;
  Case cases[] = {
      {"turned off", app_ran_once, {{"BRINDLEMOR_APPLESS", "off"}}, {{"goal", "One"}}, "Brindlemor starts it now"},
      {"the app never ran here", [] {}, {}, {{"goal", "Two"}}, "Brindlemor starts it now"},
      {"the app runs",
       [&] {
         auto taken = system::acquire_instance_lock(system::data_dir());
         ASSERT_TRUE(taken && std::holds_alternative<system::InstanceLockAcquired>(*taken));
         app = std::move(*taken);
       },
       {},
       {{"goal", "Three"}},
       "Brindlemor starts it now"},
      {"a run already holds it",
       [&] {
         app_ran_once();
         // 4 is the number the mission is about to get as the fourth one made in this hub. Adding,
         // removing or moving a case before this one changes that number, here and in the expected
         // log line.
         run = reliability::take_appless_lock(hub, 4);
       },
       {},
       {{"goal", "Four"}},
       "Brindlemor starts it now",
       "appless: mission 4: an app-less run already holds it\n"},
      {"it waits for another mission",
       app_ran_once,
       {},
       {{"goal", "Five"}, {"after", {1}}},
       "Brindlemor starts it after "},
  };
  for (const auto& c : cases) {
    // Wipes the trace of an earlier case's app, so each case decides for itself whether the app
    // has ever run here. The second case depends on it.
    fs::remove(system::data_dir() / "instance.lock");
    c.arrange();
    auto saved_env = extra_env;
    // Added for this one server only. The saved list is put back right after `start`, so "off"
    // from the first case does not reach the later ones.
    extra_env.insert(extra_env.end(), c.env.begin(), c.env.end());
    start();
    extra_env = saved_env;
    // Begins after the server's start, so only what the call itself logs is looked at.
    bm::testing::LogSince log;
    testing::Answer made = call("mission_create", c.arguments);
    ASSERT_FALSE(made.error) << c.name << ": " << made.text;
    // The closing quote of the title and the full stop come first, so the start sentence must
    // follow the title directly.
    EXPECT_NE(made.text.find("\". " + c.start), std::string::npos) << c.name << ": " << made.text;
    if (c.logged.empty())
      EXPECT_FALSE(log.has("appless:")) << c.name << "\n" << log.text();
    else
      EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
    // The server ends before the locks are released below, so it never sees them free and cannot
    // start the mission late.
    server->close_input();
    EXPECT_EQ(server->wait(), 0) << c.name;
    server.reset();
    app.reset();
    run.reset();
  }
  // Checked once at the end because the mark stays: an agent started in any of the cases would
  // have left it.
  EXPECT_FALSE(marked());
}

}  // namespace
}  // namespace bm::mcp
