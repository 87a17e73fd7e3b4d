/*
 * Tests the grading of a mission's UI changes: picking UI files out of a change list, running the
 * probe script on them, turning findings into a failure text and reusing earlier passes. The first
 * two tests call helpers directly, the rest use a real git repository with worktrees. There a test
 * typically writes a small shell probe, commits a UI change and calls grade(), then reads the
 * result, the marker files the probe left and the app log. Passes are remembered in a process-wide
 * table and in a signed file shared by the repository's worktrees, so the fixture empties the
 * table first.
 */
#include "mission/checks/visual_grade.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "check_test_support.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/signed_markers.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::testing::ElementsAre;

// The mission id that starts the log lines ("7 visual grade ...") and appears in the name of the
// probe's home folder ("bm-visual-7-").
constexpr std::int64_t kMission = 7;

// A file gets in by lying under a UI root or by its extension. The root is matched as a whole
// folder name, so webby/app.ts stays out. Test and spec files, __tests__ and node_modules are out
// even under a root or with a UI extension. Outer spaces and backslashes are normalised before
// matching.
TEST(VisualGradeFiles, WhichChangedFilesAreUiFiles) {
  struct Case {
    const char* path;
    bool ui;
  } cases[] = {
      {"web/src/api.ts", true},
      {"web/package.json", true},  // any extension under a UI root
      {"desktop/src/main.rs", true},
      {"Sources/RIROzi/MobileWeb/index.js", true},
      {"  web\\src\\window.ts  ", true},
      {"web/src/App.test.tsx", false},
      {"src/button.spec.css", false},
      {"lib/Panel.TSX", true},  // the extension in any case
      {"theme/site.scss", true},
      {"docs/page.HTM", true},
      {"ui/Card.svelte", true},
      {"lib/node_modules/pkg/style.css", false},
      {"web/node_modules/pkg/index.js", false},
      {"src/__tests__/Panel.tsx", false},
      {"core/src/main.cpp", false},
      {"README", false},
      {"webby/app.ts", false},
      {".brindlemor/visual-grade.sh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ui_file(c.path), c.ui) << c.path;
  // web\b.ts and web/b.ts are one path once normalised, so these five inputs give two files, in
  // sorted order.
  EXPECT_THAT(ui_files_of({"web\\b.ts", "core/x.cpp", "web/a.ts", "web/b.ts", "src/x.test.tsx"}),
              ElementsAre("web/a.ts", "web/b.ts"));
}

TEST(VisualGradeText, ListsShowEightItemsThenTheRestAsACount) {
  VisualGrade grade;
  for (int i = 1; i <= 13; ++i) grade.ui_files.push_back(fmt::format("web/f{:02}.tsx", i));
  // A newline inside a problem becomes a space, so the text stays on one line. A long item is cut
  // to 240 characters with the dots counted: 300 x's become 237 and "...".
  grade.layout_problems = {"overflow: the toolbar\nspills", std::string(300, 'x')};
  EXPECT_EQ(visual_failure_text(grade),
            "Visual grade failed for the UI files you changed (web/f01.tsx; web/f02.tsx; web/f03.tsx; web/f04.tsx; "
            "web/f05.tsx; web/f06.tsx; web/f07.tsx; web/f08.tsx; +5 more) | layout, 2 problem(s): overflow: the "
            "toolbar spills; " +
                std::string(237, 'x') +
                "... | fix them and run `sh .brindlemor/visual-grade.sh` yourself; it prints the same findings");

  VisualGrade probe;
  probe.ui_files = {"web/a.css"};
  probe.runtime_errors = {"2026-12-27 10:00:00 1 ui: Error: x"};
  // The carriage return and the newline turn into one space each, hence the two spaces before "no
  // browser" in the expected text; the outer spaces are trimmed.
  probe.probe_failure = "  exit 3\r\nno browser  ";
  EXPECT_EQ(visual_failure_text(probe),
            "Visual grade failed for the UI files you changed (web/a.css) | runtime error log, 1 line(s): 2026-12-27 "
            "10:00:00 1 ui: Error: x | the probe `sh .brindlemor/visual-grade.sh` failed: exit 3  no browser | fix "
            "them and run `sh .brindlemor/visual-grade.sh` yourself; it prints the same findings");

  VisualGrade passed;
  passed.ui_files = {"web/a.css"};
  EXPECT_EQ(visual_failure_text(passed), "");
  hub::Mission mission;
  mission.extra.set("visualGrade", "old");
  // A failing grade returns false and its text replaces the old note in the mission's extra data.
  // A pass, or no grade at all, returns true and removes the note, so that an old failure does not
  // outlive it.
  EXPECT_FALSE(record_visual_grade(probe, mission));
  EXPECT_EQ(mission.extra.find("visualGrade")->get<std::string>(), visual_failure_text(probe));
  EXPECT_TRUE(record_visual_grade(passed, mission));
  EXPECT_FALSE(mission.extra.contains("visualGrade"));
  mission.extra.set("visualGrade", "old");
  EXPECT_TRUE(record_visual_grade(std::nullopt, mission));
  EXPECT_FALSE(mission.extra.contains("visualGrade"));
}

// A repository whose main holds a UI file, and mission worktrees branched from main.
class VisualGradeRun : public ::testing::Test {
 protected:
  // The table of passes outlives a single test, so a pass left in it could spare the probe a run
  // that a later test counts. The files must be committed on main before the worktree branches
  // off, so that later edits count as changes against main.
  VisualGradeRun() {
    clear_visual_passes_for_testing();
    repo.write("web/app.tsx", "export const App = 1;\n");
    repo.write("core/lib.c", "int x;\n");
    repo.commit_all("ui");
    worktree = add_worktree("m1");
  }
  // The branch takes the folder's name, so a test can use a name once.
  fs::path add_worktree(const std::string& name) {
    fs::path path = trees / name;
    repo.git({"worktree", "add", "-q", "-b", name, path.string(), "main"});
    return path;
  }
  // The probe counts its runs and keeps the files it was given before doing `body`.
  void probe(const fs::path& tree, std::string_view body) {
    write_file(tree / ".brindlemor/visual-grade.sh",
               fmt::format("echo run >> '{}'\nprintf '%s' \"$BRINDLEMOR_VISUAL_FILES\" > '{}'\n{}\n",
                           (marks / "runs").string(), (marks / "files").string(), body));
  }
  // Stages the named file alone, so the probe script and other loose files in the tree stay
  // uncommitted.
  void commit(const fs::path& tree, std::string_view file, std::string_view text) {
    write_file(tree / file, text);
    git_ok(tree, {"add", "-A", "--", std::string(file)});
    git_ok(tree, {"commit", "-qm", "change"});
  }
  // A missing marker file means the probe has not run yet and counts as 0.
  std::size_t runs() const {
    std::error_code ec;
    return fs::exists(marks / "runs", ec) ? lines_of(read_file(marks / "runs")).size() : 0;
  }
  // Grades the tree's changes against main. An empty result means that no grade was made, which is
  // different from a failed one.
  std::optional<VisualGrade> grade(const fs::path& tree) {
    return visual_grade(tree, std::string("main"), std::chrono::seconds(30), kMission);
  }
  // The prefix of the log lines that the probes write. A layout problem is reported without it,
  // while a runtime error keeps it.
  static constexpr const char* kLine = "2026-12-27 10:00:00 4242";

  Repo repo;
  bm::testing::TempDir trees{"visual-trees"};
  bm::testing::TempDir marks{"visual-marks"};
  fs::path worktree;
};

TEST_F(VisualGradeRun, NoScriptOrNoUiChangeMeansNoVisualGrade) {
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  bm::testing::LogSince log;
  EXPECT_FALSE(grade(worktree));
  EXPECT_FALSE(log.has("visual grade"));  // without the script nothing is said

  fs::path other = add_worktree("m2");
  // This probe would fail if it ran, so the empty result and the run count of 0 show that a change
  // outside the UI ends the grade before the script starts.
  probe(other, "exit 1");
  commit(other, "core/lib.c", "int y;\n");
  EXPECT_FALSE(grade(other));
  EXPECT_TRUE(log.has("7 visual grade skipped: no UI file changed"));
  EXPECT_EQ(runs(), 0u);
}

TEST_F(VisualGradeRun, TheProbeGetsTheChangedUiFilesAndAFindingFailsEvenOnExitZero) {
  // Both lines are tagged "visual:", but the overflow line is a finding and the rendered line is
  // mere progress that must not be reported. As the script exits 0, the finding alone has to fail
  // the grade.
  probe(worktree, fmt::format("echo '{0} visual: overflow: the toolbar spills past the window' >> "
                              "\"$BRINDLEMOR_VISUAL_LOG\"\necho '{0} visual: rendered 3 screens' >> "
                              "\"$BRINDLEMOR_VISUAL_LOG\"\nexit 0",
                              kLine));
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  commit(worktree, "lib/Panel.TSX", "x\n");
  write_file(worktree / "web/new.css", "a {}\n");   // untracked counts too
  write_file(worktree / "core/lib.c", "int z;\n");  // uncommitted, not UI
  bm::testing::LogSince log;
  auto graded = grade(worktree);
  ASSERT_TRUE(graded);
  // Committed and untracked UI files end up in one sorted list, and the probe gets the same list
  // separated by newlines.
  EXPECT_THAT(graded->ui_files, ElementsAre("lib/Panel.TSX", "web/app.tsx", "web/new.css"));
  EXPECT_EQ(read_file(marks / "files"), "lib/Panel.TSX\nweb/app.tsx\nweb/new.css");
  EXPECT_THAT(graded->layout_problems, ElementsAre("overflow: the toolbar spills past the window"));
  EXPECT_TRUE(graded->runtime_errors.empty());
  EXPECT_FALSE(graded->probe_failure);
  EXPECT_FALSE(graded->passes());
  EXPECT_TRUE(log.has("7 visual grade failed in ")) << log.text();
  EXPECT_TRUE(log.has("s: 3 UI file(s), 1 layout problem(s), 0 runtime error line(s)\n")) << log.text();
  // A failure is not kept: the probe runs again.
  ASSERT_TRUE(grade(worktree));
  EXPECT_EQ(runs(), 2u);
}

// The script's first line exits 9 unless both variables lead to the same log file. In that case
// the error line would not be written and the runtime_errors check would fail as well.
TEST_F(VisualGradeRun, TheProbesOwnAppLogGivesRuntimeErrors) {
  // An app the probe starts writes its log under the home it is given.
  probe(worktree, fmt::format("test \"$BRINDLEMOR_VISUAL_LOG\" = \"$BRINDLEMOR_HOME/logs/brindlemor.log\" || exit 9\n"
                              "echo '{0} console: Uncaught TypeError: x is undefined' >> "
                              "\"$BRINDLEMOR_HOME/logs/brindlemor.log\"\nexit 4",
                              kLine));
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  auto graded = grade(worktree);
  ASSERT_TRUE(graded);
  EXPECT_THAT(graded->runtime_errors, ElementsAre(std::string(kLine) + " console: Uncaught TypeError: x is undefined"));
  EXPECT_FALSE(graded->probe_failure);  // findings, not a probe failure
  // Its home lies in the data folder's tmp and stays there.
  std::size_t homes = 0;
  for (const auto& entry : fs::directory_iterator(system::data_dir() / "tmp"))
    if (entry.path().filename().string().starts_with("bm-visual-7-")) ++homes;
  // At least one, because homes are kept and other tests that grade mission 7 may have left theirs
  // in the same folder.
  EXPECT_GE(homes, 1u);
}

// Exit 3 with nothing in the log means that the probe itself broke, so its output is kept as the
// explanation. In the test above, exit 4 came with a logged error and the finding took precedence.
TEST_F(VisualGradeRun, AFailingProbeWithoutFindingsIsAProbeFailure) {
  probe(worktree, "echo 'chromium: cannot open display'\nexit 3");
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  bm::testing::LogSince log;
  auto graded = grade(worktree);
  ASSERT_TRUE(graded);
  ASSERT_TRUE(graded->probe_failure);
  EXPECT_NE(graded->probe_failure->find("chromium: cannot open display"), std::string::npos);
  EXPECT_TRUE(graded->layout_problems.empty());
  EXPECT_TRUE(log.has("1 UI file(s), 0 layout problem(s), 0 runtime error line(s), probe failed")) << log.text();
  EXPECT_NE(visual_failure_text(*graded).find("the probe `sh .brindlemor/visual-grade.sh` failed: "),
            std::string::npos);
}

TEST_F(VisualGradeRun, APassIsReusedOnTheSameUiCodeAlsoByAnotherWorktree) {
  probe(worktree, "exit 0");
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  auto first = grade(worktree);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->passes());
  EXPECT_EQ(runs(), 1u);
  auto key = *ui_code_key(worktree, std::string("main"), {"web/app.tsx"});

  bm::testing::LogSince log;
  auto again = grade(worktree);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->passes());
  // Zero seconds and an unchanged run count show that the pass was looked up. The file list is
  // still filled in, so a reused grade reads like a fresh one.
  EXPECT_EQ(again->seconds, 0);
  EXPECT_THAT(again->ui_files, ElementsAre("web/app.tsx"));
  EXPECT_EQ(runs(), 1u);
  EXPECT_TRUE(
      log.has(fmt::format("7 visual grade passed before on the same UI code (1 UI file(s), key {}): reused, "
                          "not run again",
                          key.substr(0, 12))))
      << log.text();

  // Another process (an empty table) in another worktree of the repository with the same
  // UI code finds the signed pass.
  clear_visual_passes_for_testing();
  fs::path other = add_worktree("m2");
  probe(other, "exit 0");
  commit(other, "web/app.tsx", "export const App = 2;\n");
  // The same script bytes, UI content and base give the same key, although the branch, the commit
  // and the folder differ.
  EXPECT_EQ(*ui_code_key(other, std::string("main"), {"web/app.tsx"}), key);
  ASSERT_TRUE(grade(other));
  EXPECT_EQ(runs(), 1u);
  // Reused passes are not written again, so three passing grades leave a single line. Its signed
  // payload begins with the key and a space.
  auto lines = lines_of(read_file(*visual_passes_file(worktree)));
  ASSERT_EQ(lines.size(), 1u);
  auto payload = verify_signed_marker(*mission::load_check_pass_key(), mission::marker_context::visual_passes, lines[0]);
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->starts_with(key + " "));

  // Other UI code in that worktree runs the probe.
  commit(other, "web/app.tsx", "export const App = 3;\n");
  ASSERT_TRUE(grade(other));
  EXPECT_EQ(runs(), 2u);
}

TEST_F(VisualGradeRun, TheKeyFollowsProbesUiFilesAndTheBasesUiTree) {
  probe(worktree, "exit 0");
  commit(worktree, "web/app.tsx", "export const App = 2;\n");
  std::optional<std::string> main = "main";
  std::vector<std::string> files = {"web/app.tsx"};
  // With no UI files there is nothing to make a key from.
  EXPECT_FALSE(ui_code_key(worktree, main, {}));
  auto start = *ui_code_key(worktree, main, files);
  EXPECT_EQ(start.size(), 64u);
  // Names are trimmed, backslashes turned, and blanks and repeats dropped before the key is made,
  // so different spellings of one list share a pass.
  EXPECT_EQ(*ui_code_key(worktree, main, {" web\\app.tsx ", "web/app.tsx", ""}), start);

  // A UI file deleted by the mission is still listed and still changes the key.
  git_ok(worktree, {"rm", "-q", "web/app.tsx"});
  git_ok(worktree, {"commit", "-qm", "drop"});
  EXPECT_THAT(ui_files_of(changed_files(worktree, main)), ElementsAre("web/app.tsx"));
  auto deleted = *ui_code_key(worktree, main, files);
  EXPECT_NE(deleted, start);

  // The module beside the script is part of the probe.
  write_file(worktree / "desktop/scripts/visual-grade.mjs", "export {};\n");
  // The module is not committed, yet the key changes: it counts as it stands in the working tree.
  auto with_module = *ui_code_key(worktree, main, files);
  EXPECT_NE(with_module, deleted);

  // The base moved its UI tree and the mission took it in: only keys with a base change.
  auto without_base = *ui_code_key(worktree, std::nullopt, files);
  repo.write("web/theme.css", "body {}\n");
  repo.commit_all("theme");
  git_ok(worktree, {"merge", "-q", "--no-edit", "main"});
  EXPECT_NE(*ui_code_key(worktree, main, files), with_module);
  EXPECT_EQ(*ui_code_key(worktree, std::nullopt, files), without_base);
  // A base git does not know adds nothing.
  EXPECT_EQ(*ui_code_key(worktree, std::string("no-such-branch"), files), without_base);
}

TEST_F(VisualGradeRun, TheSignedFileKeepsTheNewest400LinesAndOneLinePerKey) {
  auto pass_key = *mission::load_check_pass_key();
  // Padded with zeros to the 64 characters of a real key: 1 gives 63 zeros and a 1.
  auto key = [](int i) { return fmt::format("{:064x}", i); };
  fs::path file = *visual_passes_file(worktree);
  // 400 passes kept before (signed as a store signs them), then the 401st.
  std::string kept;
  for (int i = 1; i <= 400; ++i)
    kept += mission::sign_marker(pass_key, mission::marker_context::visual_passes, key(i) + " 100") + "\n";
  write_file(file, kept);
  // Lines run from oldest to newest. With keys 1 to 401 and room for 400, key 1 falls out and key
  // 2 becomes the first line.
  store_visual_pass(worktree, key(401), pass_key);
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 400u);
  // With the table emptied, the lookups below have to be answered from the file.
  clear_visual_passes_for_testing();
  EXPECT_FALSE(read_signed_visual_pass(worktree, key(1), pass_key));
  EXPECT_FALSE(visual_pass_known(worktree, key(1)));
  EXPECT_TRUE(visual_pass_known(worktree, key(2)));
  EXPECT_TRUE(read_signed_visual_pass(worktree, key(401), pass_key));

  // A forged line is not believed and goes at the next store; a key stored again moves
  // to the end with one line.
  write_file(file, read_file(file) + key(999) + " 1 " + std::string(64, 'f') + "\n");
  bm::testing::LogSince log;
  EXPECT_FALSE(read_signed_visual_pass(worktree, key(999), pass_key));
  EXPECT_TRUE(log.has("ignored 1 unsigned or wrongly signed line(s) in " + file.string()));
  // The file now holds 401 lines: keys 2 to 401 and the forged one. This store drops the forged
  // line and the old line of key 200, then appends a new one: 401 - 2 + 1 = 400.
  store_visual_pass(worktree, key(200), pass_key);
  lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 400u);
  std::size_t for_200 = 0;
  for (const auto& line : lines) for_200 += line.starts_with(key(200) + " ");
  EXPECT_EQ(for_200, 1u);
  EXPECT_TRUE(lines.back().starts_with(key(200) + " "));
  EXPECT_TRUE(lines.front().starts_with(key(2) + " "));
}

TEST_F(VisualGradeRun, OutsideGitPassesLiveInMemoryUnderTheFolderAtMost128) {
  bm::testing::TempDir plain{"visual-plain"};
  // A folder outside git has no file for signed passes, so the lookups on it rest on memory alone.
  EXPECT_FALSE(visual_passes_file(plain.path()));
  // These are 129 keys for 128 places, so k0, the oldest, is dropped and k1 becomes the oldest.
  for (int i = 0; i <= 128; ++i) remember_visual_pass(plain.path(), fmt::format("k{}", i));
  EXPECT_FALSE(visual_pass_known(plain.path(), "k0"));
  EXPECT_TRUE(visual_pass_known(plain.path(), "k1"));
  EXPECT_TRUE(visual_pass_known(plain.path(), "k128"));
  EXPECT_FALSE(visual_pass_known(worktree, "k128"));  // another place
  remember_visual_pass(plain.path(), "k1");           // moves to the end
  // As k1 was just renewed, k2 is now the oldest and is what k129 pushes out.
  remember_visual_pass(plain.path(), "k129");
  EXPECT_TRUE(visual_pass_known(plain.path(), "k1"));
  EXPECT_FALSE(visual_pass_known(plain.path(), "k2"));
}

}  // namespace
}  // namespace bm::mission
