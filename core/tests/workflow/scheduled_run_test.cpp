/*
 * Follows a scheduled task from the moment it is stored, through its claim by a tick, to done,
 * failed or missed. add_scheduled_entry checks a task and writes the list,
 * schedule_message_reminder makes a task out of a channel message, and run_due_scheduled later
 * carries out what is due through the ScheduledRunner it is given. Each data folder has one file
 * of tasks, which these calls share. The tests pass the present time into them, so hours go by
 * without waiting.
 */
#include "workflow/scheduled_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::workflow {
namespace {
namespace fs = std::filesystem;

// Unix seconds, handed to the calls as the present time, so that results do not depend on the real
// clock.
constexpr std::int64_t kNow = 1'900'000'000;

ScheduledItem message_task(const fs::path& project, std::int64_t at) {
  ScheduledItem item = new_scheduled_item(at, "message", kNow);
  item.project = project.string();
  item.channel = "general";
  item.text = "hello";
  return item;
}

// A missing or unreadable file gives an empty text, so a comparison with the earlier text also
// notices that the file has gone.
std::string file_text(const fs::path& data) { return system::posix::read_file(scheduled_tasks_path(data)).value_or(""); }

// A file that cannot be read is not taken for an empty list: no change writes over it.
TEST(ScheduledLifecycle, ADamagedFileIsLeftAsItIs) {
  testing::TempDir data;
  ScheduledItem kept = new_scheduled_item(kNow + 600, "remind", kNow);
  kept.text = "water the beds";
  kept.project = "/p";
  ASSERT_TRUE(add_scheduled_entry(data.path(), kept, kNow));
  const std::string whole = file_text(data.path());
  // Without its last three characters the list has no end, so it no longer reads as JSON, though
  // nearly all of the task is still there.
  const std::string damaged = whole.substr(0, whole.size() - 3);
  bm::testing::write_file(scheduled_tasks_path(data.path()), damaged);
  const std::string refusal = fmt::format("The scheduled tasks in {} cannot be read, so none is added.",
                                          scheduled_tasks_path(data.path()).string());

  ScheduledItem another = new_scheduled_item(kNow + 900, "remind", kNow);
  another.text = "call";
  another.project = "/p";
  auto added = add_scheduled_entry(data.path(), another, kNow);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), refusal);
  // Cancelling has to read the list too, and it refuses instead of writing back a list without the
  // tasks it could not read.
  EXPECT_FALSE(cancel_scheduled_entry(data.path(), kept.id, std::nullopt, kNow));
  EXPECT_EQ(file_text(data.path()), damaged);

  // Once mended by hand, the tasks in it are kept by the next change.
  bm::testing::write_file(scheduled_tasks_path(data.path()), whole);
  ASSERT_TRUE(add_scheduled_entry(data.path(), another, kNow));
  auto items = read_scheduled_file(data.path());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "water the beds");
  EXPECT_EQ(items[1].text, "call");
}

TEST(ScheduledLifecycle, AddRefusesWhatCannotRunAndStoresTheRest) {
  testing::TempDir data;
  // 34'560'000 seconds is 400 days. 60 seconds late is refused, while 59 pass further down. A text
  // of spaces counts as missing. Where several things are missing one is named: the remind task is
  // asked for its text, not its project, and the workflow task for its number, not its text.
  struct Case {
    std::int64_t at;
    const char* kind;
    const char* text;
    const char* project;
    bool wake;
    std::string refusal;
  } cases[] = {
      {kNow - 60, "message", "hi", "/p", false, "That time has passed (" + format_local_minute(kNow - 60) + "). Give a time to come."},
      {kNow + 34'560'000, "message", "hi", "/p", false, "Schedule at most about a year ahead."},
      {kNow, "remind", "hi", "", true, "Only an agent's own session can be woken: give wake_me with the text alone."},
      {kNow, "message", "  ", "/p", false, "Missing text: the message."},
      {kNow, "message", "hi", "", false, "Missing project: the folder it acts in."},
      {kNow, "remind", "", "", false, "Missing text: what to remind of."},
      {kNow, "workflow", "", "/p", false, "Missing workflow: its number from workflow_list."},
  };
  for (const Case& c : cases) {
    ScheduledItem item = new_scheduled_item(c.at, c.kind, kNow);
    item.text = c.text;
    item.project = c.project;
    item.wake = c.wake;
    auto added = add_scheduled_entry(data.path(), item, kNow);
    ASSERT_FALSE(added) << c.kind << " " << c.text;
    EXPECT_EQ(added.error(), c.refusal);
  }
  EXPECT_FALSE(fs::exists(scheduled_tasks_path(data.path()))) << "a refusal writes nothing";

  // 59 seconds late still counts as now; a text of 4100 characters keeps its first 4000.
  ScheduledItem item = message_task("/work/p", kNow - 59);
  item.text = std::string(4099, 'x') + "한";
  testing::LogSince log;
  auto added = add_scheduled_entry(data.path(), item, kNow);
  ASSERT_TRUE(added) << added.error();
  auto stored = read_scheduled_file(data.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, std::string(4000, 'x'));
  EXPECT_EQ(stored[0].state, "waiting");
  EXPECT_EQ(stored[0].id.size(), 6u);
  EXPECT_TRUE(log.has("task " + stored[0].id + " added by the user: message at")) << log.text();
  // The length logged is the one after the cut, and the project is given by the last part of its
  // path, not as /work/p.
  EXPECT_TRUE(log.has("4000 chars, project p")) << log.text();
  // Keys in alphabetical order, times with their offset spelled out.
  EXPECT_NE(file_text(data.path()).find(R"(,"author":"","channel":"general","id":)"), std::string::npos);
  EXPECT_NE(file_text(data.path()).find("+00:00"), std::string::npos);
}

TEST(ScheduledLifecycle, AFullFileGivesUpItsOldestFinishedTaskOrRefuses) {
  testing::TempDir data;
  std::vector<ScheduledItem> items;
  for (int i = 0; i < 500; ++i) {
    // Later items are due earlier: item 10 at kNow + 990, item 20 at kNow + 980. Their ids are the
    // index in hex, 00000a and 000014.
    ScheduledItem item = message_task("/p", kNow + 1000 - i);
    item.id = fmt::format("{:06x}", i);
    if (i == 10 || i == 20) item.state = "done";
    items.push_back(item);
  }
  auto write = [&] {
    Json all = Json::array();
    for (const auto& item : items) all.push_back(scheduled_item_json(item));
    testing::write_file(scheduled_tasks_path(data.path()), all.dump());
  };
  write();
  auto added = add_scheduled_entry(data.path(), message_task("/p", kNow + 5), kNow);
  ASSERT_TRUE(added) << added.error();
  auto after = read_scheduled_file(data.path());
  ASSERT_EQ(after.size(), 500u);
  // Of the two finished ones the later-written is due earlier, so it goes.
  auto has = [&](const char* id) {
    return std::any_of(after.begin(), after.end(), [&](const ScheduledItem& t) { return t.id == id; });
  };
  EXPECT_TRUE(has("00000a"));
  EXPECT_FALSE(has("000014"));
  EXPECT_EQ(after.back().id, added->id);

  // With nothing finished left to give up, a new task can only be refused: no waiting one is
  // dropped for it.
  for (auto& item : items) item.state = "waiting";
  write();
  const std::string before = file_text(data.path());
  auto refused = add_scheduled_entry(data.path(), message_task("/p", kNow + 5), kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "At most 500 tasks wait at once. Cancel some first.");
  EXPECT_EQ(file_text(data.path()), before);
}

// Gives each test a data folder, a project folder and a channel with one message to be reminded
// of. The order of the members matters: data and project are built from root, so root must be
// declared before them.
struct ReminderFixture : ::testing::Test {
  testing::TempDir root;
  fs::path data = root / "data";
  fs::path project = root / "project";
  fs::path hub;
  std::uint64_t message_id = 0;
  // carries decides which items this runner takes, and run carries one out. Both use the real
  // posting functions, so a test sees the effect in the channel itself. The lambda reads data
  // through this and so must not outlive the fixture.
  ScheduledRunner messages{.carries = posts_scheduled_message,
                           .run = [this](const ScheduledItem& item) { return post_scheduled_message(data, item); }};

  // The hub folder is derived from the project and data paths. The id of the posted line is kept,
  // as the reminders refer to it.
  void SetUp() override {
    fs::create_directories(project);
    hub = hub::hub_dir_for_project(project, data);
    auto posted = hub::post_channel_line(hub, "general", "Mina", "ship the build", {});
    ASSERT_TRUE(posted) << posted.error();
    message_id = posted->id;
  }
  std::vector<hub::ChannelMessage> channel() {
    return hub::load_channel_messages(hub, "general", hub::ChannelRead::newest, 0, 100);
  }
};

TEST_F(ReminderFixture, AReminderComesBackAsAReplyWhenDueAndOnlyOnce) {
  const std::int64_t at = kNow + 3600;
  testing::LogSince log;
  // A reminder is stored as an ordinary message task: the author and the prefixed text are already
  // in the entry before it is due, and reply holds the id of the message it answers.
  auto task = schedule_message_reminder(hub, data, project, "general", message_id, at, kNow);
  ASSERT_TRUE(task) << task.error();
  EXPECT_TRUE(log.has(fmt::format("message {} of general comes back at {} as task {}", message_id,
                                  "2030-03-17T18:46:40+00:00", *task)))
      << log.text();
  auto stored = read_scheduled_file(data);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, *task);
  EXPECT_EQ(stored[0].kind, "message");
  EXPECT_EQ(stored[0].at, at);
  EXPECT_EQ(stored[0].author, "Me");
  EXPECT_EQ(stored[0].project, project.string());
  EXPECT_EQ(stored[0].channel, "general");
  EXPECT_EQ(stored[0].reply, static_cast<std::int64_t>(message_id));
  EXPECT_EQ(stored[0].text, "Reminder: ship the build");
  EXPECT_FALSE(stored[0].wake);

  // One second early nothing runs. At 20 seconds late the task runs, and ran holds the time of
  // that tick, not the time it was due. Once done, it is passed over by the next tick.
  EXPECT_TRUE(run_due_scheduled(data, at - 1, messages).empty());
  EXPECT_EQ(channel().size(), 1u);

  auto ran = run_due_scheduled(data, at + 20, messages);
  EXPECT_EQ(ran, std::vector<std::string>{*task});
  auto lines = channel();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].author, "Me");
  EXPECT_EQ(lines[1].text, "Reminder: ship the build");
  EXPECT_EQ(lines[1].reply_to, message_id);
  auto done = read_scheduled_file(data);
  EXPECT_EQ(done[0].state, "done");
  EXPECT_EQ(done[0].ran, at + 20);

  EXPECT_TRUE(run_due_scheduled(data, at + 40, messages).empty());
  EXPECT_EQ(channel().size(), 2u);
}

TEST_F(ReminderFixture, RefusalsAndAPastTime) {
  auto missing = schedule_message_reminder(hub, data, project, "general", message_id + 7, kNow, kNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The message cannot be found.");
  EXPECT_FALSE(fs::exists(scheduled_tasks_path(data)));

  // A reminder for an hour ago is taken and comes back at the next tick.
  auto past = schedule_message_reminder(hub, data, project, "general", message_id, kNow - 3600, kNow);
  ASSERT_TRUE(past) << past.error();
  EXPECT_EQ(run_due_scheduled(data, kNow + 15, messages), std::vector<std::string>{*past});
  EXPECT_EQ(channel().size(), 2u);

  // From here on the language is Korean, which decides the author, the prefix of the reminder and
  // the refusal. The message's own text stays as it was posted.
  testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
  auto korean = schedule_message_reminder(hub, data, project, "general", message_id, kNow + 60, kNow);
  ASSERT_TRUE(korean) << korean.error();
  EXPECT_EQ(run_due_scheduled(data, kNow + 75, messages), std::vector<std::string>{*korean});
  auto lines = channel();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].author, "나");
  EXPECT_EQ(lines[2].text, "다시 알림: ship the build");
  auto missing_ko = schedule_message_reminder(hub, data, project, "general", message_id + 7, kNow, kNow);
  ASSERT_FALSE(missing_ko);
  EXPECT_EQ(missing_ko.error(), "메시지를 찾을 수 없습니다.");
}

TEST_F(ReminderFixture, TheTickLeavesOtherKindsMarksLateOnesAndPutsBackStaleClaims) {
  ScheduledItem other = new_scheduled_item(kNow, "remind", kNow);
  other.text = "call Jo";
  ASSERT_TRUE(add_scheduled_entry(data, other, kNow));
  auto late = schedule_message_reminder(hub, data, project, "general", message_id, kNow, kNow);
  ASSERT_TRUE(late);

  // 12 hours and a second late: marked missed, never posted; the other kind is not touched by the run.
  testing::LogSince log;
  // 43201 is 12 times 3600 and one more. The log counts two missed tasks, so the remind task is
  // marked as well, although this runner does not take its kind: lateness is judged apart from
  // what a runner carries.
  EXPECT_TRUE(run_due_scheduled(data, kNow + 43201, messages).empty());
  auto after = read_scheduled_file(data);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].state, "missed");
  EXPECT_EQ(after[1].result, "the app was closed at its time and for 12 hours after");
  EXPECT_EQ(channel().size(), 1u);
  EXPECT_TRUE(log.has("2 task(s) missed: ")) << log.text();

  // A claim left 11 minutes ago waits again and runs in the same tick; one of 9 minutes stays.
  testing::TempDir data2;
  ScheduledItem stale = message_task(project, kNow);
  ASSERT_TRUE(add_scheduled_entry(data2.path(), stale, kNow));
  // Claiming sets the state to running, here as if a tick had begun and not finished. A second
  // claim fails, which keeps two ticks from carrying out the same task.
  ASSERT_TRUE(claim_due_entry(data2.path(), stale.id, kNow));
  EXPECT_FALSE(claim_due_entry(data2.path(), stale.id, kNow)) << "a task is claimed once";
  // The runner is built anew because it has to post with data2, not with the fixture's data
  // folder. After 540 seconds the claim is still respected, so nothing runs.
  EXPECT_TRUE(run_due_scheduled(data2.path(), kNow + 540, {.carries = posts_scheduled_message,
                                                           .run = [&](const ScheduledItem& i) {
                                                             return post_scheduled_message(data2.path(), i);
                                                           }})
                  .empty());
  EXPECT_EQ(read_scheduled_file(data2.path())[0].state, "running");
  // At 660 seconds the claim is old enough to be dropped: the task goes back to waiting, is
  // claimed again and runs, all within this one call.
  auto again = run_due_scheduled(data2.path(), kNow + 660, {.carries = posts_scheduled_message,
                                                            .run = [&](const ScheduledItem& i) {
                                                              return post_scheduled_message(data2.path(), i);
                                                            }});
  EXPECT_EQ(again, std::vector<std::string>{stale.id});
  EXPECT_EQ(read_scheduled_file(data2.path())[0].state, "done");
}

TEST_F(ReminderFixture, AMessageWhoseProjectIsGoneFailsWithItsReason) {
  auto task = schedule_message_reminder(hub, data, project, "general", message_id, kNow, kNow);
  ASSERT_TRUE(task);
  fs::remove_all(project);
  // The id comes back for a failed run too, so the returned list is no sign of success; that
  // stands in state and result. The project was there when the task was stored, and its loss shows
  // only now.
  EXPECT_EQ(run_due_scheduled(data, kNow + 1, messages), std::vector<std::string>{*task});
  auto after = read_scheduled_file(data);
  EXPECT_EQ(after[0].state, "failed");
  EXPECT_EQ(after[0].result, "The project folder " + project.string() + " is gone.");
}

}  // namespace
}  // namespace bm::workflow
