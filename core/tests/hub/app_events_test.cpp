#include "hub/app_events.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "bot/bot_events.h"
#include "hub/hub_paths.h"
#include "record_test_support.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_writer.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A log holding one earlier event of the source, `ago` seconds before now (negative: stamped ahead).
void seed(const fs::path& hub, std::string_view source, double ago, std::string_view ref = "") {
  Json e = {{"id", 1}, {"time", now_seconds() - ago}, {"topic", "deploy.done"}, {"source", source}, {"message", "m"}};
  if (!ref.empty()) e["ref"] = ref;
  bm::testing::write_bytes(hub / kEventsFolder / kEventsFile, bm::system::json_text(e) + "\n");
}

TEST(AppEvents, OnlyAppEventsAreKeptOnceWithinAMinute) {
  struct Case {
    const char* source;
    double ago;
    const char* old_ref;
    const char* new_ref;
    bool kept_once;
  } cases[] = {
      {"app", 30, "", "", true},           {"app", -20, "", "", true},  // a future stamp counts too
      {"app", 61, "", "", false},          {"app", 5, "#4", "#4", true},
      {"app", 5, "#4", "#5", false},       {"app", 5, "", "#4", false},
      {"deeplink", 1, "", "", false},      {"workflow:3", 1, "", "", false},
      {"bot", 1, "", "", false},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir data{"events"};
    fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
    seed(hub, c.source, c.ago, c.old_ref);
    auto id = append_hub_event(hub, "deploy.done", "m", c.new_ref, "", c.source);
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.ago));
    if (c.kept_once) {
      EXPECT_EQ(id, std::unexpected(std::string(kRepeatedEvent)));
    } else {
      ASSERT_TRUE(id.has_value()) << id.error();
      EXPECT_EQ(*id, 2u);
    }
  }
}

TEST(AppEvents, AnEmptyMessageIsRefusedAndNothingIsWritten) {
  bm::testing::TempDir data{"events"};
  fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
  EXPECT_FALSE(append_hub_event(hub, "t", " \n\t", "", "", "app").has_value());
  EXPECT_FALSE(fs::exists(hub / kEventsFolder / kEventsFile));
}

// The ids and texts of the file's lines that end with a line feed, and whether all parse.
struct FileLines {
  std::vector<std::uint64_t> ids;
  bool all_parse = true;
  std::size_t count = 0;
};
FileLines file_lines(const fs::path& hub) {
  std::string text = bm::testing::read_bytes(hub / kEventsFolder / kEventsFile);
  FileLines out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    ++out.count;
    Json e = Json::parse(text.substr(at, end - at), nullptr, false);
    if (e.is_object() && e.contains("id")) out.ids.push_back(e["id"].get<std::uint64_t>());
    else out.all_parse = false;
  }
  return out;
}

// A writer killed in the middle of a line leaves it without its line feed: readers pass
// over it, and the next event starts on a line of its own after it.
TEST(AppEvents, ATornLastLineIsPassedOverAndTheNextEventStartsAfterIt) {
  bm::testing::TempDir data{"events"};
  fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
  ASSERT_EQ(append_hub_event(hub, "a", "one", "", "", "script").value(), 1u);
  ASSERT_EQ(append_hub_event(hub, "a", "two", "", "", "script").value(), 2u);
  {
    std::ofstream out(hub / kEventsFolder / kEventsFile, std::ios::app | std::ios::binary);
    out << R"({"id":3,"time":1,"topic":"a","source":"script","message":"thr)";
  }
  EXPECT_EQ(bot::read_bot_events(hub).size(), 2u);
  auto stored = store_hub_event(hub, "a", "three", "", "", "script");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["id"], 3u);
  std::vector<Json> events = bot::read_bot_events(hub);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back()["message"], "three");
  FileLines lines = file_lines(hub);
  EXPECT_EQ(lines.count, 4u);  // the torn piece stays on a line of its own
  EXPECT_EQ(lines.ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

// A writer killed at any moment of an append loop leaves a file every reader takes whole.
TEST(AppEvents, AWriterKilledWhileAppendingLeavesAReadableFile) {
  bm::testing::TempDir data{"events"};
  fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    std::string message(700, 'x');
    for (int i = 0;; ++i) {
      (void)append_hub_event(hub, "loop", message, "", "", "script");
      (void)!::write(ready[1], "+", 1);
    }
  }
  ::close(ready[1]);
  char got[64];
  std::size_t appended = 0;
  while (appended < 300) {
    ssize_t n = ::read(ready[0], got, sizeof got);
    ASSERT_GT(n, 0);
    appended += static_cast<std::size_t>(n);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  std::vector<Json> events = bot::read_bot_events(hub);
  ASSERT_EQ(events.size(), 200u);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_EQ(events[i]["id"].get<std::uint64_t>(), events[i - 1]["id"].get<std::uint64_t>() + 1);
  EXPECT_GE(events.back()["id"].get<std::uint64_t>(), 300u);
  EXPECT_TRUE(file_lines(hub).all_parse);
  auto next = append_hub_event(hub, "after", "the kill", "", "", "script");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, bot::read_bot_events(hub).back()["id"].get<std::uint64_t>());
  EXPECT_EQ(*next, events.back()["id"].get<std::uint64_t>() + 1);
}

// Appends go on past 200 events; readers see the newest 200, and the file is cut back to
// those before it holds much more than twice their size.
TEST(AppEvents, TheFileKeepsTheNewestEventsAndStaysBounded) {
  bm::testing::TempDir data{"events"};
  fs::path hub = data.path() / "hub" / "site-0a1b2c3d";
  std::string message(900, 'm');
  std::uintmax_t largest = 0;
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(append_hub_event(hub, "bulk", message, fmt::format("r{}", i), "", "script").value(), std::uint64_t(i));
    largest = std::max(largest, fs::file_size(hub / kEventsFolder / kEventsFile));
  }
  std::vector<Json> events = bot::read_bot_events(hub);
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front()["id"], 801u);
  EXPECT_EQ(events.back()["ref"], "r1000");
  std::uintmax_t newest = 0;
  for (const auto& e : events) newest += bm::system::json_text(e).size() + 1;
  EXPECT_LE(largest, 2 * newest + 64 * 1024 + 1024);
  FileLines lines = file_lines(hub);
  EXPECT_TRUE(lines.all_parse);
  EXPECT_LT(lines.count, 1000u);
}

}  // namespace
}  // namespace bm::hub
