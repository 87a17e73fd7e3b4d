/*
 * Runs criterion check commands and controls when one criterion's check may be swapped for
 * another. A swap goes through ordered stages: permission and input tests, a search for proof that
 * the old check is broken, then runs of the new check on the worktree and on a checkout of the
 * base. The mission JSON is edited in memory only after the last refusal, then saved once. A swap
 * that ends in an error leads to a second read of the mission, which may add to a count on the
 * criterion. The git, path and pipeline helpers report failure as an empty optional or an error
 * text.
 */
#include "mission_tools/check_runs.h"

#include <fmt/format.h>

#include <chrono>

#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "git/output.h"
#include "git/ref_keys.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/criteria_vet.h"
#include "mission/checks/grade_setting.h"
#include "mission/checks/grade_trust.h"
#include "mission/launch/approval.h"
#include "system/paths.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "mission_tools/mission_create.h"
#include "reliability/process.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/text.h"
#include "server/text_lines.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// The companion's own check runs, and every run of a check replacement.
constexpr std::chrono::seconds kOwnRunLimit{600};
// Applies to each run separately. A replacement that runs the old check, both commands on a proof
// tree, the upstream command and the new check can take several times this long.
constexpr std::chrono::seconds kCheckLimit{1800};

}  // namespace

CheckRun run_check(std::string_view check, const fs::path& folder) {
  return mission::single_check::run_check_once(check, folder.string(), kOwnRunLimit, true);
}

// Each line that is not blank after trimming overwrites `last`, so the final one wins: "a\n  b
// \n\n" gives "b". Output with no such line gives an empty string.
std::string last_output_line(std::string_view output) {
  std::string_view last;
  for (auto line : text_lines(output))
    if (auto trimmed = system::trim(line); !trimmed.empty()) last = trimmed;
  return std::string(system::utf8_first_chars(last, 200));
}

std::optional<std::string> resolve_commit(const fs::path& repository, std::string_view branch) {
  // The doubled braces are fmt escapes: for `main` git gets `main^{commit}`. That suffix follows a
  // tag to its commit and fails for a name that leads to no commit, and `--quiet` keeps a miss
  // silent.
  auto out = git::run_git({"rev-parse", "--verify", "--quiet", fmt::format("{}^{{commit}}", branch)}, repository);
  if (!out.ok) return std::nullopt;
  std::string sha = git::first_line(out);
  if (sha.empty()) return std::nullopt;
  return sha;
}

// The folder is tested once, when the pool is opened; the pool then carries only its path. With
// the error_code form, a file system error reads as a folder that is gone and throws nothing.
[[nodiscard]] std::expected<WorktreePool, std::string> open_worktree_pool(const HubContext& project) {
  auto folder = project_folder_of(project);
  if (!folder) return std::unexpected(std::string("This project has no folder recorded."));
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::unexpected(fmt::format("The project folder {} is gone.", folder->string()));
  return WorktreePool{project, *folder};
}

namespace {

std::string base9(std::string_view commit) { return std::string(commit.substr(0, 9)); }

// The pointer reaches into `mission` itself, so writes through it edit the mission, and it must
// not outlive the mission or a change to the criteria array. The first of two equal ids wins; null
// means no match or no array.
Json* criterion_in(Json& mission, std::int64_t id) {
  if (auto it = mission.find("criteria"); it != mission.end() && it->is_array())
    for (auto& c : *it)
      if (c.is_object() && json_int_field(c, "id") == id) return &c;
  return nullptr;
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const std::string* text = json_string_field(object, key);
  if (!text) return std::nullopt;
  return *text;
}

// The criterion as the trust lookups read it: its number, its check and its trust marks.
hub::Criterion trust_view(const Json& criterion) {
  // Only these three are filled. A trust lookup that came to read another field of the criterion
  // would see its default here.
  hub::Criterion c;
  c.id = json_int_field(criterion, "id");
  c.check = optional_string(criterion, "check");
  if (auto it = criterion.find("trust"); it != criterion.end()) c.extra.set("trust", *it);
  return c;
}

// Compares whole path components, so `/a/bc` is not inside `/a/b`, while a folder is inside
// itself. Nothing is normalized here: `..` and links have to be resolved before the call.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// Keeps the log entry on one line. Without a line feed `find` gives npos and the whole text stays;
// "a\r\nb" gives "a".
std::string first_error_line(std::string_view error) {
  std::string_view line = error.substr(0, error.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// A refused replacement of a criterion the gate marked a free pass is counted on it.
void record_refusal(const WorktreePool& pool, std::int64_t number, std::int64_t n, const std::string& error) {
  // Read again because the failed attempt does not hand over its copy. Anything missing from here
  // on ends the count silently, since the caller already has its error to return.
  auto mission = read_mission_json(pool.project, number);
  if (!mission) return;
  auto directory = optional_string(*mission, "directory");
  if (!directory) return;
  auto base = mission::merge_base_commit(*directory, optional_string(*mission, "baseBranch"));
  if (!base) return;
  Json* criterion = criterion_in(*mission, n);
  // The mark is tested against the merge base computed just above, so a criterion without a mark
  // valid for that commit is left uncounted and the mission is not saved.
  if (!criterion || !mission::gate_free_pass_mark_valid(number, trust_view(*criterion), *base)) return;
  std::string check(system::trim(optional_string(*criterion, "check").value_or("")));
  auto kept = mission::recall_base_verdict(*directory, *base, check);
  std::string verdict = kept ? std::string(mission::base_verdict_word(kept->first)) : std::string("none");
  // Changes the criterion in the JSON read above, so the count lasts only if the save on the next
  // line succeeds. A failed save is noted in the log and changes nothing for the caller.
  std::uint64_t count = mission::count_trust_refusal(*criterion, verdict);
  std::string note = save_mission_json(pool.project, *mission) ? "" : " (could not save the count)";
  system::log_line("mission", fmt::format("{} self-repair refusal {} for criterion #{}, which the gate marked a free "
                                          "pass on base {}; this process' base verdict: {}{} ({})",
                                          number, count, n, base9(*base), verdict, note, first_error_line(error)));
}

std::string run_line(const CheckRun& run) {
  return fmt::format("exit={} timed_out={} output={}", mission::single_check::exit_text(run.exit), run.timed_out,
                     run.output);
}

}  // namespace

// One pass over the bytes with a quoting state and a parenthesis depth; the first lone `|` outside
// quotes, escapes and parentheses ends the upstream part. `a || b | c` gives `a || b`, `(a | b) &&
// c` gives nothing, and `| c` gives nothing because the part before the pipe is empty.
std::optional<std::string> pipeline_upstream(std::string_view check) {
  bool single = false, dbl = false, escaped = false;
  // Held at zero or above, so a stray `)` cannot push it negative and hide a later pipe at the top
  // level.
  int depth = 0;
  for (std::size_t i = 0; i < check.size(); ++i) {
    char c = check[i];
    // Within single quotes the shell gives a backslash no meaning, so only the closing quote is
    // looked for.
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    if (dbl) {
      // The byte after a backslash is skipped, so `\"` does not end the double-quoted text.
      if (c == '\\') ++i;
      else if (c == '"') dbl = false;
      continue;
    }
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '\\') escaped = true;
    else if (c == '\'') single = true;
    else if (c == '"') dbl = true;
    else if (c == '(') ++depth;
    else if (c == ')') depth = std::max(0, depth - 1);
    else if (c == '|' && depth == 0) {
      // Both bytes of `||` are consumed here; otherwise the second would be taken for a pipe on
      // the next turn.
      if (i + 1 < check.size() && check[i + 1] == '|') {
        ++i;
        continue;
      }
      std::string upstream(system::trim(check.substr(0, i)));
      if (upstream.empty()) return std::nullopt;
      return upstream;
    }
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> resolve_proof_tree(const fs::path& proof_tree, const fs::path& worktree,
                                                        const std::optional<fs::path>& project) {
  std::error_code ec;
  // Has to come before `canonical`, which follows links and would hide that the path itself is
  // one. Links higher up in the path are allowed and judged by where they lead.
  if (fs::is_symlink(fs::symlink_status(proof_tree, ec))) return std::unexpected(std::string("proof_tree must not be a symlink."));
  fs::path real = fs::canonical(proof_tree, ec);
  if (ec) return std::unexpected(std::string("proof_tree must be an existing directory inside the worktree or project."));
  if (!fs::is_directory(real, ec)) return std::unexpected(std::string("proof_tree must be a directory."));
  fs::path work = fs::canonical(worktree, ec);
  if (ec) work = worktree;
  // Stays empty when no project is given or its path cannot be resolved; then only the worktree
  // can contain the proof tree.
  std::optional<fs::path> proj;
  if (project) {
    fs::path p = fs::canonical(*project, ec);
    if (!ec) proj = p;
  }
  if (!inside(real, work) && !(proj && inside(real, *proj)))
    return std::unexpected(std::string("proof_tree must reside inside the mission worktree or project directory."));
  // The resolved path goes back, so the checks run in the very folder that was tested and not
  // through the caller's spelling of it.
  return real;
}

std::optional<std::string> base_ref_or_head(const std::optional<std::string>& base_branch, const fs::path& project) {
  if (base_branch && !base_branch->empty()) return base_branch;
  std::string head = git::first_line(git::run_git({"rev-parse", "HEAD"}, project));
  if (head.empty()) return std::nullopt;
  return head;
}

std::optional<std::string> merge_base_or_rev_parse(const std::optional<std::string>& merge_base, const std::string& ref,
                                                   const fs::path& folder) {
  if (merge_base) return merge_base;
  // `--end-of-options` keeps a ref that begins with a dash from being read as an option of git.
  std::string commit = git::first_line(git::run_git({"rev-parse", "--verify", "--quiet", "--end-of-options", ref}, folder));
  if (commit.empty()) return std::nullopt;
  return commit;
}

namespace {

// `proof` carries the first evidence found against the old check, and each later stage runs only
// while it is empty, so one cheap proof spares the long runs. An error return before the final
// save leaves the stored mission as it was.
[[nodiscard]] std::expected<Json, std::string> replace_checked(const WorktreePool& pool, std::int64_t number,
                                                               std::int64_t n, const std::string& given_check,
                                                               const std::string& given_reason,
                                                               const std::optional<std::string>& proof_tree) {
  using namespace mission::single_check;
  const fs::path data = system::data_dir();
  // Tested before the mission is read, so without both settings no check command is started.
  if (!mission::grade_missions_on(data) || mission::approval_mode(data) != "all")
    return std::unexpected(std::string(
        "Replacing a criterion check requires grading permission (approval = all and grade-missions enabled)."));
  std::string reason(system::trim(given_reason));
  if (reason.empty()) return std::unexpected(std::string("Replacing a criterion check requires a non-empty reason."));
  std::string check(system::trim(given_check));
  if (check.empty()) return std::unexpected(std::string("Replacement check command cannot be empty."));
  auto found = read_mission_json(pool.project, number);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", number));
  Json m = std::move(*found);
  const std::string* status = json_string_field(m, "status");
  if ((status && *status == "merged") || json_true_field(m, "finished"))
    return std::unexpected(fmt::format("Mission {} is already finished or merged.", number));
  // Points into `m`, so `m` has to stay in place until the edits at the end are done.
  Json* target = criterion_in(m, n);
  if (!target) return std::unexpected(fmt::format("Mission {} has no criterion #{}.", number, n));
  std::string old_check(system::trim(optional_string(*target, "check").value_or("")));
  if (old_check.empty()) return std::unexpected(fmt::format("Criterion #{} has no existing check to replace.", n));
  if (old_check == "sh .brindlemor/merge-check.sh" || old_check == "sh .brindlemor/merged-check.sh")
    return std::unexpected(std::string("The repository's merge-gate check cannot be replaced."));
  // The same text after trimming counts as success: no check runs, nothing is saved and
  // `replacedChecks` gets no entry.
  if (check == old_check) return m;
  auto directory = optional_string(m, "directory");
  if (!directory) return std::unexpected(fmt::format("Mission {} has no active worktree to verify the replacement check.", number));
  const fs::path worktree(*directory);
  // Comes ahead of the search for proof, so a replacement that the lint turns down costs no runs
  // of the old check.
  if (auto refusal = mission::lint_check_command(check, worktree)) return std::unexpected(*refusal);
  const auto base_branch = optional_string(m, "baseBranch");

  // The old check proven broken, cheapest proofs first.
  std::optional<std::string> proof;
  // Filled only when the cheaper proofs found nothing; its exit is what the refusal texts quote.
  std::optional<CheckRun> old_run;
  // The first hit in this chain becomes the proof and the remaining tests are not tried.
  if (auto syntax = mission::shell_syntax_error(old_check)) {
    proof = fmt::format("syntax error: {}", *syntax);
  } else if (auto names = mission::cargo_test_names(old_check)) {
    proof = fmt::format("cargo test got {} test names before `--` ({}); clap refuses them with `unexpected argument`",
                        names->size(), fmt::join(*names, ", "));
  } else if (auto missing = mission::command_on_path(old_check, worktree)) {
    proof = missing->is_path ? fmt::format("command path `{}` does not exist", missing->command)
                             : fmt::format("command `{}` not found on PATH", missing->command);
  }
  // Looked up only while a proof is still needed. A check that already passes on the base cannot
  // tell finished work from none, so a free pass counts as broken even though its command runs
  // properly. Without a merge base this proof is skipped.
  const auto merge_base = proof ? std::nullopt : mission::merge_base_commit(worktree, base_branch);
  if (!proof && merge_base && mission::gate_free_pass_mark_valid(number, trust_view(*target), *merge_base)) {
    system::log_line("mission", fmt::format("{} self-repair: criterion #{} proven a free pass on base {} by the merge "
                                            "gate's mark on the mission record",
                                            number, n, base9(*merge_base)));
    proof = fmt::format("free pass: the merge gate found it passes on base commit {} before any of the mission's work",
                        base9(*merge_base));
  }
  if (!proof) {
    if (auto kept = mission::kept_base_free_pass(worktree, base_branch, old_check)) {
      system::log_line("mission", fmt::format("{} self-repair: criterion #{} proven a free pass on base {} by a kept "
                                              "base verdict",
                                              number, n, base9(*kept)));
      proof = fmt::format("free pass: it passes on base commit {} before any of the mission's work", base9(*kept));
    }
  }
  // First stage that runs the old check. A pass leads to a judgement on the base, and passing
  // there too makes it a free pass. A failure is proof only when `mechanical_failure` names a
  // reason; an ordinary failing test leaves `proof` empty for the stages below.
  if (!proof) {
    old_run = run_check_once(old_check, worktree.string(), kCheckLimit, true);
    system::log_line("mission", fmt::format("{} self-repair old check #{} run on worktree: {}", number, n, run_line(*old_run)));
    if (old_run->passed()) {
      auto now = mission::base_free_pass_now(worktree, base_branch, trust_view(*target), number);
      // Passing here without a free pass on the base shows a working check, so the refusal is
      // final and neither the proof tree nor the pipeline is tried.
      if (!now)
        return std::unexpected(
            fmt::format("Refused replacing criterion #{}: the old check passes right now, so it is not broken.", n));
      system::log_line("mission", fmt::format("{} self-repair: criterion #{} proven a free pass on base {} by a base "
                                              "verdict found now",
                                              number, n, base9(*now)));
      proof = fmt::format("free pass: it passes on base commit {} before any of the mission's work", base9(*now));
    } else if (auto reason_text = mechanical_failure(*old_run)) {
      proof = fmt::format("mechanical error ({})", *reason_text);
    }
  }
  // In a folder offered as one where the behaviour is present, the old check failing while the new
  // one passes puts the fault in the old one. Any other pair of results proves nothing and the
  // search goes on.
  if (!proof && proof_tree) {
    auto tree = resolve_proof_tree(*proof_tree, worktree, project_folder_of(pool.project));
    // An unusable proof tree ends the whole attempt with its own error and does not fall through
    // to the pipeline stage.
    if (!tree) return std::unexpected(tree.error());
    CheckRun old_there = run_check_once(old_check, tree->string(), kCheckLimit, true);
    CheckRun new_there = run_check_once(check, tree->string(), kCheckLimit, true);
    system::log_line("mission", fmt::format("{} self-repair proof-tree run for #{}: old_exit={} new_exit={}", number, n,
                                            exit_text(old_there.exit), exit_text(new_there.exit)));
    if (!old_there.passed() && new_there.passed())
      proof = std::string("old check also failed on a proof tree where the behaviour is present");
  }
  // With no proof at this point the old check has run and failed on the worktree: a pass has
  // either returned above or become a free pass.
  const std::string old_exit = old_run ? exit_text(old_run->exit) : std::string("None");
  if (!proof) {
    // For `cargo test | grep done`, `cargo test` is run alone. If it passes while the whole line
    // failed, the fault lies after the pipe and not in the code under test.
    if (auto upstream = pipeline_upstream(old_check)) {
      CheckRun up = run_check_once(*upstream, worktree.string(), kCheckLimit, true);
      system::log_line("mission", fmt::format("{} self-repair pipeline upstream run for #{} (`{}`): exit={}", number, n,
                                              *upstream, exit_text(up.exit)));
      if (up.passed())
        proof = fmt::format("upstream command `{}` passed (exit 0) while the full pipeline failed (exit {})", *upstream,
                            old_exit);
    }
  }
  if (!proof) {
    system::log_line("mission", fmt::format("{} self-repair refused for criterion #{}: old check `{}` is not proven "
                                            "broken (exit {})",
                                            number, n, old_check, old_exit));
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: old check `{}` is not proven mechanically broken (it exited {} with no "
        "syntax/command/option error and no passing upstream proof). Fix the code to satisfy the criterion instead.",
        n, old_check, old_exit));
  }

  // The new check proven meaningful: it passes here and not on the base.
  std::optional<std::string> base_ref;
  // A recorded branch counts only if it exists locally; otherwise the project's HEAD stands in.
  // The fallback is given nullopt on purpose, as `base_ref_or_head` would hand the missing branch
  // name straight back.
  if (base_branch && !base_branch->empty() && git::local_branch_exists(pool.project_folder, *base_branch))
    base_ref = base_branch;
  else
    base_ref = base_ref_or_head(std::nullopt, pool.project_folder);
  if (!base_ref)
    return std::unexpected(fmt::format(
        "Refused replacing criterion #{}: cannot verify new check fails on base commit (no base branch recorded).", n));
  // A ref that names no commit is not refused here. It becomes a failed `tree` below and gets the
  // same message as a checkout that could not be made.
  auto base_commit = resolve_commit(pool.project_folder, *base_ref);
  CheckRun here, there;
  {
    // The base tree lives only while the two runs go on.
    auto tree = base_commit ? BaseCheckout::create(pool.project_folder, *base_commit)
                            : std::expected<BaseCheckout, std::string>(std::unexpected(std::string("no commit")));
    if (!tree)
      return std::unexpected(fmt::format("Could not inspect base commit `{}` to verify replacement check.", *base_ref));
    // The order of the folders decides the meaning: the first result belongs to the worktree, the
    // second to the base. Swapping them would turn the acceptance rule around.
    std::tie(here, there) = run_check_on_two_trees(check, worktree.string(), tree->folder().string(), kCheckLimit);
  }
  system::log_line("mission", fmt::format("{} self-repair new check #{} run on worktree: {}", number, n, run_line(here)));
  system::log_line("mission",
                   fmt::format("{} self-repair new check #{} run on base `{}`: {}", number, n, *base_ref, run_line(there)));
  // Recorded ahead of the tests below, so the base verdict is kept even when the replacement is
  // then refused. A timeout says nothing about the check itself and is stored as unknown, not as a
  // failure.
  if (auto commit = merge_base_or_rev_parse(mission::merge_base_commit(worktree, base_branch), *base_ref,
                                            pool.project_folder))
    mission::record_base_verdict(worktree, *commit, check,
                                 there.passed()      ? mission::BaseVerdict::pass
                                 : there.timed_out   ? mission::BaseVerdict::unknown
                                                     : mission::BaseVerdict::fail);
  // Asked before the plain pass test so that a command which broke down gets a message about the
  // command, not about the work in the worktree.
  if (auto why = mechanical_failure(here))
    return std::unexpected(
        fmt::format("Criterion check `{}` errored on worktree ({}). Fix the check command before replacing.", check, *why));
  if (!here.passed())
    return std::unexpected(
        fmt::format("Refused replacing criterion #{}: new check `{}` does not pass on the current worktree (exit {}: {}).",
                    n, check, exit_text(here.exit), here.output));
  // A command such as `true` passes in both trees and is stopped here, because it would pass with
  // no work done at all.
  if (there.passed()) {
    system::log_line("mission", fmt::format("{} self-repair refused for criterion #{}: replacement `{}` also passes on "
                                            "base `{}` (no-op)",
                                            number, n, check, *base_ref));
    return std::unexpected(fmt::format("Refused replacing criterion #{}: new check `{}` also passes on base commit `{}` "
                                       "(no-op checks like `true` are not allowed).",
                                       n, check, *base_ref));
  }

  json_put_string(*target, "check", check);
  // The marks and the last result belong to the old command; left in place, they would credit the
  // new one with verdicts it never earned.
  mission::clear_trust_marks(*target);
  for (const char* key : {"passed", "output", "seconds"}) json_remove_key(*target, key);
  json_remove_key(m, "graded");
  // Works on a copy that is put back with one more entry. A missing value, or one that is not an
  // array, starts over as an empty list.
  Json list = m.contains("replacedChecks") && m["replacedChecks"].is_array() ? m["replacedChecks"] : Json::array();
  list.push_back(Json{{"criterionId", n}, {"oldCheck", old_check}, {"newCheck", check}, {"reason", reason},
                      {"proof", *proof}, {"at", json_time(now_since_2001())}});
  json_put_value(m, "replacedChecks", std::move(list));
  system::log_line("mission", fmt::format("{} self-repair accepted for criterion #{}: `{}` -> `{}` (proof: {}; reason: {})",
                                          number, n, old_check, check, *proof, reason));
  // The edits above exist only in memory until this call. If it fails, its error goes to the
  // caller like any refusal and also reaches `record_refusal`.
  return save_mission_json(pool.project, m);
}

}  // namespace

[[nodiscard]] std::expected<Json, std::string> replace_criterion_check(const WorktreePool& pool, std::int64_t number,
                                                                       std::int64_t criterion, const std::string& check,
                                                                       const std::string& reason,
                                                                       const std::optional<std::string>& proof_tree) {
  // Any error is passed on, whatever stage it came from; `record_refusal` itself decides by the
  // gate's mark whether it counts. The counting does not alter the result returned.
  auto replaced = replace_checked(pool, number, criterion, check, reason, proof_tree);
  if (!replaced) record_refusal(pool, number, criterion, replaced.error());
  return replaced;
}

}  // namespace bm::mcp
