/*
 * Keeps a small JSON record, in a worktree's git folder, of how often its merge check has failed
 * at one commit. After a check run, record_gate_repeat picks out the merge check's outcome: a pass
 * deletes the record, while a failure is parsed from the output and written over the previous
 * record. The run count and the told flag live on in that file between calls, so the old record
 * has to be read before the new one is written. A new HEAD commit starts the count again.
 */
#include "mission/checks/gate_repeat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "agent/state_file.h"
#include "git/output.h"
#include "git/runner.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "bm-gate-repeat.json";
// Starts with the same tag as kChangedChecks, and failed_in_both_runs matches it byte for byte, so
// a change in the wording of the printed line must be made here too.
constexpr std::string_view kBothRuns = "[changed-checks] FAILED in both runs after ";
constexpr std::string_view kChangedChecks = "[changed-checks] ";
constexpr std::size_t kCauseChars = 240;

// Trims before cutting, so indentation does not use up any of the 240 characters.
std::string cut_cause(std::string_view line) {
  return std::string(system::utf8_first_chars(system::trim(line), kCauseChars));
}

// The whole trimmed command has to equal one of the two forms; the same script with an extra
// argument or another shell does not count as the merge check.
bool is_merge_check(const hub::Criterion& criterion) {
  if (!criterion.check) return false;
  std::string_view command = system::trim(*criterion.check);
  return command == "sh .brindlemor/merge-check.sh" || command == "sh .brindlemor/merged-check.sh";
}

// Unicode numeric characters: the alphanumeric ones that are not letters.
bool all_numeric(std::string_view text) {
  // Empty text passes, because no character refuses it. A zero length ends the scan with a
  // refusal, which also stops the loop from standing still. "42" passes; "4.2" fails at the dot.
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length == 0) return false;
    if (!system::is_alphanumeric_code_point(cp) || system::is_alphabetic_code_point(cp)) return false;
    at += length;
  }
  return true;
}

// One element that is not a string refuses the whole list, while an empty array gives an empty
// list; the caller can thus tell a malformed list from one with nothing in it.
std::optional<std::vector<std::string>> string_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<fs::path> gate_git_dir(const fs::path& worktree) {
  fs::path dot_git = worktree / ".git";
  std::error_code ec;
  auto status = fs::status(dot_git, ec);
  if (ec) return std::nullopt;
  // In a linked worktree .git is a file instead of a folder, and the text below names that
  // worktree's own git folder, so two worktrees of one repository keep separate records.
  if (fs::is_directory(status)) return dot_git;
  auto text = agent::read_text_file(dot_git);
  if (!text) return std::nullopt;
  std::string_view trimmed = system::trim(*text);
  if (!trimmed.starts_with("gitdir:")) return std::nullopt;
  std::string_view named = system::trim(trimmed.substr(7));
  if (named.empty()) return worktree;
  // A relative name counts from the worktree, not from the process's current folder: "gitdir:
  // ../main/.git/worktrees/a" gives worktree/../main/.git/worktrees/a.
  return named.front() == '/' ? fs::path(named) : worktree / named;
}

std::optional<GateRepeat> read_gate_repeat(const fs::path& worktree) {
  auto dir = gate_git_dir(worktree);
  if (!dir) return std::nullopt;
  auto bytes = agent::read_text_file(*dir / kFile);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& r = *parsed;
  auto has = [&](const char* key) { return r.contains(key); };
  // Presence is tested before any lookup because r is const, and a lookup on it cannot add a
  // missing key.
  for (const char* key : {"sha", "runs", "both", "checks", "cause", "beside", "at", "told"})
    if (!has(key)) return std::nullopt;
  if (!r["sha"].is_string() || !r["cause"].is_string() || !r["both"].is_boolean() || !r["told"].is_boolean())
    return std::nullopt;
  // The range test makes the later cast to 32 bits lossless; -1 and 1.5 are refused as well, since
  // neither is stored as an unsigned integer.
  if (!r["runs"].is_number_unsigned() || r["runs"].get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!r["at"].is_number() && !r["at"].is_null()) return std::nullopt;
  auto checks = string_list(r["checks"]);
  auto beside = string_list(r["beside"]);
  if (!checks || !beside) return std::nullopt;
  GateRepeat record;
  record.sha = r["sha"].get<std::string>();
  record.runs = static_cast<std::uint32_t>(r["runs"].get<std::uint64_t>());
  record.both = r["both"].get<bool>();
  record.checks = std::move(*checks);
  record.cause = r["cause"].get<std::string>();
  record.beside = std::move(*beside);
  // Null is how write_gate_repeat stores a time that is not finite, so it comes back as NaN. A
  // record holding NaN compares unequal even to its own copy.
  record.at = r["at"].is_null() ? std::nan("") : r["at"].get<double>();
  record.told = r["told"].get<bool>();
  return record;
}

void write_gate_repeat(const fs::path& worktree, const std::optional<GateRepeat>& record) {
  auto dir = gate_git_dir(worktree);
  if (!dir) return;
  fs::path file = *dir / kFile;
  if (!record) {
    (void)system::posix::unlink(file);
    return;
  }
  Json out = Json::object();
  out["sha"] = record->sha;
  out["runs"] = record->runs;
  out["both"] = record->both;
  out["checks"] = record->checks;
  out["cause"] = record->cause;
  out["beside"] = record->beside;
  // JSON has no form for NaN or infinity, so such a time is written as null, which
  // read_gate_repeat accepts.
  out["at"] = std::isfinite(record->at) ? Json(record->at) : Json(nullptr);
  out["told"] = record->told;
  (void)system::write_file_atomic(file, system::json_text(out));
}

std::vector<std::string> lines_without_escapes(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::string_view line = system::next_line(text);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string clean;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // An ESC without a following "[" stays in the text. For ESC [31mFAIL, j begins at the 3 and
      // stops on the m, and the loop's own step then moves on to the F.
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < line.size() && !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) ++j;
        i = j;  // past the letter, or the line's end when the sequence never closed
        continue;
      }
      clean += line[i];
    }
    lines.push_back(std::move(clean));
  }
  return lines;
}

// The last piece has no comma after it, so the loop handles it before breaking. "a, ,b," gives a
// and b, because blank pieces are dropped.
std::vector<std::string> comma_list_items(std::string_view text) {
  std::vector<std::string> items;
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view piece = system::trim(text.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

std::vector<std::string> failed_in_both_runs(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = output; !rest.empty();) {
    std::string_view line = system::next_line(rest);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  // Searches from the end because the verdict must be the last line with any text; the same words
  // followed by further output do not count.
  auto last = std::find_if(lines.rbegin(), lines.rend(), [](std::string_view l) { return !system::trim(l).empty(); });
  if (last == lines.rend()) return {};
  std::string_view line = *last;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (!line.starts_with(kBothRuns)) return {};
  line.remove_prefix(kBothRuns.size());
  // For "42s: core, ui" the mark is at 2, the text before it is "42", and the list starts at 2 + 3
  // = 5. The first "s: " decides, so "4 minutes: x" is refused because "4 minute" is not numeric.
  std::size_t mark = line.find("s: ");
  if (mark == std::string_view::npos || !all_numeric(line.substr(0, mark))) return {};
  return comma_list_items(line.substr(mark + 3));
}

// Collects the checks that passed on a second run, then looks for the cause in three steps, from
// most to least specific: the explained list, the first line with a failure marker, the last line
// with text. The cause stays empty when none of them finds a line.
GateFailureSummary gate_failure_summary(std::string_view output) {
  GateFailureSummary summary;
  const std::vector<std::string> lines = lines_without_escapes(output);
  for (const auto& raw : lines) {
    std::string_view line = system::trim(raw);
    while (line.starts_with(kChangedChecks)) line.remove_prefix(kChangedChecks.size());
    std::size_t at = line.find(": passed in ");
    // Both phrases are required, so a check that passed at once is not listed. "[changed-checks]
    // ui: passed in 9s on the second run" gives "ui", and a repeated name is kept once.
    if (at == std::string_view::npos || line.find("on the second run") == std::string_view::npos) continue;
    std::string name(system::trim(line.substr(0, at)));
    if (std::find(summary.beside.begin(), summary.beside.end(), name) == summary.beside.end())
      summary.beside.push_back(std::move(name));
  }

  // This heading introduces the explanations. The first later line that is indented by two spaces
  // and holds ": " becomes the cause, even if other lines stand between them.
  auto why = std::find_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("why, one line a check") != std::string::npos; });
  if (why != lines.end())
    for (auto it = why + 1; it != lines.end(); ++it)
      if (it->size() >= 2 && it->starts_with("  ") && it->find(": ") != std::string::npos) {
        summary.cause = cut_cause(*it);
        return summary;
      }

  static constexpr std::string_view kMarkers[] = {"panicked at", "assertion", "AssertionError", "FAIL:", "FAIL ",
                                                  "error:",      "error[",    " FAILED"};
  // Output order decides, not marker order: the earliest line holding any marker wins. The match
  // is case-sensitive.
  for (const auto& line : lines) {
    // The closing verdict line itself contains " FAILED", so without this skip it could be taken
    // as the cause although it explains nothing.
    if (line.find("FAILED in both runs") != std::string::npos) continue;
    if (std::any_of(std::begin(kMarkers), std::end(kMarkers),
                    [&](std::string_view m) { return line.find(m) != std::string::npos; })) {
      summary.cause = cut_cause(line);
      return summary;
    }
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!system::trim(*it).empty() && it->find("FAILED in both runs") == std::string::npos) {
      summary.cause = cut_cause(*it);
      break;
    }
  return summary;
}

// Entry point after a check run. It returns without touching the record when there is no merge
// check, no usable outcome for it, or no readable HEAD commit.
void record_gate_repeat(const fs::path& worktree, std::int64_t mission, const std::vector<hub::Criterion>& criteria,
                        const std::vector<CheckOutcome>& results) {
  std::set<std::int64_t> merge_checks;
  for (const auto& c : criteria)
    if (is_merge_check(c)) merge_checks.insert(c.id);
  if (merge_checks.empty()) return;
  // An outcome carrying a detail is passed over, so it neither clears the record nor adds to the
  // count.
  auto result = std::find_if(results.begin(), results.end(), [&](const CheckOutcome& r) {
    return merge_checks.contains(r.criterion) && !r.detail;
  });
  if (result == results.end()) return;

  if (result->passed) {
    // Reading first limits the deletion and the log line to a pass that ends a recorded failure,
    // so repeated passes stay quiet.
    if (read_gate_repeat(worktree)) {
      write_gate_repeat(worktree, std::nullopt);
      system::log_line("mission",
                       fmt::format("{} stall-wake: the merge check passed, its failure record cleared", mission));
    }
    return;
  }
  git::GitOutput head = git::run_git({"rev-parse", "HEAD"}, worktree);
  std::string commit = head.ok ? std::string(system::trim(git::first_line(head))) : std::string();
  // The count belongs to a commit, so without one nothing is written and the earlier record stays
  // as it was.
  if (commit.empty()) return;
  std::optional<GateRepeat> kept = read_gate_repeat(worktree);
  // Failures at another commit say nothing about this one. Two kept runs at the same commit make
  // this run 3; after a new commit it is run 1.
  if (kept && kept->sha != commit) kept.reset();

  GateRepeat record;
  record.sha = commit;
  record.runs = kept ? kept->runs + 1 : 1;
  record.checks = failed_in_both_runs(result->output);
  // Derived from the list, so the flag and the names cannot disagree: it is true exactly when the
  // closing line named at least one check.
  record.both = !record.checks.empty();
  GateFailureSummary summary = gate_failure_summary(result->output);
  record.cause = std::move(summary.cause);
  record.beside = std::move(summary.beside);
  record.at = agent::unix_now();
  // Carried over at the same commit and false again at a new one; this function never turns it on
  // by itself.
  record.told = kept && kept->told;
  write_gate_repeat(worktree, record);

  system::log_line(
      "mission",
      fmt::format("{} stall-wake: merge check failed at {} (run {} at this commit{}): {} \u2014 {}{}", mission,
                  commit.substr(0, 12), record.runs, record.both ? ", both of its runs" : "",
                  record.checks.empty() ? std::string("-") : fmt::format("{}", fmt::join(record.checks, ", ")),
                  record.cause,
                  record.beside.empty() ? std::string()
                                        : fmt::format("; failed only beside others: {}", fmt::join(record.beside, ", "))));
}

}  // namespace bm::mission
