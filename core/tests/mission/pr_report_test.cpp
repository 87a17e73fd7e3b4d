// The pull-request report over a real repository and a hub folder of mission files.
#include "mission/pr_ship/pr_report.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "../git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::Repo;
using git::testing::write_file;

// Moves on by one character after a match, so overlapping matches would be counted too.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The path table shows which part of a path decides. A docs folder at any depth makes even x.cpp a
// document, while core/tests.cpp stays core although its name says tests. A backslash also
// separates folders, and a path ending in a slash falls back to core.
TEST(PrReportParts, PathsSummariesAndMissionNumbers) {
  struct {
    std::string_view path, category;
  } paths[] = {
      {"docs/guide/setup.md", "docs"}, {"src/docs/x.cpp", "docs"},   {"README", "docs"},
      {"web/Login.test.ts", "tests"},  {"a/__tests__/b.js", "tests"}, {"AppTests.swift", "tests"},
      {".github/workflows/ci.yml", "config"}, {"Makefile", "config"}, {"src/.eslintrc", "config"},
      {"src\\Main.cpp", "core"},       {"src/", "core"},             {"core/tests.cpp", "core"},
  };
  for (const auto& p : paths) EXPECT_EQ(classify_changed_path(p.path), p.category) << p.path;

  // max counts characters and includes the dots: eleven letters with max 10 become seven plus
  // "...". The last row has five two-byte characters and max 4, which leaves one of them plus the
  // dots. Only the first line with text is used, and its pipe is escaped because it would
  // otherwise split a table cell.
  struct {
    std::string_view text;
    std::size_t max;
    std::string_view summary;
  } lines[] = {
      {"\n  \n  first | line  \nsecond", 90, "first \\| line"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdefg..."},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9..."},
  };
  for (const auto& l : lines) EXPECT_EQ(one_line_summary(l.text, l.max), l.summary) << l.text;

  // Letter case does not matter, but the number has to follow the word "mission" and a space
  // directly, so "x42" and "missions 4" give nothing.
  EXPECT_EQ(mission_number_from_subject("MERGE Mission 42: fix it"), 42);
  EXPECT_EQ(mission_number_from_subject("Merge mission x42"), std::nullopt);
  EXPECT_EQ(mission_number_from_subject("Merge missions 4"), std::nullopt);
  // Numbers keep the order in which they first appear, and the second 9 adds nothing.
  EXPECT_EQ(mission_numbers_in_subjects({"Merge mission 9: b", "x", "merge mission 7: a", "Merge mission 9: old"}),
            (std::vector<std::int64_t>{9, 7}));
}

class PrReportRepo : public ::testing::Test {
 protected:
  // Written as raw JSON and not through the hub's save, so a test decides exactly which keys are
  // present. The id in the text has to match the file name.
  void mission(const std::string& json, int id) { write_file(hub.path() / "missions" / fmt::format("{}.json", id), json); }
  // Adds a subject to the history without touching any file, so merge subjects can be tested
  // without changing the diffstat.
  void empty_commit(const std::string& subject) { repo.git({"commit", "-q", "--allow-empty", "-m", subject}); }

  Repo repo;
  bm::testing::TempDir hub;
};

TEST_F(PrReportRepo, MissionsScorecardAndReviewFocus) {
  repo.git({"checkout", "-q", "-b", "work"});
  // File number i gets i + 1 lines: f00 has 1 and f11 has 12. Each size differs, so the expected
  // sort order is unambiguous, and together they add 78 lines.
  for (int i = 0; i < 12; ++i) repo.write(fmt::format("src/f{:02}.cpp", i), std::string(static_cast<std::size_t>(i + 1), '\n'));
  repo.write("docs/how.md", "one\ntwo\n");
  repo.write("Makefile", "all:\n");
  // The explicit length is needed because the text starts with a NUL byte, where a plain C string
  // would end. That byte also makes git treat the file as binary.
  repo.write("logo.bin", std::string("\0\1\2", 3));
  repo.commit_all("the work");
  // Mission 7 is merged twice under different titles, and 9 has no file in the hub. The report has
  // to list 7 once and take its title from the mission record.
  empty_commit("Merge mission 7: an old title");
  empty_commit("Merge mission 9: no record");
  empty_commit("Merge mission 8: second");
  empty_commit("merge MISSION 7: Fix | login");
  mission(R"({"id":7,"title":"Fix | login","goal":"g","status":"running","criteria":[)"
          R"({"id":1,"text":"a","passed":true},{"id":2,"text":"b","passed":true},{"id":3,"text":"c"}]})",
          7);
  mission(R"({"id":8,"title":"Second","goal":"g","status":"merged","criteria":[],"summary":"Did the second thing"})", 8);

  // The full ref name is shown as plain `main` in the report, and the spaces around the reason are
  // trimmed.
  auto report = pr_report(repo.path(), hub.path(), "refs/heads/main", "work", std::string(" protected branch "));
  ASSERT_TRUE(report) << report.error();
  // The commit with the files plus four empty ones.
  EXPECT_EQ(report->commit_count, 5u);
  EXPECT_EQ(report->mission_ids, (std::vector<std::int64_t>{7, 8, 9}));
  // Mission 9 is among the ids above but has no record, so the title counts only two.
  EXPECT_EQ(report->title, "Ship 2 missions (5 commits) into main");
  const std::string& body = report->body;
  // Mission 7 has no summary and is described by its goal; mission 8 has one, and it takes the
  // goal's place.
  EXPECT_TRUE(body.starts_with("> Snapshot PR opened automatically because direct push to `main` was refused "
                               "(protected branch).\n\n## Summary (What & Why)\n\n"
                               "- **Mission #7**: g\n- **Mission #8**: Did the second thing\n"))
      << body;
  // Criterion 3 of mission 7 has no verdict, hence 2/3 PENDING. Mission 8 has no criteria at all
  // and shows n/a.
  EXPECT_NE(body.find("| Mission | Status | Criteria | Merge Check |\n| --- | --- | --- | --- |\n"
                      "| #7 Fix \\| login | running | 2/3 PENDING | PENDING |\n"
                      "| #8 Second | merged | n/a | PASS |\n"),
            std::string::npos)
      << body;
  // Twelve sources and logo.bin. They are sorted by size of change, so f11 with its 12 lines
  // leads.
  ASSERT_EQ(report->core_files.size(), 13u);
  EXPECT_EQ(report->core_files[0], (PrFileChange{"src/f11.cpp", 12, 0, "core"}));
  EXPECT_EQ(count_of(body, " *(start here)*"), 3u);
  // Ten core files are listed, f11 down to f02. The remaining three are f01, f00 and logo.bin.
  EXPECT_NE(body.find("- `src/f02.cpp` (+3 / -0)\n- ...and 3 more core file(s)\n\n"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("### Tests, Docs & Config\n- `[docs]` `docs/how.md` (+2 / -0)\n"
                             "- `[config]` `Makefile` (+1 / -0)\n"))
      << body;
  // A binary file counts no lines; it is a core file at the end of the list.
  EXPECT_EQ(report->core_files.back(), (PrFileChange{"logo.bin", 0, 0, "core"}));
  EXPECT_EQ(report->core_files.size() + report->supporting_files.size(), 15u);
  // 78 lines from the sources, 2 from how.md and 1 from the Makefile; the binary adds none.
  EXPECT_NE(body.find("Diffstat: **15 file(s) changed** (+81 / -0)"), std::string::npos) << body;
  Json json = to_json(*report);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  // Compares the keys as a list, so their order is part of the contract as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "body", "commitCount", "missionIds", "coreFiles", "supportingFiles"}));
}

TEST_F(PrReportRepo, CommitsWithoutMissions) {
  repo.git({"checkout", "-q", "-b", "work"});
  std::string long_subject(100, 'x');
  empty_commit(long_subject);
  auto one = pr_report(repo.path(), hub.path(), "main", "work", std::nullopt);
  ASSERT_TRUE(one) << one.error();
  // A single commit lends its subject as the title, limited to 80 characters: 77 and the three
  // dots.
  const std::string cut = long_subject.substr(0, 77) + "...";
  EXPECT_EQ(one->title, cut);
  EXPECT_NE(one->body.find("No Hub mission records matched commits in `main..work` (1 commit).\n"), std::string::npos);
  EXPECT_NE(one->body.find("No file changes in diffstat.\n"), std::string::npos);
  EXPECT_EQ(one->body.find("Snapshot PR"), std::string::npos);

  // Branches from main again, so the long subject on work is not in this range.
  repo.git({"checkout", "-q", "-b", "accent", "main"});
  empty_commit("Caf\xC3\xA9 fix");
  auto accent = pr_report(repo.path(), hub.path(), "main", "accent", std::string("caf\xC3\xA9"));
  ASSERT_TRUE(accent) << accent.error();
  EXPECT_EQ(accent->title, "Ship 1 commit from accent into main");  // a subject that is not plain ASCII
  EXPECT_TRUE(accent->body.starts_with("## Summary"));                        // an unusable reason is left out
  EXPECT_NE(accent->body.find("` Commit "), std::string::npos) << accent->body;

  // With the accented commit that makes 17. The body lists 15 of them and sums up the other 2.
  for (int i = 0; i < 16; ++i) empty_commit(fmt::format("step {}", i));
  auto many = pr_report(repo.path(), hub.path(), "main", "accent", std::nullopt);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->commit_count, 17u);
  EXPECT_EQ(count_of(many->body, "\n- `"), 15u);
  EXPECT_NE(many->body.find("- ...and 2 more commit(s)\n"), std::string::npos);

  // The refs are swapped: accent contains all of main, so nothing is left to ship.
  auto none = pr_report(repo.path(), hub.path(), "accent", "main", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->title, "Ship 0 commits from main into accent");
  EXPECT_NE(none->body.find("- No commit differences detected in range.\n"), std::string::npos);
}

TEST_F(PrReportRepo, RefusedRefsAndUnreadableRanges) {
  // A leading dash could be read by git as an option, and an empty name or one with a control
  // character is no usable ref. Each is tried on both sides, as base and as head.
  for (std::string_view bad : {"-x", "", "ma\tin", "a\x7f"}) {
    EXPECT_EQ(pr_report(repo.path(), hub.path(), bad, "main", std::nullopt).error(), "Refused unsafe git ref") << bad;
    EXPECT_EQ(pr_report(repo.path(), hub.path(), "main", bad, std::nullopt).error(), "Refused unsafe git ref") << bad;
  }
  // This name is well formed and passes the ref check, so the failure comes from reading the
  // commits, and the error names the range.
  auto missing = pr_report(repo.path(), hub.path(), "main", "nowhere", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read commits for main..nowhere: ")) << missing.error();
}

}  // namespace
}  // namespace bm::mission
