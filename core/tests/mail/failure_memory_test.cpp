/*
 * Checks how stored failure lessons are matched to a ticket, rendered as text, and loaded from
 * disk. Selection takes a title, a description, a list of paths and a limit, and returns lessons
 * with scores, highest first. The context text is built from such a selection, and loading either
 * yields the whole memory or an empty one. Most tests fill a store in memory; only the last one
 * goes through the JSON file.
 */
#include "mail/failure_memory.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::mail {
namespace {

// The ticket key is derived from the id, so lesson "a" appears as "T-a" in the rendered text.
FailureLesson lesson(std::string id) {
  FailureLesson l;
  l.id = std::move(id);
  l.ticket_key = "T-" + l.id;
  return l;
}

// Renders each result as "id=score", so one comparison covers the order, the scores and which
// lessons were left out.
std::vector<std::string> ids(const std::vector<ScoredLesson>& scored) {
  std::vector<std::string> out;
  for (const auto& s : scored) out.push_back(s.lesson.id + "=" + fmt::format("{}", s.score));
  return out;
}

TEST(FailureMemorySelection, ScoresPathsTagsWordsAndChecks) {
  FailureMemoryStore store;
  FailureLesson a = lesson("a");
  a.affected_paths = {"src/auth/login.ts", "LOGIN.TS"};  // both match, each once
  FailureLesson b = lesson("b");
  b.affected_paths = {"web/src/auth/login.ts"};
  FailureLesson c = lesson("c");
  c.affected_paths = {"login.ts"};
  c.tags = {"OAuth", "ui", "two words"};
  FailureLesson d = lesson("d");
  d.symptom_signature = "session expired";
  d.resolution = "renew session token";
  FailureLesson e = d;
  e.id = "e";
  e.catching_check = "make test";
  FailureLesson f = lesson("f");
  f.catching_check = "never matches";
  // Stored in the reverse of the expected order, so the ranking cannot come from insertion order.
  store.lessons = {f, e, d, c, b, a};

  auto scored = select_lessons(store, "Fix oauth ui", "the token expired in web/src/auth/login.ts",
                               {"web/src/auth/login.ts", "src/auth/mylogin.ts"}, 10);
  // "expired" and "token" are shared words (1.5); the check adds 0.5.
  EXPECT_EQ(ids(scored), (std::vector<std::string>{"a=6", "c=5", "b=3", "e=2", "d=1.5"}));
  EXPECT_EQ(select_lessons(store, "Fix oauth ui", "x", {"src/auth/login.ts"}, 2).size(), 2u);
}

TEST(FailureMemorySelection, EqualScoresComeInIdOrder) {
  FailureMemoryStore store;
  for (const char* id : {"z", "m", "b"}) {
    FailureLesson l = lesson(id);
    l.affected_paths = {"a.cc"};
    l.symptom_signature = "crash";
    store.lessons.push_back(l);
  }
  // Each lesson scores 3 for the path and 0.75 for the word "crash". Inserted as z, m, b, they
  // must come back as b, m, z.
  EXPECT_EQ(ids(select_lessons(store, "crash", "", {"a.cc"}, 3)),
            (std::vector<std::string>{"b=3.75", "m=3.75", "z=3.75"}));
}

TEST(FailureMemoryContext, ListsLessonsApproachesAndChecksOnce) {
  FailureMemoryStore store;
  FailureLesson a = lesson("a");
  a.tags = {"parser"};
  a.verified_root_cause = "off by one";
  a.resolution = "bounds check";
  a.failed_approaches = {"retry", "bigger buffer"};
  a.catching_check = "make fuzz";
  FailureLesson b = lesson("b");
  b.tags = {"parser"};
  b.verified_root_cause = "utf8";
  b.resolution = "decode first";
  b.failed_approaches = {"retry"};
  store.lessons = {a, b};
  // "make fuzz" is both the check of lesson a and a test recorded for b, yet it is listed once.
  // The entry for "zz" belongs to no selected lesson and is left out.
  store.regression_tests = {{"b", "make fuzz"}, {"a", "ctest -R parse"}, {"zz", "unrelated"}};
  FailureContext context = failure_memory_context(store, "parser", "", {}, 3);
  EXPECT_EQ(context.text,
            "## Relevant Past Failures & Verified Resolutions\n"
            "- **T-a** (root cause: off by one): bounds check\n"
            "- **T-b** (root cause: utf8): decode first\n"
            "## Failed Approaches to Avoid\n- retry\n- bigger buffer\n"
            "## Regression Checks That Caught Similar Defects\n- `make fuzz`\n- `ctest -R parse`\n");
  // Without a matching lesson the headings are left out too, and the text is empty.
  EXPECT_EQ(failure_memory_context(store, "nothing", "here", {}, 3).text, "");
}

TEST(FailureMemoryFile, AnyMalformedPartIsAnEmptyMemory) {
  bm::testing::TempDir dir{"memory"};
  std::filesystem::create_directories(dir / "autonomy");
  // The temporary stream is destroyed at the end of the statement, so the file is replaced and
  // flushed before the next load.
  auto write = [&](std::string_view text) { std::ofstream(dir / "autonomy" / "failure_memory.json") << text; };
  const std::string good_lesson =
      R"({"id":"1","ticketKey":"K-1","tags":[],"affectedPaths":[],"symptomSignature":"s","verifiedRootCause":"r",)"
      R"("failedApproaches":[],"resolution":"x","catchingCheck":null})";
  // Nothing has been written yet: a missing file is an empty memory, not an error.
  EXPECT_TRUE(load_failure_memory(dir.path()).lessons.empty());
  write(R"({"lessons":[)" + good_lesson + R"(],"regressionTests":[{"lessonId":"1","checkCommand":"c"}]})");
  FailureMemoryStore store = load_failure_memory(dir.path());
  ASSERT_EQ(store.lessons.size(), 1u);
  EXPECT_EQ(store.lessons[0].catching_check, std::nullopt);
  EXPECT_EQ(store.regression_tests.size(), 1u);
  // In order: the regressionTests key is missing, a second lesson has only an id, a lessonId is a
  // number, and the text is not JSON. In the first two a valid lesson stands beside the defect and
  // is dropped with it.
  for (const std::string& bad : std::vector<std::string>{R"({"lessons":[)" + good_lesson + "]}",
                          R"({"lessons":[)" + good_lesson + R"(,{"id":"2"}],"regressionTests":[]})",
                          std::string(R"({"lessons":[],"regressionTests":[{"lessonId":3,"checkCommand":"c"}]})"),
                          std::string("not json")}) {
    write(bad);
    EXPECT_TRUE(load_failure_memory(dir.path()).lessons.empty()) << bad;
  }
}

}  // namespace
}  // namespace bm::mail
