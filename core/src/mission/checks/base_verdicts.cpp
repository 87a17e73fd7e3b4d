/*
 * Keeps the verdicts of checks run on a base commit, in a bounded table in process memory and in a
 * signed file that the repository's worktrees share. run_one_base_check runs a check and hands the
 * result to record_base_verdict, which writes to memory and, given a key, to the file.
 * lookup_base_verdict reads both and lets the newer one stand when they disagree.
 * carry_base_verdicts copies verdicts to a new base commit when the base change cannot reach the
 * check. Unknown verdicts are not written to the file, so an undecided check can be tried again.
 */
#include "mission/checks/base_verdicts.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "hub/cached_reads.h"
#include "mission/checks/base_change.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/criterion_check.h"
#include "mission/checks/quiet_checks.h"
#include "mission/checks/signed_markers.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/recent_entries.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

void log(std::string_view text) { system::log_line("mission", text); }

// Place, base and check identify an entry; verdict and time are what is remembered about it.
struct Entry {
  fs::path place;
  std::string base;
  std::string check;
  BaseVerdict verdict = BaseVerdict::unknown;
  std::int64_t time = 0;
};

system::RecentEntries<Entry>& table() {
  static system::RecentEntries<Entry> t(kBaseVerdictsInMemory);
  return t;
}

// Serialises every read and rewrite of base-checks files in this process.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Uses the path of the shared file as the memory key, so worktrees of one repository find each
// other's verdicts. Where git gives no common folder, the folder itself is the key.
fs::path store_place(const fs::path& folder) { return base_checks_file(folder).value_or(folder); }

// The check is trimmed, so surrounding whitespace does not change the hash. The newline keeps base
// and check apart, as a commit id contains none.
std::string check_hash(std::string_view base, std::string_view check) {
  return system::sha256_hex(fmt::format("{}\n{}", base, system::trim(check)));
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Reads a signed decimal: "-5" gives -5 and "+5" gives 5. Text that does not parse, or that has a
// second sign such as "++5", gives 0, which counts as very old when times are compared.
std::int64_t read_time(const std::string& word) {
  std::string_view digits = word;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto value = system::parse_plus_unsigned<std::int64_t>(digits);
  if (!value || digits.starts_with('+')) return 0;
  return negative ? -*value : *value;
}

// Only a long text made up entirely of hex digits is cut to nine characters; a branch name is
// shown whole.
std::string shown_base(std::string_view base) {
  bool hex = std::all_of(base.begin(), base.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return std::string(base.size() > 9 && hex ? base.substr(0, 9) : base);
}

}  // namespace

// These words are also the file format: read_signed_base_verdict accepts only "pass" and "fail",
// so renaming them would make stored lines unreadable.
std::string_view base_verdict_word(BaseVerdict verdict) {
  switch (verdict) {
    case BaseVerdict::pass:
      return "pass";
    case BaseVerdict::fail:
      return "fail";
    case BaseVerdict::unknown:
      break;
  }
  return "unknown";
}

std::optional<fs::path> git_common_file(const fs::path& folder, std::string_view name) {
  // The common folder is the same for all worktrees of a repository, unlike the per-worktree git
  // folder. The absolute form is needed because git may otherwise answer relative to the folder it
  // ran in.
  std::string common =
      git::first_line(git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, folder));
  if (common.empty()) return std::nullopt;
  return fs::path(common) / "brindlemor" / name;
}

std::optional<fs::path> base_checks_file(const fs::path& folder) { return git_common_file(folder, "base-checks"); }

std::int64_t base_verdict_time_now() { return seconds_since_2001_now(); }

void remember_base_verdict(const fs::path& folder, std::string_view base_commit, std::string_view check,
                           BaseVerdict verdict, std::int64_t time) {
  Entry entry{store_place(folder), std::string(base_commit), std::string(system::trim(check)), verdict, time};
  // Compares the identity only, so a new verdict for the same check and base matches the old one
  // even when verdict and time differ.
  auto same = [&](const Entry& held) {
    return held.place == entry.place && held.base == entry.base && held.check == entry.check;
  };
  table().put(std::move(entry), same);
}

std::optional<std::pair<BaseVerdict, std::int64_t>> recall_base_verdict(const fs::path& folder,
                                                                        std::string_view base_commit,
                                                                        std::string_view check) {
  fs::path place = store_place(folder);
  std::string trimmed(system::trim(check));
  auto held = table().newest(
      [&](const Entry& e) { return e.place == place && e.base == base_commit && e.check == trimmed; });
  if (!held) return std::nullopt;
  return std::pair(held->verdict, held->time);
}

void store_signed_base_verdict(const fs::path& folder, std::string_view base_commit, std::string_view check,
                               BaseVerdict verdict, const CheckPassKey& key) {
  if (verdict == BaseVerdict::unknown) return;
  // Read once, so the memory copy and the file line carry the same time and neither looks newer
  // than the other.
  std::int64_t now = base_verdict_time_now();
  // Memory comes first, so the verdict is held in this process even when the file has no place or
  // cannot be written.
  remember_base_verdict(folder, base_commit, check, verdict, now);
  auto file = base_checks_file(folder);
  if (!file) return;
  std::string hash = check_hash(base_commit, check);
  std::lock_guard lock(file_mutex());
  // A line holds the hash, the verdict word and the time, separated by spaces, which is the order
  // read_signed_base_verdict splits them in.
  if (!put_signed_line(*file, key, marker_context::base_checks, hash,
                       fmt::format("{} {} {}", hash, base_verdict_word(verdict), now), kBaseVerdictLines))
    log(fmt::format("could not keep a base check verdict in {}", system::display_path(*file)));
}

std::optional<std::pair<BaseVerdict, std::int64_t>> read_signed_base_verdict(const fs::path& folder,
                                                                             std::string_view base_commit,
                                                                             std::string_view check,
                                                                             const CheckPassKey& key) {
  auto file = base_checks_file(folder);
  if (!file) return std::nullopt;
  std::string hash = check_hash(base_commit, check);
  std::lock_guard lock(file_mutex());
  auto text = hub::read_file_bytes(*file);
  if (!text) return std::nullopt;
  auto payloads = verify_signed_lines(key, marker_context::base_checks, *text, *file);
  // Searched from the end, so the last line written for this hash decides.
  for (auto it = payloads.rbegin(); it != payloads.rend(); ++it) {
    auto words = words_of(*it);
    if (words.empty() || words[0] != hash) continue;
    // A malformed latest line ends the search with no verdict instead of falling back to an older
    // line.
    if (words.size() < 2 || (words[1] != "pass" && words[1] != "fail")) return std::nullopt;
    BaseVerdict verdict = words[1] == "pass" ? BaseVerdict::pass : BaseVerdict::fail;
    // A line without a time counts as time 0, so a differing verdict in memory with a positive
    // time wins over it.
    return std::pair(verdict, words.size() > 2 ? read_time(words[2]) : std::int64_t{0});
  }
  return std::nullopt;
}

void record_base_verdict(const fs::path& folder, std::string_view base_commit, std::string_view check,
                         BaseVerdict verdict) {
  if (verdict == BaseVerdict::unknown) return;
  // Done before the key is loaded, so the verdict is remembered even when there is no key and the
  // function returns early.
  remember_base_verdict(folder, base_commit, check, verdict, base_verdict_time_now());
  auto key = load_check_pass_key();
  if (!key) {
    log("base verdict kept in process memory only: no check pass key");
    return;
  }
  store_signed_base_verdict(folder, base_commit, check, verdict, *key);
}

std::optional<BaseVerdict> lookup_base_verdict(const fs::path& folder, std::string_view base_commit,
                                               std::string_view check) {
  std::optional<std::pair<BaseVerdict, std::int64_t>> kept;
  if (auto key = load_check_pass_key()) kept = read_signed_base_verdict(folder, base_commit, check, *key);
  auto seen = recall_base_verdict(folder, base_commit, check);
  // With no key or no signed line, the verdict in memory is the only source.
  if (!kept) return seen ? std::optional(seen->first) : std::nullopt;
  if (!seen || seen->first == kept->first) return kept->first;
  // A tie goes to the file. With fail kept at 100 and pass seen at 120, pass stands; with both at
  // 100, fail stands.
  bool memory_newer = seen->second > kept->second;
  BaseVerdict stands = memory_newer ? seen->first : kept->first;
  log(
      fmt::format("base verdicts disagree on {} for `{}` in {}: kept {} at {}, this process saw {} at {}; the newer, "
                  "from {}, stands: {}",
                  shown_base(base_commit), system::trim(check), system::display_path(folder),
                  base_verdict_word(kept->first), kept->second, base_verdict_word(seen->first), seen->second,
                  memory_newer ? "this process' memory" : "the signed file", base_verdict_word(stands)));
  return stands;
}

// Leaves out criteria without a command, the repository's merge scripts, and those with a quiet
// limit. Callers rely on this to know that the check text is present.
bool is_base_checkable(const hub::Criterion& criterion) {
  std::string_view check = system::trim(criterion.check ? std::string_view(*criterion.check) : std::string_view());
  if (check.empty() || is_merge_check_command(check)) return false;
  return !quiet_limit(criterion).has_value();
}

std::size_t carry_base_verdicts(const fs::path& worktree, std::string_view old_base, std::string_view new_base,
                                const std::vector<std::string>& base_side, const std::vector<std::string>& mission_side,
                                const std::vector<hub::Criterion>& criteria, std::int64_t mission) {
  if (old_base.empty() || new_base.empty() || old_base == new_base || base_side.empty() || mission_side.empty())
    return 0;
  auto key = load_check_pass_key();
  std::size_t carried = 0;
  for (const auto& criterion : criteria) {
    if (!is_base_checkable(criterion)) continue;
    std::string check(system::trim(*criterion.check));
    if (!check_untouched_by_base_change(worktree, base_side, mission_side, check)) continue;
    std::string from(old_base.substr(0, 9)), to(new_base.substr(0, 9));
    // With a key only signed verdicts are carried, and memory is not consulted; without one,
    // memory is the only source and the only target.
    if (key) {
      auto verdict = read_signed_base_verdict(worktree, old_base, check, *key);
      if (!verdict) continue;
      // The copy is stamped with the current time, not with that of the original verdict.
      store_signed_base_verdict(worktree, new_base, check, verdict->first, *key);
      log(fmt::format("{} reused base verdict ({}) across disjoint base merge ({} -> {}) for criterion {}", mission,
                      base_verdict_word(verdict->first), from, to, criterion.id));
    } else {
      auto verdict = recall_base_verdict(worktree, old_base, check);
      if (!verdict) continue;
      remember_base_verdict(worktree, new_base, check, verdict->first, base_verdict_time_now());
      log(fmt::format("{} reused in-memory base verdict ({}) across disjoint base merge ({} -> {}) for criterion {}",
                      mission, base_verdict_word(verdict->first), from, to, criterion.id));
    }
    ++carried;
  }
  return carried;
}

std::pair<std::int64_t, BaseVerdict> run_one_base_check(const BaseCheckContext& context, const hub::Criterion& criterion) {
  std::string check(system::trim(criterion.check.value_or("")));
  hub::Criterion trimmed = criterion;
  // The text that runs is the same trimmed text the verdict is stored under.
  trimmed.check = check;
  CheckRun run;
  run.folder = context.base_tree;
  run.mission_base = context.base_commit;
  run.time_limit = std::chrono::seconds(900);
  run.stall_limit = check_stall_limit();
  run.mission = context.mission;
  CheckOutcome outcome = run_criterion_check(trimmed, run);
  // A plain failure stays a fail. A run with detail, one stopped as hung, or one that used up the
  // 900 seconds says nothing certain about the base, so it becomes unknown. A check that fails
  // after 12 seconds is a fail, while one that ends unpassed at 900.4 seconds is unknown.
  BaseVerdict verdict = BaseVerdict::fail;
  if (outcome.passed && !outcome.detail)
    verdict = BaseVerdict::pass;
  else if (outcome.detail)
    verdict = BaseVerdict::unknown;
  else if (outcome.output.find("Stopped as hung:") != std::string::npos || outcome.seconds >= 900)
    verdict = BaseVerdict::unknown;
  log(fmt::format("{} criterion {} check run on base {} in {:.1f}s: {}", context.mission, criterion.id,
                  context.short_base, outcome.seconds, base_verdict_word(verdict)));
  record_base_verdict(context.worktree, context.base_commit, check, verdict);
  return {criterion.id, verdict};
}

void clear_base_verdicts_for_testing() {
  // Empties only the table in memory; signed files stay as they are.
  table().clear();
}

}  // namespace bm::mission
