/*
 * Checks the pure text steps around an adversary run, with no agent or repository. On the way in,
 * is_docs_path and adversary_diff_gate decide from `git diff --numstat` text whether a change is
 * worth a run; on the way out, read_adversary_verdict turns the agent's answer into pass, fail or
 * no verdict, and clip_failure_text bounds the failure text that is kept.
 */
#include "mission/adversary/adversary_verdict.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "system/text.h"

namespace bm::mission {
namespace {

// The folder alone does not decide: docs/build.py is code even under docs, and a .json below
// locales is a translation where a .rs is not. Without an extension the name decides, so LICENSE
// is documentation and scripts/setup is code. Backslashes and capitals make no difference.
TEST(AdversaryDiffGate, ClassifiesDocsAndCode) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"README.md", true},          {"docs/guide/intro.txt", true}, {"docs/build.py", false},
      {"docs/notes.txt", true},     {"site/index.html", true},      {"site/app.js", false},
      {"locales/fr/app.json", true}, {"locales/fr/app.rs", false},  {"LICENSE", true},
      {"ChangeLog", true},           {"scripts/setup", false},      {"src\\Docs\\Guide.RST", true},
      {"ios/en.lproj/Main.strings", true}, {"docs/site/x.py", false}, {"src/main.cpp", false},
  };
  for (const auto& [path, docs] : cases) EXPECT_EQ(is_docs_path(path), docs) << path;
}

// Added and deleted lines are summed over code files only, so 20+9 gives 29 and is skipped,
// whatever the README adds, while 20+10 reaches 30 and runs. Binary files show "-" and count as
// files with 0 lines. A number too large to read counts as 0, leaving just the 1 deleted line. For
// a rename the new path decides: {src => docs}/guide.txt is documentation.
TEST(AdversaryDiffGate, GivesTheReasonToSkipOrNone) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "its diff is empty"},
      {"not a numstat line\n", "its diff is empty"},
      {"3\t1\tREADME.md\r\n5\t0\tdocs/guide/intro.txt\n",
       "its diff only touches docs, markdown, translations or site copy (2 file(s))"},
      {"-\t-\tassets/logo.png\n-\t-\ticon.bin\n", "its diff is tiny: 0 changed line(s) of code in 2 file(s), under 30"},
      {"20\t9\tsrc/a.rs\n100\t0\tREADME.md\n", "its diff is tiny: 29 changed line(s) of code in 1 file(s), under 30"},
      {"20\t10\tsrc/a.rs\n", std::nullopt},
      {"+20\t10\tsrc/a.rs\n", std::nullopt},
      {"99999999999999999999999\t1\tsrc/a.rs\n", "its diff is tiny: 1 changed line(s) of code in 1 file(s), under 30"},
      {"10\t2\tsrc/{old => new}/lib.rs\n", "its diff is tiny: 12 changed line(s) of code in 1 file(s), under 30"},
      {"10\t2\t{docs => src}/guide.py\n", "its diff is tiny: 12 changed line(s) of code in 1 file(s), under 30"},
      {"10\t2\t{src => docs}/guide.txt\n",
       "its diff only touches docs, markdown, translations or site copy (1 file(s))"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(adversary_diff_gate(text, 30), reason) << text;
  // The threshold itself is enough: 5 lines against 5 is not under it.
  EXPECT_EQ(adversary_diff_gate("5\t0\tsrc/a.rs\n", 5), std::nullopt);
}

std::string rep(std::size_t n, char c) { return std::string(n, c); }
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back('\n');
    out.append(part);
  }
  return out;
}

// The marker text makes a wrong verdict kind show up as a plain string mismatch in the comparison.
std::string fail_text(const AdversaryVerdict& verdict) {
  const auto* fail = std::get_if<AdversaryFail>(&verdict);
  return fail ? fail->failure : "<not a failure>";
}

// The last verdict line wins, so a FAIL that is followed by a PASS reads as a pass. The label must
// be in capitals, but the word after it may have any case, and Markdown asterisks or backticks
// around the line are ignored. A FAIL with no text before it, or with nothing but Markdown marks,
// gives no verdict, as there would be no failure to report.
TEST(AdversaryVerdictReading, FindsTheLastVerdictLine) {
  EXPECT_TRUE(std::holds_alternative<AdversaryPass>(read_adversary_verdict("looked around\n**ADVERSARIAL: pass**\n")));
  EXPECT_TRUE(std::holds_alternative<AdversaryPass>(read_adversary_verdict("`ADVERSARIAL: Passed`")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("adversarial: PASS")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("nothing to say")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("x\nADVERSARIAL: maybe\n")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("x\nADVERSARIAL:\n")));
  EXPECT_TRUE(std::holds_alternative<AdversaryPass>(
      read_adversary_verdict("test a failed\nADVERSARIAL: FAIL\nthen fixed\nADVERSARIAL: PASS\n")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("ADVERSARIAL: FAIL\n")));
  EXPECT_TRUE(std::holds_alternative<AdversaryNoVerdict>(read_adversary_verdict("```\n***\n```\nADVERSARIAL: FAIL")));
}

// Outer blanks and the closing code fence go, while the lines between them stay as they are,
// including the command and its exit code.
TEST(AdversaryVerdictReading, KeepsTheFailureTextBeforeTheVerdict) {
  EXPECT_EQ(fail_text(read_adversary_verdict("  test_login failed\n$ pytest t.py\nexit 1\n```\n**ADVERSARIAL: fail**")),
            "test_login failed\n$ pytest t.py\nexit 1");
  EXPECT_EQ(fail_text(read_adversary_verdict("시험 실패\nADVERSARIAL: FAIL")), "시험 실패");
}

// The limit is 3000 characters. The omission marker with its two line breaks takes 19, leaving
// 2981 for the text: 1490 for the head and 1491 for the tail when both sides are too long. A short
// side hands its room to the other, so "first" with 5 characters leaves 2976 for the z's.
TEST(AdversaryVerdictReading, ClipsLongFailureTexts) {
  const std::string exact = rep(3000, 'a');
  EXPECT_TRUE(fail_text(read_adversary_verdict(joined({exact, "ADVERSARIAL: FAIL"}))) == exact);

  // 3,001 characters of lines: head lines up to 1,490, tail lines fill the rest.
  std::string lines;
  for (int i = 0; lines.size() < 3001; ++i) lines += fmt::format("line {:04}\n", i);
  // Each line takes 10 characters, so 300 of them and one more character make 3001, a single
  // character over the limit. The last line is then just "l", which the tail must still end with.
  lines.resize(3001);
  std::string clipped = fail_text(read_adversary_verdict(joined({lines, "ADVERSARIAL: FAIL"})));
  EXPECT_NE(clipped.find("\n... (omitted) ...\n"), std::string::npos);
  EXPECT_LE(system::utf8_char_count(clipped), 3000u);
  EXPECT_TRUE(clipped.starts_with("line 0000\n"));
  EXPECT_TRUE(clipped.ends_with(lines.substr(lines.rfind('\n') + 1)));

  // One line far too long on either side: characters, not bytes, are counted.
  EXPECT_TRUE(clip_failure_text(joined({rep(3500, 'x'), rep(3500, 'y')})) ==
              joined({rep(1490, 'x'), "... (omitted) ...", rep(1491, 'y')}));

  // Each of these characters takes three bytes in UTF-8. Counting bytes would cut far too early
  // and could split a character, which the validity check below would catch.
  std::string korean;
  for (int i = 0; i < 3100; ++i) korean += "가";
  clipped = clip_failure_text(korean);
  EXPECT_EQ(system::utf8_char_count(clipped), 3000u);
  EXPECT_TRUE(system::is_valid_utf8(clipped));

  // A short first line and a huge last one: the head lines, then the text's last characters.
  EXPECT_TRUE(clip_failure_text(joined({"first", rep(4000, 'z')})) ==
              joined({"first", "... (omitted) ...", rep(2981 - 5, 'z')}));
  // A huge first line and a short last one: the text's first characters, then the tail.
  EXPECT_TRUE(clip_failure_text(joined({rep(4000, 'q'), "end"})) ==
              joined({rep(2981 - 3, 'q'), "... (omitted) ...", "end"}));
}

}  // namespace
}  // namespace bm::mission
