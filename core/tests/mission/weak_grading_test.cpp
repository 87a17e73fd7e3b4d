/*
 * Tests the detection of check commands whose verdict hangs on the wording of some output, and the
 * marking of mission criteria that use them. The first test maps commands to weakness names; the
 * second marks a JSON list of criteria in place and then reads the app log to see what was
 * reported.
 */
#include "mission/checks/weak_grading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "system/log.h"

namespace bm::mission {
namespace {

// Turns the reason codes into names by using each code as an index into kWeaknessNames, keeping
// their order.
std::vector<std::string> names_of(std::string_view command) {
  std::vector<std::string> out;
  for (int code : weak_grading_reasons(command)) out.emplace_back(kWeaknessNames[code]);
  return out;
}

TEST(WeakGrading, ReadsPipedGrepsAndTestsAgainstWording) {
  using V = std::vector<std::string>;
  // Small changes shift the outcome: -i removes the spelling weakness, -x or ^...$ leaves
  // extra-words and spelling, and != leaves negation. A grep on a file, after || or inside an
  // unclosed quote gives no reasons.
  struct {
    std::string_view command;
    V names;
  } cases[] = {
      {"make check | grep 'all checks passed'", V{"negation", "candidates", "spelling"}},
      {"make check | grep -i 'build finished'", V{"negation", "candidates"}},
      {R"([ "$out" = "Done here" ])", V{"extra-words", "spelling"}},
      {R"([ "$out" != "Done here" ])", V{"negation"}},
      {"./run | grep -x 'ready now'", V{"extra-words", "spelling"}},
      {"./run | grep '^ready now$'", V{"extra-words", "spelling"}},
      {"./run | grep -v 'ready now'", V{}},
      {"grep 'ready now' out.txt", V{}},
      {"./run | grep 'test result: ok'", V{}},
      {"./run | grep build_done", V{}},
      {"./run | grep 42", V{"negation", "candidates", "spelling"}},
      {"./run | grep '[4]2'", V{"negation", "candidates"}},
      {"  sh .brindlemor/merge-check.sh  ", V{}},
      {"./run || grep 'ready now'", V{}},
      {"./run | ! grep -e 'first one' -e 'ready now'", V{"negation", "candidates", "spelling"}},
      {"./run |\ngrep 'ready now'", V{}},
      {"./run 'unclosed | grep x", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_of(c.command), c.names) << c.command;
}

TEST(WeakGrading, MarksCriteriaOnceAndDropsEmptyTrust) {
  Json criteria = Json::parse(R"([
    {"id":1,"text":"a","check":"make | grep 'all good now'"},
    {"id":2,"text":"b","check":"true","trust":{"weak":["negation"]}},
    {"id":3,"text":"c","check":"true","trust":{"weak":["negation"],"by":"x"}}
  ])");
  // True means that something changed. Criterion 1 gains its reasons; 2 and 3 lose outdated ones,
  // and a trust object left empty is removed, while "by" keeps the third.
  EXPECT_TRUE(mark_weak_grading(criteria, 7));
  EXPECT_EQ(criteria[0]["trust"], Json::parse(R"({"weak":["negation","candidates","spelling"]})"));
  EXPECT_FALSE(criteria[1].contains("trust"));
  EXPECT_EQ(criteria[2]["trust"], Json::parse(R"({"by":"x"})"));
  EXPECT_FALSE(mark_weak_grading(criteria, 7));
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::stringstream log;
  log << in.rdbuf();
  std::string text = log.str();
  std::string line = "7 criterion 1 check `make | grep 'all good now'` has weak grading: negation, candidates, spelling";
  auto first = text.find(line);
  EXPECT_NE(first, std::string::npos);
  // The second marking changed nothing, so it must not have logged the warning again.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
  EXPECT_EQ(text.find("criterion 2 check"), std::string::npos);
}

}  // namespace
}  // namespace bm::mission
