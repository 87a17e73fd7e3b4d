// The real desktop program's self-check, run as a child against small data folders.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "hub/channel_post.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// Callers name folders that nobody has made yet, so this relies on write_file creating the
// parents.
void put(const fs::path& file, std::string_view bytes) { bm::testing::write_file(file, bytes); }

// The doubled braces are fmt's escape for literal ones. The status goes into the JSON unescaped,
// so it must hold no quote or backslash.
void put_issue(const fs::path& hub, std::string_view folder, int id, std::string_view status) {
  put(hub / folder / fmt::format("{}.json", id),
      fmt::format(
          R"({{"id":{},"title":"T{}","body":"","status":"{}","assignee":"","created":1,"updated":1,"comments":[]}})",
          id, id, status));
}

// Every message ends in a newline, so more lines can be appended directly, as the deploys channel
// does.
std::string messages(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += fmt::format(R"({{"a":"Bot","t":"m{}","d":1700000000.5}})", i) + "\n";
  return lines;
}

std::string event(std::string_view id) {
  return R"({"id":")" + std::string(id) +
         R"(","title":"Standup","start":788000000,"end":788001800,"allDay":false,"note":"","author":"Me","updated":788000000})";
}

// The comma goes in front of every event but the first, so one event gives a list without commas
// and none gives an empty array.
std::string calendar(std::initializer_list<std::string_view> events) {
  std::string list;
  for (auto id : events) list += (list.empty() ? "" : ",") + event(id);
  return R"({"events":[)" + list + "]}";
}

// Two projects: "Alpha" holds something of every kind (and things that must not count);
// the key of the second holds a backslash, which the workflow and bot folders refuse.
void two_projects(const fs::path& data) {
  fs::path alpha = data / "hub" / "alpha-0000000a";
  put(alpha / "folder.json", R"({"path":"/work/projects/Alpha"})");
  int id = 0;
  for (auto status : {"todo", "todo", "doing", "review", "done", "done", "done", "waiting", "someday"})
    put_issue(alpha, "issues", ++id, status);
  put_issue(alpha, "issues/archive", 20, "done");
  put_issue(alpha, "issues/archive", 21, "done");
  put(alpha / "issues/archive/notes.txt", "not an issue");
  // Neither this file nor notes.txt is named as a plain number with .json, so the archived count
  // stays at the two real issues, 20 and 21.
  put(alpha / "issues/archive/x21.json", "{}");
  // The summary is expected to print 1000 for these 1500 messages, so the printed count has a
  // ceiling.
  put(alpha / "channels/general.jsonl", messages(1500));
  // A line that is no message and a last line still being written count for nothing.
  put(alpha / "channels/deploys.jsonl",
      messages(2) + "not json\n" + R"(["Bot","hi",1700000000.5])" + "\n" + R"({"a":"Bot","t":"half)");
  // An empty ordinary channel is listed with 0, and the expected output puts Zeta before deploys
  // because capitals sort before small letters in byte order.
  put(alpha / "channels/Zeta.jsonl", "");
  put(alpha / "channels/@helper.jsonl", "");  // an empty direct channel is not listed
  // Two documents count: plan.md and the empty notes.md. The dot file and the .txt file do not.
  put(alpha / "docs/plan.md", "# Plan");
  put(alpha / "docs/notes.md", "");
  put(alpha / "docs/.hidden.md", "");
  put(alpha / "docs/readme.txt", "");
  put(alpha / "missions/1.json", R"({"id":1,"title":"M","goal":"G","status":"running"})");
  put(alpha / "missions/2.json", R"({"id":2,"title":"M","goal":"G","status":"merged"})");
  // Missions count whatever their status, but this one is not valid JSON, so the expected number
  // is 2.
  put(alpha / "missions/3.json", "{");
  put(data / "workflows/alpha-0000000a/3.json",
      R"({"id":3,"name":"Nightly","steps":[],"routine":{"kind":"none"},"created":788000000.25})");
  // One workflow is expected: this file does not parse, and the record under runs lies deeper than
  // the workflow files.
  put(data / "workflows/alpha-0000000a/4.json", "not a workflow");
  put(data / "workflows/alpha-0000000a/runs/3/1.json", "{}");
  // Four files hold bot data here, the last of them outside the project's folder, yet alpha is
  // expected to show 2, so an incomplete or temporary file must not raise the number.
  put(alpha / "bots/reviewer.json", R"({"name":"reviewer","role":"Reviews.","engine":"claude","created":1})");
  put(alpha / "bots/broken.json", R"({"name":"broken"})");
  put(alpha / "bots/.reviewer.json.tmp", R"({"name":"x","role":"r","engine":"claude","created":1})");
  put(data / "bots/helper.json", R"({"name":"helper","role":"Helps.","engine":"codex","created":2})");

  // The folder name holds one backslash; the doubling is C++ escaping here and JSON escaping in
  // the expected output. The bot and the workflow put under this key are well formed, yet both
  // counts must be 0.
  fs::path odd = data / "hub" / "be\\ta-0000000b";
  put_issue(odd, "issues", 1, "review");
  put(odd / "bots/own.json", R"({"name":"own","role":"Own.","engine":"claude","created":1})");
  put(data / "workflows/be\\ta-0000000b/1.json",
      R"({"id":1,"name":"Hidden","steps":[],"routine":{"kind":"none"},"created":1})");
  // A failed ASSERT returns from this function alone, which must therefore return void; the
  // calendar below would then stay unwritten and the case would go on to fail its comparison.
  ASSERT_TRUE(hub::post_channel_message(odd, "general", "Me", "hello"));

  put(data / "calendar.json", calendar({"e1", "e2", "e3"}));
}

struct Printed {
  int code = -1;
  std::string out, err;
};

// Both home variables point into the test's temporary folder, so the child does not read the data
// of whoever runs the tests. If the child cannot be run, the reason is returned as its error text
// and shows up in the caller's comparison.
Printed self_check_in(const fs::path& home, const fs::path& data) {
  reliability::ChildCommand command;
  command.program = bm::testing::built_program("brindlemor").string();
  command.args = {"--self-check"};
  command.env_set = {{"BRINDLEMOR_HOME", data.string()}, {"HOME", home.string()}};
  auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
  if (!outcome) return {-1, "", outcome.error()};
  return {outcome->code.value_or(-1), outcome->stdout_bytes, outcome->stderr_bytes};
}

// Each case gets a fresh folder and a process of its own, and the whole output is compared as
// text, so key order and spacing count too. In the second case deploys shows 3: the two generated
// messages and the one written as a JSON array.
TEST(SelfCheck, PrintsTheDataFolderSummaryOnOneLine) {
  struct {
    const char* name;
    std::function<void(const fs::path&)> fill;
    std::string projects;  // the printed "projects" value
    int calendar;
    // Compared with the program's log line, not with its printed output.
    int project_count;
  } cases[] = {
      {"empty data folder", [](const fs::path&) {}, "[]", 0, 0},
      {"two projects", two_projects,
       R"([{"key":"alpha-0000000a","name":"Alpha",)"
       R"("issues":{"todo":2,"doing":1,"review":1,"done":3,"archived":2},)"
       R"("channels":{"Zeta":0,"deploys":3,"general":1000},"docs":2,"missions":2,"workflows":1,"bots":2},)"
       R"({"key":"be\\ta-0000000b","name":"be\\ta",)"
       R"("issues":{"todo":0,"doing":0,"review":1,"done":0,"archived":0},)"
       R"("channels":{"general":1},"docs":0,"missions":0,"workflows":0,"bots":0}])",
       3, 2},
      {"a broken calendar and a bare hub",
       [](const fs::path& data) {
         // Without a folder.json the name comes from the key with its suffix cut off, so
         // bare-00000000 prints as bare. The general channel is listed with 0 although it has no
         // file.
         fs::create_directories(data / "hub" / "bare-00000000");
         // Renames the event's "end" key; the 5 is the length of that key with its quotes. The
         // event then lacks its end, and the calendar is expected to count 0.
         put(data / "calendar.json", calendar({"e1"}).replace(calendar({"e1"}).find(R"("end")"), 5, R"("stop")"));
       },
       R"([{"key":"bare-00000000","name":"bare",)"
       R"("issues":{"todo":0,"doing":0,"review":0,"done":0,"archived":0},)"
       R"("channels":{"general":0},"docs":0,"missions":0,"workflows":0,"bots":0}])",
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bm::testing::TempDir home("bm-self-check");
    fs::path data = home / "data";
    // Made before the fill, because the first case writes nothing and would otherwise leave no
    // data folder at all.
    fs::create_directories(data);
    c.fill(data);
    Printed run = self_check_in(home.path(), data);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // An exact match, final newline included, so any further line of output fails the case.
    EXPECT_EQ(run.out, fmt::format(R"({{"platform":"linux","home":"{}","projects":{},"calendar":{}}})", data.string(),
                                   c.projects, c.calendar) +
                           "\n");
    std::string log = bm::testing::read_text(data / "logs" / "brindlemor.log");
    EXPECT_NE(log.find(fmt::format("app: self check read {} project(s) in {}\n", c.project_count, data.string())),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace bm::app
