/*
 * Brings a mission's worktree up to date with its base branch and exposes checks that pass without
 * the mission's work. catch_up_mission_base merges the base into the worktree. run_base_checks
 * takes the checks that passed, finds a verdict for each on the merge base, from the store or by
 * running it in a temporary BaseCheckout, and collects the ids that pass there.
 * apply_base_verdicts then turns those results into failures, so it has to run after
 * run_base_checks and before the results are recorded.
 */
#include "mission/checks/base_checks.h"

#include <charconv>

#include <fmt/format.h>
#include <optional>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

#include "git/merge_into_tree.h"
#include "git/output.h"
#include "git/runner.h"
#include "mission/checks/base_verdicts.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

const hub::Criterion* criterion_of(const std::vector<hub::Criterion>& criteria, std::int64_t id) {
  auto it = std::find_if(criteria.begin(), criteria.end(), [&](const auto& c) { return c.id == id; });
  return it == criteria.end() ? nullptr : &*it;
}

bool listed(const std::vector<std::int64_t>& list, std::int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Merging stays on when the variable is unset or holds any text other than these two values.
bool base_merge_off() {
  const char* value = std::getenv("BM_BASE_MERGE");
  if (!value) return false;
  std::string_view text = system::trim(value);
  return text == "0" || text == "off";
}

}  // namespace

std::optional<std::uint64_t> catch_up_mission_base(const fs::path& worktree, const std::optional<std::string>& base,
                                                   std::int64_t mission) {
  // A name that starts with a dash would be read by git as an option, so it is refused before any
  // command is run.
  if (!base || base->empty() || base->starts_with('-') || base_merge_off()) return std::nullopt;
  if (!git::run_git({"rev-parse", "--verify", "--quiet", *base + "^{commit}"}, worktree).ok) return std::nullopt;
  // When the base is already an ancestor of HEAD there is nothing to merge.
  if (git::run_git({"merge-base", "--is-ancestor", *base, "HEAD"}, worktree).ok) return std::nullopt;
  // Counted before the merge, because afterwards HEAD contains the base and the range would be
  // empty. If the base has three commits that HEAD lacks, this gives 3.
  std::string ahead_text =
      git::first_line(git::run_git({"rev-list", "--count", "--end-of-options", "HEAD.." + *base}, worktree));
  std::uint64_t ahead = 0;
  // A count that cannot be read becomes 0; the merge still goes ahead and is still reported to the
  // caller.
  if (std::from_chars(ahead_text.data(), ahead_text.data() + ahead_text.size(), ahead).ec != std::errc()) ahead = 0;
  auto merged = git::merge_into_tree(*base, worktree, fmt::format("Merge branch '{}' before the checks", *base));
  if (!merged) {
    system::log_line("mission",
                     fmt::format("{} checks run without merging '{}': it does not go in cleanly", mission, *base));
    return std::nullopt;
  }
  system::log_line("mission", fmt::format("{} took in the latest of '{}' before its checks", mission, *base));
  return ahead;
}

BaseCheckout::BaseCheckout(fs::path repository, fs::path folder)
    : m_repository(std::move(repository)), m_folder(std::move(folder)) {}

BaseCheckout::BaseCheckout(BaseCheckout&& other) noexcept
    : m_repository(std::move(other.m_repository)), m_folder(std::move(other.m_folder)) {
  // A moved-from path is not guaranteed to be empty, and the destructor takes an empty folder as
  // the sign that it owns nothing. Without this, the moved-from object could remove the checkout
  // still in use.
  other.m_folder.clear();
}

[[nodiscard]] std::expected<BaseCheckout, std::string> BaseCheckout::create(const fs::path& repository, std::string_view commit) {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "brindlemor-base-XXXXXX").string();
  // mkdtemp replaces the X characters in place and creates the folder, so pattern holds the real
  // name from here on. The checkout goes into a subfolder of it that git creates itself.
  if (ec || !::mkdtemp(pattern.data())) return std::unexpected(std::string("no free temporary folder name"));
  fs::path folder = fs::path(pattern) / "tree";
  auto added = git::run_git({"worktree", "add", "--detach", folder.string(), std::string(commit)}, repository);
  if (!added.ok) {
    fs::remove_all(pattern, ec);
    return std::unexpected(git::first_line(added));
  }
  return BaseCheckout(repository, folder);
}

BaseCheckout::~BaseCheckout() {
  if (m_folder.empty()) return;
  (void)git::run_git({"worktree", "remove", "--force", m_folder.string()}, m_repository);
  std::error_code ec;
  // Removes the temporary parent folder along with anything git left behind. The prune that
  // follows drops git's entry for the worktree in case the remove command failed.
  fs::remove_all(m_folder.parent_path(), ec);
  (void)git::run_git({"worktree", "prune"}, m_repository);
}

BaseJudgement run_base_checks(const std::vector<hub::Criterion>& criteria, const std::vector<CheckOutcome>& results,
                              const fs::path& worktree, const std::optional<std::string>& base,
                              std::int64_t mission) {
  BaseJudgement judged;
  std::size_t count = 0, unknown = 0;
  std::string commit;
  if (base && !base->empty() && !base->starts_with('-'))
    commit = git::first_line(git::run_git({"merge-base", "HEAD", *base}, worktree));
  std::optional<BaseCheckout> tree;
  bool tree_tried = false;
  for (const auto& result : results) {
    if (commit.empty() || !result.passed) continue;
    const hub::Criterion* c = criterion_of(criteria, result.criterion);
    if (!c || !is_base_checkable(*c)) continue;
    std::string check(system::trim(c->check.value_or("")));
    auto verdict = lookup_base_verdict(worktree, commit, check);
    if (!verdict || *verdict == BaseVerdict::unknown) {
      // The checkout is made only when some check has no stored verdict, and tried only once. If
      // it fails, checks with a stored verdict are still judged and the others are skipped without
      // being counted.
      if (!tree_tried) {
        tree_tried = true;
        if (auto made = BaseCheckout::create(worktree, commit)) tree.emplace(std::move(*made));
      }
      if (!tree) continue;
      BaseCheckContext context{mission, worktree, commit, commit.substr(0, 9), tree->folder()};
      verdict = run_one_base_check(context, *c).second;
    }
    ++count;
    if (*verdict == BaseVerdict::pass)
      judged.free_passes.push_back(c->id);
    else if (*verdict == BaseVerdict::unknown)
      ++unknown;
  }
  // Left unset when nothing was judged, which makes apply_base_verdicts do nothing.
  if (count > 0) judged.base_commit = commit;
  system::log_line("mission", fmt::format("{} base checks on {}: {} judged, {} free pass(es){}", mission,
                                          commit.empty() ? std::string("no base") : commit.substr(0, 9), count,
                                          judged.free_passes.size(),
                                          unknown ? fmt::format(", {} not decided", unknown) : std::string()));
  return judged;
}

void apply_base_verdicts(std::vector<CheckOutcome>& results, const BaseJudgement& judged) {
  if (!judged.base_commit) return;
  for (auto& result : results) {
    if (!listed(judged.free_passes, result.criterion)) continue;
    result.passed = false;
    // Cleared as well, because record_check_outcomes writes a reused outcome as passed without
    // looking at its passed flag.
    result.reused = false;
    result.output = fmt::format(
        "FREE PASS: this check also passes on base commit {}, before any of this mission's work, so it proves "
        "nothing. Rewrite the check (mission_define) so it fails without the work and passes with it, then check "
        "again.",
        judged.base_commit->substr(0, 9));
  }
}

}  // namespace bm::mission
