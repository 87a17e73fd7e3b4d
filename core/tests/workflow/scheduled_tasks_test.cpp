/*
 * Exercises the store of scheduled tasks kept in scheduled.json, from parsing its text to adding,
 * claiming and finishing entries on disk. Parsing and titles are checked in memory, while the
 * other tests give each case its own temporary folder and pass that folder to the functions, so
 * the file is the only state that calls share. Data goes in through add_scheduled_entry and is
 * read back with read_scheduled_file, find_scheduled_entry or as raw text. Times are seconds since
 * 1970 and now is passed in by the caller, which keeps the expected values fixed. An entry has to
 * be added before it can be claimed, and the last test claims it before finishing it.
 */
#include "workflow/scheduled_tasks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <filesystem>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::workflow {
namespace {

// The object is left open on purpose: each use appends either a closing brace or further fields
// and then the brace, so one base text serves the plain, extended and duplicate-key cases.
const char* kTask = R"({"at":"1970-01-01T00:00:02Z","author":"me","id":"abc123","kind":"remind","made":"1970-01-01T00:00:00Z","project":"","state":"waiting","text":"x")";

TEST(ScheduledTasks, TheFileReadsByItsRulesOrNotAtAll) {
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {"[]", true},
      {std::string("[") + kTask + "}]", true},
      // An offset reads as the same instant; a fraction is dropped.
      {std::string("[") + kTask + R"(,"ran":"1970-01-01T09:00:07.5+09:00","wake":null})" "]", true},
      {R"([["1970-01-01T00:00:02Z","me",null,null,"abc123",null,"remind","1970-01-01T00:00:00Z",null,"",null,null,null,"waiting","x",true]])",
       true},
      {R"([["1970-01-01T00:00:02Z","me"]])", false},
      {std::string("[") + kTask + R"(,"id":"again"}])", false},
      {R"([{"at":"1970-01-01T00:00:02Z"}])", false},
      {std::string("[") + kTask + R"(,"issue":1.5}])", false},
      {std::string("[") + R"({"at":"yesterday","author":"me","id":"a","kind":"k","made":"1970-01-01T00:00:00Z","project":"","state":"waiting","text":""}])", false},
      {R"({"at":1})", false},
  };
  // An entry may be an object or a bare array of 16 values in a fixed order, and an array of two
  // values is refused. One bad entry fails the whole text: a repeated id key, missing fields, a
  // fractional issue and a time that is no timestamp each give an error. The outermost value must
  // be an array, so a lone object fails too.
  for (const Case& c : cases) {
    auto items = parse_scheduled_items(c.text);
    // The error text is asked for only when parsing failed, because a mismatch can also come from
    // a text that parsed against expectation and then holds no error.
    EXPECT_EQ(bool(items), c.reads) << c.text << (items ? "" : ": " + items.error());
  }
  auto offset = parse_scheduled_items(std::string("[") + kTask + R"(,"ran":"1970-01-01T09:00:07.5+09:00"}])");
  ASSERT_TRUE(offset);
  // 09:00:07.5 at +09:00 is 00:00:07.5 UTC, which is 7 whole seconds after the epoch.
  EXPECT_EQ((*offset)[0].ran, 7);
  EXPECT_EQ((*offset)[0].at, 2);
  EXPECT_FALSE((*offset)[0].wake);
}

TEST(ScheduledTasks, AnUnreadableFileGivesNoTasksAndIsLogged) {
  testing::TempDir data;
  // No file exists yet at this point, and that gives an empty list just as a broken one does.
  EXPECT_TRUE(read_scheduled_file(data.path()).empty());
  testing::write_file(data / "scheduled.json", "{ broken");
  // Logging is watched only from here, so the expected line can come only from the read of the
  // broken text, whose length is the 8 bytes named in it.
  testing::LogSince log;
  EXPECT_TRUE(read_scheduled_file(data.path()).empty());
  EXPECT_TRUE(log.has("could not read scheduled.json (8 bytes)")) << log.text();
}

TEST(ScheduledTasks, TitlesNameWhatTheTaskActsOn) {
  struct Case {
    const char* kind;
    const char* text;
    std::optional<std::string> bot, channel;
    std::optional<std::int64_t> issue, workflow;
    bool wake;
    const char* title;
  } cases[] = {
      {"remind", "  call Jo \r\nmore", {}, {}, {}, {}, false, "call Jo"},
      {"bot", "ask", "scout", {}, {}, {}, false, "@scout ask"},
      {"bot", "", {}, {}, {}, {}, false, "@?"},
      {"issue", "fix", {}, {}, 12, {}, false, "#12 fix"},
      {"issue", "", {}, {}, {}, {}, false, "#0"},
      {"message", "hello", {}, {}, {}, {}, false, "#general hello"},
      {"message", "hello", {}, "ops", {}, {}, true, "hello"},
      {"workflow", "", {}, {}, {}, 3, false, "workflow 3"},
      {"workflow", "nightly", {}, {}, {}, {}, false, "workflow ? nightly"},
  };
  for (const Case& c : cases) {
    ScheduledItem task;
    task.kind = c.kind;
    task.text = c.text;
    task.bot = c.bot;
    task.channel = c.channel;
    task.issue = c.issue;
    task.workflow = c.workflow;
    task.wake = c.wake;
    EXPECT_EQ(scheduled_task_title(task), c.title) << c.kind << " " << c.text;
  }
}

// The rewrite keeps the file's order, writes UTC +00:00 times and drops what it does not know.
TEST(ScheduledTasks, ALockedChangeRewritesTheWholeFileInItsOwnForm) {
  testing::TempDir data;
  testing::write_file(data / "scheduled.json",
                      R"([{"at":"2100-03-05T10:30:00+01:00","author":"","id":"aaaaaa","kind":"remind",)"
                      R"("made":"2026-01-01T00:00:00Z","project":"","state":"waiting","text":"x","extra":1}])");
  const std::int64_t now = 1'767'225'600;  // 2026-01-01
  ScheduledItem task = new_scheduled_item(now + 600, "mission", now);
  // 100 characters over the limit of 4000, so the cut shows both in the returned item and in the
  // logged length.
  task.text = std::string(4100, 'w');
  testing::LogSince log;
  auto added = add_scheduled_entry(data.path(), task, now);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->text.size(), 4000u);
  EXPECT_TRUE(log.has(fmt::format("task {} added by the user: mission at", task.id))) << log.text();
  EXPECT_TRUE(log.has("4000 chars, project on screen")) << log.text();
  const std::string text = testing::read_text(data / "scheduled.json");
  // The old entry's 10:30 at +01:00 comes back as 09:30 at +00:00. The closing brace and comma at
  // the end of the expected text show that the new entry was put after the old one.
  EXPECT_TRUE(text.starts_with(R"([{"at":"2100-03-05T09:30:00+00:00","author":"","id":"aaaaaa","kind":"remind",)"
                               R"("made":"2026-01-01T00:00:00+00:00","project":"","state":"waiting","text":"x"},)"))
      << text;
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The temporary name holds the process id, and nothing under that name may remain once the
  // change is written.
  EXPECT_FALSE(std::filesystem::exists(data / fmt::format(".scheduled.json.{}.tmp", ::getpid())));
}

TEST(ScheduledTasks, AFullFileGivesUpItsEarliestFinishedTaskOrRefuses) {
  testing::TempDir data;
  const std::int64_t now = 1'767'225'600;
  // Writes a file that is exactly full. Times fall as the index rises, so entry 499 is due at now
  // + 501 and entry 498 at now + 502; only these two take the given state.
  auto fill = [&](std::string_view done_state) {
    Json all = Json::array();
    for (int i = 0; i < 500; ++i) {
      ScheduledItem t = new_scheduled_item(now + 1000 - i, "remind", now);
      t.id = fmt::format("{:06x}", i);
      t.text = "t";
      if (i >= 498) t.state = std::string(done_state);
      all.push_back(scheduled_item_json(t));
    }
    testing::write_file(data / "scheduled.json", all.dump());
  };
  ScheduledItem task = new_scheduled_item(now + 60, "remind", now);
  task.text = "new";
  fill("done");
  ASSERT_TRUE(add_scheduled_entry(data.path(), task, now));
  auto items = read_scheduled_file(data.path());
  ASSERT_EQ(items.size(), 500u);
  // Entry 499 was the earlier of the two and made room, so 498 keeps its index and the new task
  // takes the last place, with the count still at 500.
  EXPECT_EQ(items[498].id, fmt::format("{:06x}", 498)) << "the later of the two finished ones stays";
  EXPECT_EQ(items.back().id, task.id);

  // Overwrites the file with 500 waiting tasks, none of which may be given up, so the add must be
  // refused and leave the bytes untouched.
  fill("waiting");
  const std::string before = testing::read_text(data / "scheduled.json");
  auto refused = add_scheduled_entry(data.path(), task, now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "At most 500 tasks wait at once. Cancel some first.");
  EXPECT_EQ(testing::read_text(data / "scheduled.json"), before);
}

TEST(ScheduledTasks, FinishingRecordsTheOutcomeCut) {
  testing::TempDir data;
  const std::int64_t now = 1'767'225'600;
  ScheduledItem task = new_scheduled_item(now + 60, "mission", now);
  task.text = "go";
  ASSERT_TRUE(add_scheduled_entry(data.path(), task, now));
  // The claim succeeds 59 seconds before the task is due, so claiming by id does not depend on the
  // due time.
  ASSERT_TRUE(claim_entry_now(data.path(), task.id, now + 1));
  EXPECT_FALSE(claim_entry_now(data.path(), task.id, now + 2)) << "a task is claimed once";
  finish_scheduled_entry(data.path(), task.id, true, std::string(400, 'r'), 7);
  auto after = find_scheduled_entry(data.path(), task.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->state, "done");
  // The outcome text of 400 characters is cut to 300 when stored.
  EXPECT_EQ(after->result->size(), 300u);
  EXPECT_EQ(after->mission, 7);
  // The time of the run is that of the successful claim; the refused second claim at now + 2 did
  // not move it, and finishing is given no time at all.
  EXPECT_EQ(after->ran, now + 1);
}

}  // namespace
}  // namespace bm::workflow
