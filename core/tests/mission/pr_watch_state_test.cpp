// The pull-request watch's record of handled problems, in real hub folders.
#include "mission/pr_watch/watch_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Pins the exact text on disk, so a change of key names, order or indentation fails here even if
// reading back still works.
TEST(PrWatchState, WritesTheStoredFormAndReadsItBack) {
  bm::testing::TempDir root;
  const fs::path hub = root.path() / "hub" / "shop-1";  // not made yet: the save makes it
  // The two older-style lists are written even when empty, while `handledConflicts` appears only
  // once it has an entry.
  ASSERT_TRUE(save_pr_watch_state(hub, {}));
  EXPECT_EQ(bm::testing::read_text(hub / "pr-watch.json"), "{\n  \"handledChecks\": [],\n  \"handledComments\": []\n}");
  EXPECT_EQ(read_pr_watch_state(hub), PrWatchState{});

  PrWatchState state{{"pr:7:check:build:17"}, {"pr:7:review:9", "pr:7:comment:comment-3"}, {"conflict:main@a..w@b"}};
  ASSERT_TRUE(save_pr_watch_state(hub, state));
  EXPECT_EQ(bm::testing::read_text(hub / "pr-watch.json"),
            "{\n  \"handledChecks\": [\n    \"pr:7:check:build:17\"\n  ],\n  \"handledComments\": [\n    "
            "\"pr:7:review:9\",\n    \"pr:7:comment:comment-3\"\n  ],\n  \"handledConflicts\": [\n    "
            "\"conflict:main@a..w@b\"\n  ]\n}");
  EXPECT_EQ(read_pr_watch_state(hub), state);
  // A leftover temporary file from either save would show up as a second name in the folder.
  for (const auto& entry : fs::directory_iterator(hub))
    EXPECT_EQ(entry.path().filename(), "pr-watch.json") << "no temporary file is left";
}

// Each case yields a state and never an error. A missing or blank file is normal and stays silent,
// while content of the wrong shape is logged. One wrong element, such as the number in a list,
// discards the whole file.
TEST(PrWatchState, MissingBlankAndBrokenFilesReadAsEmpty) {
  bm::testing::TempDir root;
  const fs::path hub = root.path();
  struct {
    const char* name;
    const char* text;  // nullptr: no file
    PrWatchState state;
    const char* log;  // expected log part, or empty for none
  } cases[] = {
      {"missing", nullptr, {}, ""},
      {"blank", "  \n", {}, ""},
      {"only checks", R"({"handledChecks":["a","b"]})", {{"a", "b"}, {}, {}}, ""},
      {"not JSON", "[", {}, "invalid pr-watch.json in "},
      {"a number in a list", R"({"handledChecks":[1]})", {}, "invalid pr-watch.json in "},
      {"an array", "[]", {}, "invalid pr-watch.json in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file; otherwise "missing" would depend on the order of the
    // cases.
    fs::remove(hub / "pr-watch.json");
    if (c.text) std::ofstream(hub / "pr-watch.json") << c.text;
    bm::testing::LogSince log;
    EXPECT_EQ(read_pr_watch_state(hub), c.state);
    // Tests the first character: an empty expectation means that the log must not name the file at
    // all.
    if (*c.log)
      EXPECT_TRUE(log.has(std::string("pr-watch: ") + c.log + hub.string())) << log.text();
    else
      EXPECT_FALSE(log.has("pr-watch.json")) << log.text();
  }
  // A folder where the file should be cannot be read: logged, empty.
  fs::remove(hub / "pr-watch.json");
  // The inner folder keeps `pr-watch.json` from being an empty directory, so it can be neither
  // read as a file nor replaced by one.
  fs::create_directories(hub / "pr-watch.json" / "inside");
  bm::testing::LogSince log;
  EXPECT_EQ(read_pr_watch_state(hub), PrWatchState{});
  EXPECT_TRUE(log.has("pr-watch: could not read pr-watch.json in " + hub.string())) << log.text();

  // Nor can it be replaced; the failed save leaves no temporary file behind.
  auto saved = save_pr_watch_state(hub, PrWatchState{{"x"}, {}, {}});
  EXPECT_FALSE(saved);
  for (const auto& entry : fs::directory_iterator(hub))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".pr-watch.json.tmp.")) << entry.path();
}

// The return value says whether the key was new, which lets a caller tell a fresh problem from a
// handled one.
TEST(PrWatchState, KeysAreAddedOnceAndConflictsKeepTheNewest200) {
  std::vector<std::string> list;
  EXPECT_TRUE(add_handled_key(list, "a"));
  EXPECT_FALSE(add_handled_key(list, "a"));
  EXPECT_TRUE(add_handled_key(list, "b"));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  PrWatchState state;
  // Fills c0 to c198, one short of the limit, so the next append reaches 200 without dropping
  // anything.
  for (int i = 0; i < 199; ++i) state.handled_conflicts.push_back("c" + std::to_string(i));
  EXPECT_TRUE(add_handled_conflict(state, "new1"));
  ASSERT_EQ(state.handled_conflicts.size(), 200u) << "199 and one more";
  EXPECT_EQ(state.handled_conflicts.front(), "c0");
  // A known key neither cuts the list nor moves to its end.
  EXPECT_FALSE(add_handled_conflict(state, "c5"));
  EXPECT_EQ(state.handled_conflicts.size(), 200u);
  EXPECT_TRUE(add_handled_conflict(state, "new2"));
  ASSERT_EQ(state.handled_conflicts.size(), 200u);
  EXPECT_EQ(state.handled_conflicts.front(), "c1") << "the oldest went";
  EXPECT_EQ(state.handled_conflicts.back(), "new2");

  // A list stored longer than the limit is cut back to it at the next append.
  for (int i = 0; i < 10; ++i) state.handled_conflicts.push_back("more" + std::to_string(i));
  // The list holds c1 to c198, new1, new2 and ten more, 210 in all. Adding new3 makes 211, so the
  // oldest eleven, c1 to c11, go and c12 leads.
  EXPECT_TRUE(add_handled_conflict(state, "new3"));
  ASSERT_EQ(state.handled_conflicts.size(), 200u);
  EXPECT_EQ(state.handled_conflicts.back(), "new3");
  EXPECT_EQ(state.handled_conflicts.front(), "c12");
  // The other lists never shrink.
  for (int i = 0; i < 250; ++i) add_handled_key(state.handled_checks, "k" + std::to_string(i));
  EXPECT_EQ(state.handled_checks.size(), 250u);
}

}  // namespace
}  // namespace bm::mission
