/*
 * Checks the search that looks through rollout files for Codex conversations started in a given
 * folder. A search holds the candidate files with their times, a cutoff, the wanted folder and the
 * ids already claimed. next_codex_session_match keeps its progress in that object, so repeated
 * calls give one match after another until a file older than the cutoff or the end of the list
 * stops it. Here the test fills in the file times by hand and does not read them from disk.
 */
#include "agent/codex_session_match.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Adds a second line without a payload, so each file built here looks like a conversation that has
// gone on after its opening record.
std::string first_line(std::string_view payload) {
  return std::string(R"({"timestamp":"t","type":"session_meta","payload":)") + std::string(payload) + "}\n{\"more\":1}\n";
}

TEST(CodexSessionMatch, PassesOverWhatDoesNotNameATopLevelConversationInTheFolder) {
  testing::TempDir dir;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  // A second way to reach the same folder. A conversation recorded under the link must match the
  // real path, so comparing the two texts would not be enough.
  fs::create_directory_symlink(work, dir / "link");
  struct Case {
    std::string line;  // the file's text
    bool matches;
  };
  // Made of allowed characters only, so nothing but its length can get it refused.
  const std::string id129(129, 'a');
  // A source that is missing, plain text, empty or has a null subagent still means a top-level
  // conversation; a subagent with a value does not. Ids are refused for a leading dash or
  // underscore, two dots in a row, a space or a slash. The last rows are an empty file, a record
  // cut off in the middle and a byte that is not valid UTF-8.
  const std::vector<Case> cases = {
      {first_line(R"({"id":"a","cwd":")" + work.string() + R"(","source":"cli"})"), true},
      {first_line(R"({"id":"b","cwd":")" + work.string() + R"(","source":{"subagent":null}})"), true},
      {first_line(R"({"id":"c","cwd":")" + work.string() + R"(/","source":{}})"), true},
      {first_line(R"({"id":"d","cwd":")" + (dir / "link").string() + R"("})"), true},
      {first_line(R"({"id":"e","cwd":")" + work.string() + R"(","source":{"subagent":{"x":1}}})"), false},
      {first_line(R"({"id":"f","cwd":")" + work.string() + R"(","source":{"subagent":"review"}})"), false},
      {first_line(R"({"id":")" + id129 + R"(","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"a..b","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"-a","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"_a","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"a b","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"a/b","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"claimed","cwd":")" + work.string() + R"("})"), false},
      {first_line(R"({"id":"g","cwd":")" + (dir / "elsewhere").string() + R"("})"), false},
      {first_line(R"({"id":"h","cwd":""})"), false},
      {first_line(R"({"id":7,"cwd":")" + work.string() + R"("})"), false},
      {"", false},
      {R"({"payload":{"id":"i","cwd":")" + work.string(), false},
      {"{\"payload\":{\"id\":\"j\xff\",\"cwd\":\"" + work.string() + "\"}}\n", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    const fs::path file = dir / "sessions" / ("rollout-" + std::to_string(i) + ".jsonl");
    testing::write_file(file, cases[i].line);
    // A new search for each case, because the object remembers how far it got.
    CodexSessionSearch search;
    search.candidates.push_back({{100, 0}, file});
    search.cutoff = {100, 0};  // a time equal to the cutoff is read
    search.wanted_folder = work.string();
    search.claimed = {"claimed"};
    EXPECT_EQ(next_codex_session_match(search).has_value(), cases[i].matches);
    // The only candidate is used up by the first call, so a match is not given twice.
    EXPECT_FALSE(next_codex_session_match(search));
  }
}

TEST(CodexSessionMatch, GoesOnAfterEachMatchAndStopsAtTheFirstFileOlderThanTheCutoff) {
  testing::TempDir dir;
  auto file = [&](std::string id) {
    fs::path path = dir / (id + ".jsonl");
    testing::write_file(path, first_line(R"({"id":")" + id + R"(","cwd":"/w"})"));
    return path;
  };
  CodexSessionSearch search;
  search.cutoff = {100, 5};
  search.wanted_folder = "/w";
  // Times are seconds and nanoseconds. "one" is newer than the cutoff and "two" equals it, so both
  // are read; {100, 4} is below {100, 5} and ends the search. "after" is out of order on purpose:
  // it would match if the search merely skipped old files.
  search.candidates = {{{200, 0}, file("one")}, {{100, 5}, file("two")}, {{100, 4}, file("old")},
                       {{300, 0}, file("after")}};
  auto first = next_codex_session_match(search);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "one");
  auto second = next_codex_session_match(search);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "two");
  EXPECT_EQ(second->path, dir / "two.jsonl");
  EXPECT_FALSE(next_codex_session_match(search)) << "one nanosecond older ends the search";
  // The end is stored in the search itself, so later calls stay empty.
  EXPECT_TRUE(search.finished);
  EXPECT_FALSE(next_codex_session_match(search)) << "even though a newer file follows";
}

}  // namespace
}  // namespace bm::agent
