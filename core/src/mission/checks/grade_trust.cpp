/*
 * Decides whether a passing check is a free pass, meaning that it passes on the base commit too,
 * and maintains the marks about this in a criterion's "trust" object. The evidence is either a
 * verdict kept for, or newly made at, the merge base, or a sealed mark on the mission record that
 * adopt_gate_free_passes checks before counting it. Clearing and counting come in two forms, for a
 * typed criterion and for raw JSON, which share helpers so that both edit the object alike.
 */
#include "mission/checks/grade_trust.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "mission/checks/base_checks.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/weak_grading.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// The keys that clearing removes from "trust"; other keys in the object survive it. A new mark has
// to be added here or it will outlast a clear.
constexpr std::string_view kMarks[] = {"free", "freeSeal", "refused", "agentSaw", "rejudged", "disputed"};

std::string base9(std::string_view commit) { return std::string(commit.substr(0, 9)); }

// Ties a seal to one mission, criterion and commit, so a seal copied to another criterion does not
// match. Mission 7, criterion 2 and commit abc give "mission-7:criterion-2:abc"; changing this
// format makes seals already stored invalid.
std::string sealed_value(std::int64_t mission, std::int64_t criterion, std::string_view commit) {
  return fmt::format("mission-{}:criterion-{}:{}", mission, criterion, commit);
}

// The returned pointer leads into the object itself, so it must not be used after that value is
// changed or erased.
const std::string* string_in(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool free_pass_eligible(const hub::Criterion& criterion) { return is_base_checkable(criterion); }

// Trimmed just as in kept_base_free_pass, so both look up a verdict under the same text. A
// criterion without a check gives an empty string.
std::string trimmed_check(const hub::Criterion& criterion) {
  return criterion.check ? std::string(system::trim(*criterion.check)) : std::string();
}

}  // namespace

std::optional<std::string> merge_base_commit(const fs::path& folder, const std::optional<std::string>& base) {
  if (!base || base->empty()) return std::nullopt;
  // The option before the base makes git read it as a revision even when it begins with a dash. An
  // empty first line is treated as no merge base.
  std::string commit = git::first_line(git::run_git({"merge-base", "HEAD", "--end-of-options", *base}, folder));
  if (commit.empty()) return std::nullopt;
  return commit;
}

// Gives none without a key or a commit, so callers must treat a missing seal as a normal result.
std::optional<std::string> seal_free_pass_mark(std::int64_t mission, std::int64_t criterion, std::string_view commit) {
  auto key = load_check_pass_key();
  if (!key || commit.empty()) return std::nullopt;
  return marker_digest(*key, marker_context::free_mark, sealed_value(mission, criterion, commit));
}

bool gate_free_pass_mark_valid(std::int64_t mission, const hub::Criterion& criterion, std::string_view base_commit) {
  const Json* trust = criterion.extra.find("trust");
  if (!trust || !trust->is_object() || base_commit.empty()) return false;
  const std::string* free = string_in(*trust, "free");
  // Either side may be the shortened commit: a mark "ab12cd3" fits a base "ab12cd34e", and the
  // reverse. Empty values are refused first because an empty string is a prefix of every commit.
  if (!free || free->empty() || !(base_commit.starts_with(*free) || free->starts_with(base_commit))) return false;
  const std::string* seal = string_in(*trust, "freeSeal");
  // The seal is computed over the mark as stored, not over the base passed in, so a shortened mark
  // has to be sealed in its shortened form.
  auto expected = seal_free_pass_mark(mission, criterion.id, *free);
  // Fails closed: a missing seal, a different one, or no key to compute the expected one all leave
  // the mark without effect.
  if (!seal || !expected || *seal != *expected) {
    system::log_line("mission", fmt::format("{} criterion {}: the free-pass mark on {} has {} seal; ignored", mission,
                                            criterion.id, base9(*free), seal ? "a wrong" : "no"));
    return false;
  }
  return true;
}

namespace {

// The trust object with the marks taken off; none when nothing is left in it.
std::optional<Json> without_marks(Json trust) {
  // Works on its own copy, so the caller's object stays unchanged until the result is put back.
  for (std::string_view mark : kMarks) trust.erase(std::string(mark));
  if (trust.empty()) return std::nullopt;
  return trust;
}

// Shared by both count_trust_refusal forms; it edits the object in place and returns the new
// count.
std::uint64_t counted(Json& trust, std::string_view verdict) {
  if (!trust.is_object()) trust = Json::object();
  std::uint64_t count = 1;
  // The count goes on from a stored non-negative integer, whether held as signed or unsigned: 2
  // becomes 3. A missing, negative or non-integer value starts again at 1.
  if (auto it = trust.find("refused"); it != trust.end() && it->is_number_integer()) {
    if (it->is_number_unsigned())
      count = it->get<std::uint64_t>() + 1;
    else if (it->get<std::int64_t>() >= 0)
      count = static_cast<std::uint64_t>(it->get<std::int64_t>()) + 1;
  }
  trust["refused"] = count;
  const std::string* saw = string_in(trust, "agentSaw");
  // A "fail" sticks: pass then fail leaves "fail", and a later pass does not replace it.
  if (!saw || *saw != "fail") trust["agentSaw"] = std::string(verdict);
  return count;
}

}  // namespace

void clear_trust_marks(hub::Criterion& criterion) {
  const Json* held = criterion.extra.find("trust");
  if (!held || !held->is_object()) return;
  // An object left empty is removed altogether, so a cleared criterion looks like one that never
  // had marks. The JSON form below does the same.
  if (auto rest = without_marks(*held))
    criterion.extra.set("trust", std::move(*rest));
  else
    criterion.extra.remove("trust");
}

void clear_trust_marks(Json& criterion) {
  if (!criterion.is_object()) return;
  auto it = criterion.find("trust");
  if (it == criterion.end() || !it->is_object()) return;
  if (auto rest = without_marks(*it))
    *it = std::move(*rest);
  else
    criterion.erase("trust");
}

std::uint64_t count_trust_refusal(hub::Criterion& criterion, std::string_view verdict) {
  const Json* held = criterion.extra.find("trust");
  // The held value is read-only here, so a copy is counted up and then set back; without the set
  // the new count would be lost.
  Json trust = held ? *held : Json::object();
  std::uint64_t count = counted(trust, verdict);
  criterion.extra.set("trust", std::move(trust));
  return count;
}

std::uint64_t count_trust_refusal(Json& criterion, std::string_view verdict) {
  // Indexing creates "trust" as null when it is absent, and counted turns that into an object. The
  // criterion itself must be a JSON object.
  return counted(criterion["trust"], verdict);
}

// Adds to the caller's list and removes nothing from it. Without a base commit it does nothing,
// since a mark has to be compared with one.
void adopt_gate_free_passes(const std::vector<hub::Criterion>& criteria, const std::vector<CheckOutcome>& results,
                            const std::optional<std::string>& base_commit, std::vector<std::int64_t>& free_passes,
                            std::int64_t mission) {
  if (!base_commit || base_commit->empty()) return;
  for (const auto& criterion : criteria) {
    bool passed = std::any_of(results.begin(), results.end(),
                              [&](const CheckOutcome& r) { return r.criterion == criterion.id && r.passed; });
    if (!passed) continue;
    // Keeps an id from being listed twice, and spares the seal check and its log line for criteria
    // already known as free passes.
    if (std::find(free_passes.begin(), free_passes.end(), criterion.id) != free_passes.end()) continue;
    if (!free_pass_eligible(criterion)) continue;
    if (!gate_free_pass_mark_valid(mission, criterion, *base_commit)) continue;
    system::log_line("mission", fmt::format("{} criterion {} counted as a free pass on {}: the merge gate marked it so "
                                            "on the mission record, though this process kept no such verdict",
                                            mission, criterion.id, base9(*base_commit)));
    free_passes.push_back(criterion.id);
  }
}

// Looks up and never runs the check. None therefore covers an unknown verdict as well as one other
// than pass, and does not prove that the check fails on the base.
std::optional<std::string> kept_base_free_pass(const fs::path& worktree, const std::optional<std::string>& base,
                                               std::string_view check) {
  auto commit = merge_base_commit(worktree, base);
  if (!commit) return std::nullopt;
  if (lookup_base_verdict(worktree, *commit, system::trim(check)) == BaseVerdict::pass) return commit;
  return std::nullopt;
}

std::optional<std::string> base_free_pass_now(const fs::path& worktree, const std::optional<std::string>& base,
                                              const hub::Criterion& criterion, std::int64_t mission) {
  const std::string check = trimmed_check(criterion);
  auto commit = merge_base_commit(worktree, base);
  if (!commit) return std::nullopt;
  // Any kept verdict settles the question, so the check is run on the base just when nothing is
  // kept for this commit and text.
  if (auto kept = lookup_base_verdict(worktree, *commit, check)) {
    if (*kept == BaseVerdict::pass) return commit;
    return std::nullopt;
  }
  system::log_line("mission", fmt::format("{} criterion {} has no kept verdict on base {}; running it there to look "
                                          "for a free pass",
                                          mission, criterion.id, base9(*commit)));
  // This outcome stands for no real run; it presents the criterion as passed because a base trial
  // is meant for passing checks. It stays local and is not reported as a result.
  CheckOutcome now;
  now.criterion = criterion.id;
  now.passed = true;
  BaseJudgement judged = run_base_checks({criterion}, {now}, worktree, base, mission);
  if (std::find(judged.free_passes.begin(), judged.free_passes.end(), criterion.id) != judged.free_passes.end())
    return commit;
  return std::nullopt;
}

std::optional<std::string> weak_grading_note(std::string_view command) {
  static constexpr std::string_view kWeaknesses[] = {
      "passes a negated answer (\"not ...\")",
      "passes a list of candidates (\"A or B\")",
      "refuses harmless extra words",
      "refuses another spelling of the same answer (case, \"$23\" for 23)",
  };
  std::vector<std::string_view> found;
  // Each code is an index into kWeaknesses, so the order of the texts must follow the codes. Codes
  // outside 0 to 3 are dropped, and if nothing remains there is no note. Codes 0 and 2 join the
  // first and third texts with a comma.
  for (int code : weak_grading_reasons(command))
    if (code >= 0 && code < 4) found.push_back(kWeaknesses[code]);
  if (found.empty()) return std::nullopt;
  return fmt::format(
      "weak grading: it {}; prefer exit status, structured output or a case-insensitive whole-answer match",
      fmt::join(found, ", "));
}

}  // namespace bm::mission
