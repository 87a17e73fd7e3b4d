// The scheduled-task window commands through the real command table, on scheduled.json in
// the test's data folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hub_fixture.h"
#include "workflow/scheduled_tasks.h"

namespace bm::app::commands {
namespace {

// Milliseconds since the epoch on the system clock, the unit in which the commands take their
// times.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// Adds two callers to the hub fixture, one for calls that must succeed and one for calls that must
// be refused, each naming the command when it goes the other way.
class ScheduledTaskCommands : public HubCommandsTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    // Removed after each test so that the next one counts only its own tasks. The error code keeps
    // a missing file from throwing.
    fs::remove(data() / "scheduled.json", ec);
    HubCommandsTest::TearDown();
  }
  fs::path data() const { return system::data_dir(); }
  // A refused call is recorded as a failure and gives null, so the test goes on. The error text is
  // read only when there is one.
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << (answer ? "" : answer.error());
    return answer ? *answer : Json();
  }
  // Gives an empty text when the call wrongly succeeds, so callers that compare the wording fail
  // as well.
  std::string refusal(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  std::string file() { return read_text(data() / "scheduled.json"); }
};

TEST_F(ScheduledTaskCommands, AddingChecksTheTaskAndStoresItsProjectByFolder) {
  const std::int64_t soon = now_ms() + 10 * kMinute;
  // The added 999 makes the rounding visible: 1,000,500 + 999 is 1,001,499, which is stored as
  // 1,001,000.
  Json row = ok("add_scheduled_task", {{"kind", "mission"}, {"at", soon + 999}, {"text", "  tidy the README \n"},
                                       {"project", key}});
  EXPECT_EQ(row["state"], "waiting");
  EXPECT_EQ(row["at"], (soon + 999) / 1000 * 1000) << "kept in whole seconds";
  EXPECT_EQ(row["text"], "tidy the README");
  EXPECT_EQ(row["project"], project.path().string()) << "a project key is stored as its folder";
  EXPECT_EQ(row["id"].get<std::string>().size(), 6u);
  // A project that matches no known key is kept as it was written, and one left out is stored as
  // an empty text.
  EXPECT_EQ(ok("add_scheduled_task", {{"kind", "remind"}, {"at", soon}, {"text", "x"}, {"project", "no-such"}})["project"],
            "no-such");
  EXPECT_EQ(ok("add_scheduled_task", {{"kind", "remind"}, {"at", now_ms() - 30'000}, {"text", "x"}})["project"], "")
      << "half a minute late is still accepted";

  // The times mark the limits: 30 seconds late was accepted above and 61 seconds is refused, while
  // 400 days is beyond the year allowed. The last row lacks its time; its wording is left open by
  // an empty prefix.
  struct Refused {
    Json args;
    std::string starts;
  } cases[] = {
      {{{"kind", "remind"}, {"at", now_ms() - 61'000}, {"text", "x"}}, "That time has passed ("},
      {{{"kind", "remind"}, {"at", now_ms() + 400 * kDay}, {"text", "x"}}, "Schedule at most about a year ahead."},
      {{{"kind", "mission"}, {"at", soon}, {"text", "   "}}, "Missing text: what the mission has to do."},
      {{{"kind", "remind"}, {"at", soon}, {"text", ""}}, "Missing text: what to remind of."},
      {{{"kind", "message"}, {"at", soon}, {"text", "hi"}}, "Missing project: the folder it acts in."},
      {{{"kind", "bot"}, {"at", soon}, {"text", "hi"}, {"project", key}}, "Missing bot: the name of the bot"},
      {{{"kind", "workflow"}, {"at", soon}, {"text", ""}, {"project", key}}, "Missing workflow: its number"},
      {{{"kind", "remind"}, {"text", "x"}}, ""},
  };
  // Taken after the three accepted tasks, so comparing the whole text shows any change a refusal
  // makes to them.
  const std::string before = file();
  for (const Refused& c : cases) {
    std::string said = refusal("add_scheduled_task", c.args);
    EXPECT_TRUE(said.starts_with(c.starts)) << c.args.dump() << " -> " << said;
    // Each text starts with an empty prefix, so the row without a time needs this check to prove
    // that a reason was given.
    EXPECT_FALSE(said.empty());
  }
  EXPECT_EQ(file(), before) << "a refusal writes nothing";
  // Two reminders and one mission were accepted, and no refused row was added.
  EXPECT_EQ(workflow::read_scheduled_file(data()).size(), 3u);
}

// waiting -> canceled, waiting -> running -> failed; only a waiting task changes.
TEST_F(ScheduledTaskCommands, OnlyAWaitingTaskIsMovedCanceledOrRun) {
  const std::int64_t soon = now_ms() + 10 * kMinute;
  std::string a = ok("add_scheduled_task", {{"kind", "remind"}, {"at", soon}, {"text", "call back"}})["id"];
  // The folder does not exist, which is what makes the run further down fail.
  std::string b = ok("add_scheduled_task", {{"kind", "mission"}, {"at", soon}, {"text", "ship it"},
                                            {"project", "/nowhere/at/all"}})["id"];

  Json moved = ok("update_scheduled_task", {{"id", a}, {"at", soon + 2 * kDay}, {"text", "call back twice"}});
  EXPECT_EQ(moved["at"], (soon + 2 * kDay) / 1000 * 1000);
  EXPECT_EQ(moved["text"], "call back twice");
  // Only the time is sent, so the text from the update before has to survive.
  EXPECT_EQ(ok("update_scheduled_task", {{"id", a}, {"at", soon}})["text"], "call back twice") << "text kept";
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ok("update_scheduled_task", {{"id", upper}, {"text", "call"}})["id"], a) << "ids compare lower-cased";
  // A time two minutes back is refused for an update as it is for a new task, and the stored text
  // must stay "call".
  EXPECT_TRUE(refusal("update_scheduled_task", {{"id", a}, {"at", now_ms() - 2 * kMinute}}).starts_with("That time has passed"));
  EXPECT_EQ(workflow::find_scheduled_entry(data(), a)->text, "call");

  EXPECT_EQ(refusal("update_scheduled_task", {{"id", "abcdef"}, {"text", "x"}}),
            "There is no task \"abcdef\". schedule_list shows the ids.");
  EXPECT_EQ(refusal("run_scheduled_task", {{"id", a}}), fmt::format("Task {} is a remind task, which runs only at its time.", a));
  EXPECT_EQ(workflow::find_scheduled_entry(data(), a)->state, "waiting") << "a refused run leaves it waiting";

  // A run that fails is no failure of the command: the task answers as failed, with why.
  Json ran = ok("run_scheduled_task", {{"id", b}});
  EXPECT_EQ(ran["state"], "failed");
  EXPECT_TRUE(ran["result"].is_string() && !ran["result"].get<std::string>().empty()) << ran.dump();
  EXPECT_TRUE(ran["ran"].is_number());
  EXPECT_EQ(refusal("run_scheduled_task", {{"id", b}}), fmt::format("Task {} is not waiting.", b));
  EXPECT_EQ(refusal("update_scheduled_task", {{"id", b}, {"text", "x"}}),
            fmt::format("Task {} is failed already; schedule a new one.", b));
  // Canceling a task that no longer waits answers false; unlike an update or a run, it is no
  // error.
  EXPECT_FALSE(ok("cancel_scheduled_task", {{"id", b}}).get<bool>());

  EXPECT_TRUE(ok("cancel_scheduled_task", {{"id", a}}).get<bool>());
  EXPECT_FALSE(ok("cancel_scheduled_task", {{"id", a}}).get<bool>()) << "the second cancel finds none waiting";
  // The failed cancel is still noted in the log, with the id it was asked for.
  EXPECT_TRUE(log_text().find(fmt::format("task {} not canceled by the user: none waiting by that id", a)) !=
              std::string::npos);
  EXPECT_EQ(refusal("update_scheduled_task", {{"id", a}, {"text", "x"}}),
            fmt::format("Task {} is canceled already; schedule a new one.", a));
  // The range from 0 to 400 days ahead covers both tasks, so the first is missing because of its
  // state and not its time. The failed one stays listed.
  Json listed = ok("scheduled_tasks", {{"from", 0}, {"to", soon + 400 * kDay}});
  ASSERT_EQ(listed.size(), 1u) << "a canceled task is never listed";
  EXPECT_EQ(listed[0]["id"], b);

  // The timer's claim comes first: the window's run then finds nothing waiting.
  std::string c = ok("add_scheduled_task", {{"kind", "mission"}, {"at", soon}, {"text", "later"}})["id"];
  // The claim takes seconds where the commands take milliseconds, hence the division. It moves the
  // task to running, so the run and the update that follow are both refused.
  ASSERT_TRUE(workflow::claim_entry_now(data(), c, now_ms() / 1000));
  EXPECT_EQ(refusal("run_scheduled_task", {{"id", c}}), fmt::format("Task {} is not waiting.", c));
  EXPECT_EQ(refusal("update_scheduled_task", {{"id", c}, {"text", "x"}}),
            fmt::format("Task {} is running already; schedule a new one.", c));
}

}  // namespace
}  // namespace bm::app::commands
