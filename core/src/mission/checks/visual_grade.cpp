/*
 * Grades the user interface a mission changed by running the worktree's probe script and reading
 * what it logged. visual_grade leads: it gathers the changed files, keeps the UI ones, derives a
 * key from their content and runs the probe only when no pass is known for that key. The findings
 * come from a log in a folder made for that one run, so those of other runs do not mix in.
 * record_visual_grade then turns the grade into text on the mission record, or clears the text
 * left there before.
 */
#include "mission/checks/visual_grade.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "git/output.h"
#include "git/runner.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/criterion_check.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/log_reader.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

void log(std::string_view text) { system::log_line("mission", text); }

std::string with_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  // std::unique drops only equal neighbours, so the sort has to come first.
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// Line breaks become spaces, trimmed, and past 240 characters cut to 237 and "...".
std::string clipped(std::string_view text) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::string trimmed(system::trim(flat));
  // Characters are counted, not bytes, so text in other scripts gets the same room: 241 characters
  // become 237 and three dots, 240 in all.
  if (system::utf8_char_count(trimmed) <= 240) return trimmed;
  return std::string(system::utf8_first_chars(trimmed, 237)) + "...";
}

// The first 8 items clipped, then "+N more" for the rest, joined by "; ".
std::string shown_list(const std::vector<std::string>& items) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < items.size() && i < 8; ++i) shown.push_back(clipped(items[i]));
  if (items.size() > 8) shown.push_back(fmt::format("+{} more", items.size() - 8));
  return git::join_texts(shown, "; ");
}

// A private folder for the probe's data folder, or an uncreated unique name when none
// can be made.
fs::path probe_home(std::int64_t mission) {
  fs::path tmp = system::data_dir() / "tmp";
  auto parent = system::ensure_parent_dir(tmp);
  if (parent) {
    auto made = system::create_temp_dir(tmp, fmt::format("bm-visual-{}", mission));
    if (made) return *made;
  }
  // Only the part of the clock below one second is used; together with the mission and the process
  // id it gives a name such as "bm-visual-7-4242-123456789". The folder itself comes into being
  // when run_visual_grade_script creates the log folder inside it.
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()) %
      std::chrono::seconds(1);
  return tmp / fmt::format("bm-visual-{}-{}-{}", mission, ::getpid(), nanos.count());
}

}  // namespace

// The exclusions come before the inclusions, so "web/app.test.ts" is no UI file although it lies
// under a UI root. Under a root any other file counts, even "web/data.json"; elsewhere the
// extension decides.
bool is_ui_file(std::string_view raw) {
  std::string path = with_slashes(system::trim(raw));
  std::string_view view(path);
  std::string_view name = view.substr(view.rfind('/') == std::string_view::npos ? 0 : view.rfind('/') + 1);
  if (name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos) return false;
  // Compares whole path segments, the file name included, so "my_node_modules/a.css" is not caught
  // by the node_modules rule.
  for (std::string_view rest = view; !rest.empty();) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "node_modules" || segment == "__tests__") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The roots match only at the very start, so paths must be relative to the repository's top. The
  // closing slash keeps "website/a.ts" from passing as "web/".
  for (std::string_view root : {"desktop/src/", "Sources/RIROzi/MobileWeb/", "web/"})
    if (view.starts_with(root)) return true;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 10> kUiExtensions = {"tsx",  "jsx",  "css", "scss", "sass",
                                                                     "less", "html", "htm", "vue",  "svelte"};
  // Lowering the extension lets "Page.TSX" count like "Page.tsx".
  std::string extension = system::to_lower_ascii(name.substr(dot + 1));
  return std::find(kUiExtensions.begin(), kUiExtensions.end(), extension) != kUiExtensions.end();
}

std::vector<std::string> ui_files_of(const std::vector<std::string>& paths) {
  std::vector<std::string> ui;
  for (const auto& path : paths) {
    // Slashes are unified before duplicates are dropped, so "a\b.css" and "a/b.css" end up as one
    // entry.
    std::string plain = with_slashes(path);
    if (is_ui_file(plain)) ui.push_back(std::move(plain));
  }
  sort_unique(ui);
  return ui;
}

std::vector<std::string> changed_files(const fs::path& worktree, const std::optional<std::string>& base) {
  std::vector<std::vector<std::string>> commands;
  // The three dots compare HEAD with its merge base, so commits made on the base since the branch
  // began are not listed as the mission's.
  if (base) commands.push_back({"diff", "--name-only", fmt::format("{}...HEAD", *base)});
  // Covers staged and unstaged edits. Deleted files are listed as well, so a path in the result
  // need not exist in the worktree.
  commands.push_back({"diff", "--name-only", "HEAD"});
  commands.push_back({"ls-files", "--others", "--exclude-standard"});
  std::vector<std::string> files;
  for (const auto& args : commands) {
    auto listed = git::run_git(args, worktree);
    // A git command that fails adds nothing, and the others still count; the list can therefore be
    // incomplete without the caller being told.
    if (!listed.ok) continue;
    for (auto& line : git::nonempty_trimmed_lines(listed.stdout_text)) files.push_back(std::move(line));
  }
  sort_unique(files);
  return files;
}

VisualGrade run_visual_grade_script(const std::vector<std::string>& ui_files, std::string_view command,
                                    const fs::path& worktree, const std::optional<std::string>& base,
                                    std::chrono::nanoseconds time_limit, std::int64_t mission) {
  fs::path home = probe_home(mission);
  fs::path log_file = home / "logs" / "brindlemor.log";
  std::error_code ec;
  fs::create_directories(log_file.parent_path(), ec);
  // A failure here is logged and the probe runs all the same.
  if (ec)
    log(fmt::format("{} visual grade could not make its home {}: {}", mission, system::display_path(home),
                    ec.message()));

  // The probe is dressed up as a criterion so that it runs through run_criterion_check, with a
  // time limit and a stall limit like any other check.
  hub::Criterion probe;
  probe.text = "visual grade";
  probe.check = std::string(command);
  CheckRun run;
  run.folder = worktree;
  run.mission_base = base;
  run.time_limit = time_limit;
  run.stall_limit = check_stall_limit();
  run.mission = mission;
  // The probe learns from these variables where to write its log and which files to look at, one
  // path per line.
  run.extra_env = {{"BRINDLEMOR_HOME", home.string()},
                   {"BRINDLEMOR_VISUAL_LOG", log_file.string()},
                   {"BRINDLEMOR_VISUAL_FILES", git::join_texts(ui_files, "\n")}};
  CheckOutcome outcome = run_criterion_check(probe, run);

  VisualGrade grade;
  grade.ui_files = ui_files;
  grade.seconds = outcome.seconds;
  // Other messages under the same tag are passed over, so the probe may log progress there without
  // failing the grade.
  for (auto& message : system::log_messages_for_tag(log_file, "visual", kVisualLogTail))
    if (message.starts_with("overflow:") || message.starts_with("overlap:"))
      grade.layout_problems.push_back(std::move(message));
  grade.runtime_errors = system::log_error_lines(log_file, kVisualLogTail);
  // The probe's own output is kept only when it failed and the log explains nothing. Findings fail
  // the grade even if the script ended well, since passes() looks at the three finding fields and
  // not at the outcome.
  if (!outcome.passed && grade.layout_problems.empty() && grade.runtime_errors.empty())
    grade.probe_failure = outcome.output;

  log(fmt::format("{} visual grade {} in {:.1f}s: {} UI file(s), {} layout problem(s), {} runtime error line(s){}",
                  mission, grade.passes() ? "passed" : "failed", grade.seconds, grade.ui_files.size(),
                  grade.layout_problems.size(), grade.runtime_errors.size(),
                  grade.probe_failure ? ", probe failed" : ""));
  return grade;
}

std::optional<VisualGrade> visual_grade(const fs::path& worktree, const std::optional<std::string>& base,
                                        std::chrono::nanoseconds time_limit, std::int64_t mission) {
  std::error_code ec;
  if (!fs::is_regular_file(worktree / kVisualGradeScript, ec)) return std::nullopt;
  auto ui_files = ui_files_of(changed_files(worktree, base));
  if (ui_files.empty()) {
    log(fmt::format("{} visual grade skipped: no UI file changed", mission));
    return std::nullopt;
  }
  // The key is taken before the probe runs, so a pass is filed under the code as it stood at that
  // moment.
  auto key = ui_code_key(worktree, base, ui_files);
  if (key && visual_pass_known(worktree, *key)) {
    log(fmt::format("{} visual grade passed before on the same UI code ({} UI file(s), key {}): reused, not run again",
                    mission, ui_files.size(), key->substr(0, 12)));
    // An empty grade is a passing one: no findings, no probe failure and zero seconds.
    VisualGrade reused;
    reused.ui_files = std::move(ui_files);
    return reused;
  }
  VisualGrade grade =
      run_visual_grade_script(ui_files, fmt::format("sh {}", kVisualGradeScript), worktree, base, time_limit, mission);
  // Only passes are kept; a failed grade is run again next time, even on unchanged code.
  if (grade.passes() && key) {
    if (auto pass_key = mission::load_check_pass_key()) {
      store_visual_pass(worktree, *key, *pass_key);
    } else {
      // Without a key no signed line can be written, so this pass is forgotten when the process
      // ends.
      remember_visual_pass(worktree, *key);
      log("visual grade pass kept in process memory only: no check pass key");
    }
  }
  return grade;
}

// Joins the sections that have something to say with " | ". The file list and the closing advice
// are in every failure text, whereas layout, error log and probe failure appear only when filled.
std::string visual_failure_text(const VisualGrade& grade) {
  if (grade.passes()) return {};
  std::vector<std::string> parts;
  parts.push_back(fmt::format("Visual grade failed for the UI files you changed ({})", shown_list(grade.ui_files)));
  if (!grade.layout_problems.empty())
    parts.push_back(
        fmt::format("layout, {} problem(s): {}", grade.layout_problems.size(), shown_list(grade.layout_problems)));
  if (!grade.runtime_errors.empty())
    parts.push_back(fmt::format("runtime error log, {} line(s): {}", grade.runtime_errors.size(),
                                shown_list(grade.runtime_errors)));
  if (grade.probe_failure)
    parts.push_back(fmt::format("the probe `sh {}` failed: {}", kVisualGradeScript, clipped(*grade.probe_failure)));
  parts.push_back(fmt::format("fix them and run `sh {}` yourself; it prints the same findings", kVisualGradeScript));
  return git::join_texts(parts, " | ");
}

bool record_visual_grade(const std::optional<VisualGrade>& grade, hub::Mission& mission) {
  // A grade that was never made counts as passing. Removing the field matters, because the failure
  // text of an earlier grading would otherwise stay on the record.
  if (!grade || grade->passes()) {
    mission.extra.remove("visualGrade");
    return true;
  }
  mission.extra.set("visualGrade", visual_failure_text(*grade));
  return false;
}

}  // namespace bm::mission
