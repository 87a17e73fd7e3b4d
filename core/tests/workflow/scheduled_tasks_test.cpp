#include "workflow/scheduled_tasks.h"

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::workflow {
namespace {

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
  for (const Case& c : cases) {
    auto items = parse_scheduled_items(c.text);
    EXPECT_EQ(bool(items), c.reads) << c.text << (items ? "" : ": " + items.error());
  }
  auto offset = parse_scheduled_items(std::string("[") + kTask + R"(,"ran":"1970-01-01T09:00:07.5+09:00"}])");
  ASSERT_TRUE(offset);
  EXPECT_EQ((*offset)[0].ran, 7);
  EXPECT_EQ((*offset)[0].at, 2);
  EXPECT_FALSE((*offset)[0].wake);
}

TEST(ScheduledTasks, AnUnreadableFileGivesNoTasksAndIsLogged) {
  testing::TempDir data;
  EXPECT_TRUE(read_scheduled_file(data.path()).empty());
  testing::write_file(data / "scheduled.json", "{ broken");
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

}  // namespace
}  // namespace bm::workflow
