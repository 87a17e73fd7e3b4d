// What the gate repeat reads off a merge check's output, and where its record lives.
#include "mission/checks/gate_repeat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// A match needs the whole line: tabs, blanks and \r around it are dropped, but "note " before the
// marker or any later line with text gives an empty list. The seconds may be missing ("after s:"),
// while "1.5s" is refused, so that part accepts digits alone.
TEST(GateRepeat, TheBothRunsLineMustBeTheLastNonBlankOne) {
  struct Case {
    const char* name;
    std::string output;
    Texts checks;
  };
  const Case cases[] = {
      {"plain", "x\n[changed-checks] FAILED in both runs after 12s: unit, lint\n\n  \n", {"unit", "lint"}},
      {"tabs and trailing blanks", "\t[changed-checks] FAILED in both runs after 3s: a  \r\n", {"a"}},
      {"blank items dropped", "[changed-checks] FAILED in both runs after 3s: a, , b", {"a", "b"}},
      {"no seconds at all", "[changed-checks] FAILED in both runs after s: a", {"a"}},
      {"seconds with a point", "[changed-checks] FAILED in both runs after 1.5s: a", {}},
      {"a summary after it", "[changed-checks] FAILED in both runs after 3s: a\nsummary: 1 failed", {}},
      {"other text before it", "note [changed-checks] FAILED in both runs after 3s: a", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(failed_in_both_runs(c.output), c.checks) << c.name;
}

// The cases step down the fallbacks: a "name: reason" line under the why header, then a marker
// such as "panicked", "FAIL:" or "error:", then the last non-blank line. A both-runs line is
// skipped at every step, even when it holds "error:" itself.
TEST(GateRepeat, TheCauseComesFromTheWhySectionThenMarkersThenTheLastLine) {
  struct Case {
    const char* name;
    std::string output;
    std::string cause;
  };
  // 7 + 150 + 150 + 1 = 308 characters but 309 bytes, since the closing é takes two. The cut below
  // must come out at 240 counted in characters.
  const std::string long_line = "error: " + std::string(150, 'x') + std::string(150, 'e') + "\xc3\xa9";
  const Case cases[] = {
      {"why section", "unit: failed\nwhy, one line a check\n no\n  unit: the parser drops a field\n  lint: x\n",
       "unit: the parser drops a field"},
      {"why header last: markers", "thread panicked at src/a.rs\nwhy, one line a check", "thread panicked at src/a.rs"},
      {"why lines without the shape: markers", "why, one line a check\n unit - bad\nFAIL: test_a\n", "FAIL: test_a"},
      {"coloured marker", "ok\n\x1b[31merror:\x1b[0m it broke\n", "error: it broke"},
      {"both-runs lines are never the cause", "[changed-checks] FAILED in both runs error: x\nassertion failed\n",
       "assertion failed"},
      {"last resort", "one\n two \n[changed-checks] FAILED in both runs after 1s: a\n\n", "two"},
      {"nothing", "\n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gate_failure_summary(c.output).cause, c.cause) << c.name;

  std::string cut = gate_failure_summary(long_line).cause;
  EXPECT_EQ(system::utf8_char_count(cut), 240u);
  EXPECT_TRUE(cut.starts_with("error: ")) << cut;

  // Names come from lines that passed "on the second run". "slow" appears twice, once behind a
  // doubled prefix, and is listed once; "fast" has no second run and stays out; " io " loses its
  // blanks.
  EXPECT_EQ(gate_failure_summary("[changed-checks] slow: passed in 2s on the second run\n"
                                 "fast: passed in 1s\n"
                                 "[changed-checks] [changed-checks] slow: passed in 3s on the second run\n"
                                 " io : passed in 4s, on the second run\n")
                .beside,
            (Texts{"slow", "io"}));
}

TEST(GateRepeat, EscapesAreTakenOutOfLines) {
  // An escape without "[" after it stays in the text ("c\x1b x"), while a sequence cut off by the
  // end of the output ("\x1b[12") is dropped with everything after its start.
  EXPECT_EQ(lines_without_escapes("a\x1b[1;31mb\x1b[0m\r\nc\x1b x\nd\x1b[12"), (Texts{"ab", "c\x1b x", "d"}));
  // The bytes e3 80 80 are the ideographic space U+3000. An item made of it alone counts as blank,
  // just like the empty one between the two commas.
  EXPECT_EQ(comma_list_items(" a ,,b,\xe3\x80\x80,c "), (Texts{"a", "b", "c"}));
}

TEST(GateRepeat, TheRecordLivesInTheWorktreesOwnGitFolder) {
  bm::testing::TempDir dir{"bm-gate"};
  fs::path plain = dir.path() / "plain";
  fs::create_directories(plain / ".git");
  fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  fs::create_directories(dir.path() / "repo.git" / "worktrees" / "linked");
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // gate_git_dir reads it. The leading blanks and the newline must not end up in the path.
  std::ofstream(linked / ".git") << "  gitdir: ../repo.git/worktrees/linked\n";
  EXPECT_EQ(gate_git_dir(plain), plain / ".git");
  // The relative gitdir is joined to the worktree's folder and not normalised, so the ".." stays
  // in the result.
  EXPECT_EQ(gate_git_dir(linked), linked / "../repo.git/worktrees/linked");
  EXPECT_EQ(gate_git_dir(dir.path() / "none"), std::nullopt);

  // 1.25 has an exact binary form, so it prints as short text and the record read back compares
  // equal.
  GateRepeat record{"abc", 2, true, {"unit"}, "boom", {"slow"}, 1.25, true};
  write_gate_repeat(linked, record);
  std::ifstream in(dir.path() / "repo.git" / "worktrees" / "linked" / "bm-gate-repeat.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            R"({"sha":"abc","runs":2,"both":true,"checks":["unit"],"cause":"boom","beside":["slow"],"at":1.25,"told":true})");
  EXPECT_EQ(read_gate_repeat(linked), record);

  // A record short of a key counts as none.
  std::ofstream(linked / "../repo.git/worktrees/linked/bm-gate-repeat.json") << R"({"sha":"abc","runs":2})";
  EXPECT_EQ(read_gate_repeat(linked), std::nullopt);
  // Writing no record removes the file instead of leaving an empty one.
  write_gate_repeat(linked, std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path() / "repo.git" / "worktrees" / "linked" / "bm-gate-repeat.json"));
}

}  // namespace
}  // namespace bm::mission
