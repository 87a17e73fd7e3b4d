/*
 * Decides whether failure text is worth acting on and hands recorded counterexamples to missions
 * that touch the same files. recorded_lineages scans the hub folder for file lists that have
 * actionable cases beside them; hand_counterexamples filters these by a caller's predicate, leaves
 * out the mission's own lineage and those already told, and appends the rest to the mission's told
 * file. counterexamples_start_note runs this with the goal text as the test and words the result
 * as a notice. The told file is the shared state: it stops a repeat here and is read again when
 * the merge resolves the lineages.
 */
#include "mission/adversary/handed_counterexamples.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "git/output.h"
#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "mission/adversary/adversary_verdict.h"
#include "mission/goals/extra_marks.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Matched against lines already lowered to ASCII lower case, so an entry with a capital would
// never match. Singular and plural are both listed because the match is on whole phrases: "no
// defect" is not found in "no defects".
constexpr std::array<std::string_view, 31> kNoDefectPhrases = {
    "no defect", "no defects", "no bug", "no bugs", "no issue", "no issues", "no failure", "no failures",
    "no counterexample failed", "no counterexamples failed", "no failing counterexample",
    "no failing counterexamples", "all tests passed", "all counterexample tests passed", "all counterexamples passed",
    "all checks passed", "nothing failed", "none failed", "0 failed", "no rule violation", "no rule violations",
    "no violation", "no violations", "none of them needed a fix", "none needed a fix", "nothing needed a fix",
    "needed no fix", "no fix needed", "no fixes needed", "no fix was needed", "nothing to fix"};

// These are word stems matched as plain substrings, because Korean endings follow directly: "결함이
// 없" has to match "결함이 없습니다", which a whole-phrase test would reject.
constexpr std::array<std::string_view, 24> kNoDefectKorean = {
    "결함이 없", "결함은 없", "결함을 찾지 못", "결함 없", "문제가 없", "문제는 없", "문제를 찾지 못", "문제 없",
    "실패한 테스트가 없", "실패가 없", "실패 없", "반례가 없", "반례를 찾지 못", "어긋나는 점은 없",
    "어긋나는 점이 없", "위반하는 점은 없", "모든 테스트가 통과", "모두 통과", "고칠 것이 없", "고칠 점이 없",
    "고칠 곳이 없", "고칠 필요가 없", "수정할 것이 없", "수정할 필요가 없"};

// Plain substrings, so "truncat" covers "truncated" and "truncation". Trailing blanks matter: "sh
// " is meant to need a blank after it. Keep the array size equal to the number of entries, since a
// spare slot would be an empty string, which is found in every line and would make any text count
// as evidence.
constexpr std::array<std::string_view, 83> kEvidence = {
    "failed", "fail:", "failure", "error", "err:", "panic", "panicked", "assert", "exception", "traceback",
    "mismatch", "broken", "regression", "timed out", "timeout", "segfault", "abort", "fatal", "invalid",
    "unexpected", "missing", "wrong", "not found", "denied", "refused", "rejected", "crash", "hang", "deadlock",
    "leak", "corrupt", "truncat", "instead of", "exit 1", "exit code", "rc=", "status ", "expect ", "expected",
    "actual", "left ==", "right ==", "!=", "command:", "repro", "counterexample", "defect", "bug", "cargo test",
    "cargo check", "pytest", "python3 ", "python ", "node ", "npm test", "vitest", "jest", "go test", "sh ",
    "bash ", "실패", "오류", "에러", "결함", "버그", "반례", "재현", "불일치", "누락", "건너뛰", "예상",
    "실행한 테스트", "수정 방법", "깨지", "깨짐", "동작하지 않", "작동하지 않", "통과하지 않", "안 됨", "안됨",
    "못함", "생성됨", "잘림"};

fs::path folder_of(const fs::path& hub_folder) { return hub_folder / hub::kCounterexamplesFolder; }

fs::path cases_path(const fs::path& hub_folder, std::int64_t root) {
  return folder_of(hub_folder) / fmt::format("mission-{}.md", root);
}

// "mission-<n>.files" with an optional sign before the number.
std::optional<std::int64_t> files_entry_root(std::string_view name) {
  constexpr std::string_view kHead = "mission-", kTail = ".files";
  // The size test rejects "mission-.files", whose 14 characters are just the head and the tail.
  // "mission-12.files" gives 12 and "mission--5.files" gives -5.
  if (!name.starts_with(kHead) || !name.ends_with(kTail) || name.size() <= kHead.size() + kTail.size())
    return std::nullopt;
  std::string_view number = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  bool negative = number.starts_with('-');
  if (negative || number.starts_with('+')) number.remove_prefix(1);
  auto value = system::parse_plus_unsigned<std::int64_t>(number);
  if (!value || number.empty()) return std::nullopt;
  return negative ? -*value : *value;
}

}  // namespace

bool contains_whole_phrase(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return false;
  // When a hit touches a word character the search goes on one byte later, so a later clean
  // occurrence still counts. In "10 failed, 0 failed" the first "0 failed" is refused because of
  // the "1" before it, and the second is accepted.
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    std::optional<char32_t> before = system::code_point_before(text, at);
    if (before && system::is_word_code_point(*before)) continue;
    std::size_t end = at + phrase.size();
    // A phrase that ends the text has no following character to check.
    if (end < text.size()) {
      auto [after, length] = system::code_point_at(text, end);
      if (length > 0 && system::is_word_code_point(after)) continue;
    }
    return true;
  }
  return false;
}

// Judges line by line, and the first line with evidence makes the whole text actionable. "12
// passed, 0 failed" is a no-defect line, while "10 failed" is evidence. With neither kind of line
// the text is still refused, with a different reason.
std::optional<std::string> counterexample_unactionable(std::string_view text) {
  if (!has_letter_or_digit(text)) return "counterexample output is empty";
  bool no_defect = false;
  for (std::string_view raw : split_lines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = system::to_lower_ascii(system::trim(raw));
    if (line.empty()) continue;
    bool says_fine =
        std::ranges::any_of(kNoDefectPhrases, [&](std::string_view p) { return contains_whole_phrase(line, p); }) ||
        std::ranges::any_of(kNoDefectKorean, [&](std::string_view p) { return line.find(p) != std::string::npos; });
    // This test has to come before the evidence test and skip the line, because phrases such as
    // "no failures" or "0 failed" contain evidence words themselves. Evidence on other lines still
    // counts.
    if (says_fine) {
      no_defect = true;
      continue;
    }
    // "fail" is matched as a whole word, so "failover" isn't taken for a failure; the list holds
    // the longer forms.
    if (contains_whole_phrase(line, "fail") ||
        std::ranges::any_of(kEvidence, [&](std::string_view w) { return line.find(w) != std::string::npos; }))
      return std::nullopt;
  }
  return no_defect ? "counterexample output reports no defect" : "counterexample output has no failure evidence";
}

std::int64_t lineage_root(const fs::path& hub_folder, const hub::Mission& mission) {
  std::int64_t current = mission.id;
  std::optional<std::int64_t> link = extra_integer(mission, "followUpOf");
  // With 9 following 7 and 7 following 3, the walk goes 9, 7, 3 and returns 3. It ends at a
  // missing, negative or self-pointing link, and the cap of 64 moves ends it when the links form a
  // loop.
  for (int moves = 0; moves < 64 && link && *link >= 0 && *link != current; ++moves) {
    current = *link;
    auto next = hub::read_mission_file(hub_folder, current);
    // A linked mission that can't be read still counts as the root, because its id was taken over
    // before the read.
    if (!next) break;
    link = extra_integer(*next, "followUpOf");
  }
  return current;
}

bool recorded_cases_actionable(std::string_view text) {
  std::vector<std::string> pieces;
  std::string_view rest = text;
  // Cuts before each "## " heading. Removing up to and including the line feed leaves the next
  // piece starting with "## ", which the search for "\n## " can't find again, so the loop moves
  // forward.
  for (std::size_t at = rest.find("\n## "); ; at = rest.find("\n## ")) {
    pieces.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  for (const std::string& piece : pieces) {
    std::vector<std::string_view> lines = split_lines(piece);
    std::string body;
    bool first_kept = true;
    // Starts at 1 to skip the heading, so words in it, such as the label or engine name, can't
    // pass as evidence. The fences are dropped for the same judgment on the bare output. One
    // actionable case is enough for the whole file.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (system::trim(lines[i]) == "```") continue;
      if (!first_kept) body += '\n';
      body += lines[i];
      first_kept = false;
    }
    if (lines.size() > 1 && !counterexample_unactionable(body)) return true;
  }
  return false;
}

std::vector<RecordedLineage> recorded_lineages(const fs::path& hub_folder) {
  std::vector<RecordedLineage> lineages;
  std::error_code ec;
  // The error-code forms keep a missing folder from throwing: the loop doesn't run and the result
  // is empty. An error while stepping ends the scan with what was found so far.
  for (fs::directory_iterator it(folder_of(hub_folder), ec), end; !ec && it != end; it.increment(ec)) {
    auto root = files_entry_root(it->path().filename().string());
    if (!root) continue;
    // The scan is driven by the ".files" entries, and the cases file must exist as well. A list
    // left without cases is passed over, and resolved files don't match the name pattern.
    std::optional<std::string> cases = hub::read_file_bytes(cases_path(hub_folder, *root));
    if (!cases) continue;
    if (!recorded_cases_actionable(*cases)) {
      system::log_line("adversary", fmt::format("mission {} recorded counterexamples not handed out: no case carries "
                                                "failure evidence",
                                                *root));
      continue;
    }
    std::optional<std::string> files = hub::read_file_bytes(it->path());
    if (!files) continue;
    RecordedLineage lineage{*root, {}};
    // Empty lines must be dropped: an empty path would be found in every goal by the substring
    // test in counterexamples_start_note.
    for (std::string_view line : split_lines(*files))
      if (!line.empty()) lineage.files.emplace_back(line);
    lineages.push_back(std::move(lineage));
  }
  // Directory order is unspecified, so sorting makes the order of logs, notes and notices
  // repeatable.
  std::ranges::sort(lineages, {}, &RecordedLineage::root);
  return lineages;
}

fs::path told_path(const fs::path& hub_folder, std::int64_t mission_id) {
  return folder_of(hub_folder) / fmt::format("told-{}.txt", mission_id);
}

std::vector<std::int64_t> counterexamples_told(const fs::path& hub_folder, const hub::Mission& mission) {
  std::vector<std::int64_t> told;
  // The list in the extra field is taken whole or not at all: [3, 5] gives both roots, while [3,
  // "x"] gives none, which avoids calling get on a value that isn't an integer.
  if (const Json* list = mission.extra.find("counterexamplesTold"); list != nullptr && list->is_array() &&
                                                                   std::ranges::all_of(*list, [](const Json& v) {
                                                                     return v.is_number_integer();
                                                                   }))
    for (const Json& v : *list) told.push_back(v.get<std::int64_t>());
  if (auto bytes = hub::read_file_bytes(told_path(hub_folder, mission.id)))
    for (std::string_view raw : split_lines(*bytes)) {
      if (raw.ends_with('\r')) raw.remove_suffix(1);
      auto root = system::parse_plus_unsigned<std::int64_t>(system::trim(raw));
      // Lines that don't parse are skipped, and a root already present from the extra field isn't
      // added again.
      if (root && std::ranges::find(told, *root) == told.end()) told.push_back(*root);
    }
  return told;
}

std::vector<fs::path> hand_counterexamples(const fs::path& hub_folder, std::int64_t id,
                                           const std::function<bool(const std::string&)>& touches) {
  // The lineages come first because an empty result, where nothing is recorded, saves reading the
  // mission.
  std::vector<RecordedLineage> lineages = recorded_lineages(hub_folder);
  if (lineages.empty()) return {};
  auto mission = hub::read_mission_file(hub_folder, id);
  if (!mission) return {};
  std::optional<std::int64_t> own_root;
  // Stays empty for a mission that follows nothing; an empty optional equals no root, so the
  // comparison below then excludes nothing by itself.
  if (mission->extra.contains("followUpOf")) own_root = lineage_root(hub_folder, *mission);
  std::vector<std::int64_t> told = counterexamples_told(hub_folder, *mission);
  std::vector<fs::path> handed;
  std::string noted;
  for (const RecordedLineage& lineage : lineages) {
    // Leaves out the mission's own lineage, both as a follow-up and as the root itself, and
    // whatever it was told before. That makes repeated calls, at the start and before the merge,
    // give just the new matches.
    if (lineage.root == own_root || lineage.root == id || std::ranges::find(told, lineage.root) != told.end())
      continue;
    std::vector<std::string> hits;
    for (const std::string& file : lineage.files)
      if (touches(file)) hits.push_back(file);
    if (hits.empty()) continue;
    fs::path cases = cases_path(hub_folder, lineage.root);
    system::log_line("adversary", fmt::format("{} handed the recorded counterexamples of mission {} ({}): it touches {}",
                                              id, lineage.root, cases.string(), git::join_texts(hits, ", ")));
    // One root per line, the form counterexamples_told parses. A noted root is also one that
    // resolve_counterexamples moves to its resolved file after the merge, so noting it has an
    // effect beyond preventing repeats.
    noted += fmt::format("{}\n", lineage.root);
    handed.push_back(std::move(cases));
  }
  // Append mode keeps the roots noted by earlier calls. If the note can't be written this is
  // logged and the paths are still returned, so the caller can show the notice.
  if (!noted.empty()) {
    fs::path told_file = told_path(hub_folder, id);
    std::error_code ec;
    fs::create_directories(told_file.parent_path(), ec);
    std::ofstream out(told_file, std::ios::app | std::ios::binary);
    out << noted;
    out.flush();
    if (ec || !out)
      system::log_line("adversary", fmt::format("{} could not note the counterexamples it was handed in {}: {}", id,
                                                told_file.string(), ec ? ec.message() : "write failed"));
  }
  return handed;
}

// Expects at least one path, since the text is built around the joined list;
// counterexamples_start_note checks for an empty list first.
std::string counterexamples_notice(const std::vector<fs::path>& paths, std::int64_t id) {
  std::vector<std::string> shown;
  for (const fs::path& path : paths) shown.push_back(git::plain_path_string(path));
  std::string joined = git::join_texts(shown, ", ");
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "이 작업이 건드리는 파일에 아직 고치지 않은 반례가 {}에 기록되어 있습니다. mission_finish 전에 그 파일을 읽고 "
        "그 반례들도 고쳐 주세요. id에는 {}을(를) 넣으세요.",
        joined, id));
  return fmt::format(
      "Unfixed counterexamples against the files this work touches are recorded in {}. Read it and fix those cases "
      "too before mission_finish with {} as id.",
      joined, id);
}

std::string counterexamples_start_note(const fs::path& hub_folder, const hub::Mission& mission) {
  const std::string& goal = mission.goal;
  // No changed files are known at the start, so a lineage counts as touched when one of its paths
  // appears literally in the goal: "Fix src/a.cpp" matches "src/a.cpp" but not "src/b.cpp".
  std::vector<fs::path> handed = hand_counterexamples(
      hub_folder, mission.id, [&](const std::string& path) { return goal.find(path) != std::string::npos; });
  if (handed.empty()) return {};
  // The leading blank lets a caller append the note straight to another sentence; without matches
  // the result is empty, with no stray blank.
  return " " + counterexamples_notice(handed, mission.id);
}

}  // namespace bm::mission
