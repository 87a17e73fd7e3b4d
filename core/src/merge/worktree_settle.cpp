/*
 * Takes a mission's base branch into its worktree after a clash and settles by itself the
 * conflicts that need no judgment. take_in_base_after_clash() holds the merge lock, clears the
 * worktree of unfinished work and merges; on a conflict settle_worktree_conflicts() reads the
 * unmerged index entries and asks settle_path() for an answer to each. It is all or nothing: a
 * single path without an answer leaves the whole conflict to the agent, and the merge is aborted.
 * Answers come from the blobs and commits in the index, not from the files with conflict markers.
 */
#include "merge/worktree_settle.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "git/conflict_helpers.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "hub/mission_files.h"
#include "merge/conflict_settle.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_lock.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

struct StageEntry {
  std::string mode;
  std::string object;
};

// An empty stage means that version has no such path: no base when both sides added it, no ours or
// theirs when that side deleted it.
struct ConflictedPath {
  std::string path;
  std::array<std::optional<StageEntry>, 3> stages;  // base, ours, theirs
};

struct SettledItem {
  std::string path;
  bool submodule = false;
  std::string content;  // the text, or the chosen commit
};

void log_merge(const std::string& text) { system::log_line("merge", text); }

// Parses records of the form "mode object stage<TAB>path", ended by NUL, so paths arrive unquoted
// whatever characters they hold. Up to three records of one path are gathered into one entry; a
// record that does not fit the form is skipped.
std::vector<ConflictedPath> read_unmerged(const fs::path& worktree) {
  std::map<std::string, ConflictedPath> grouped;
  auto listed = git::run_git({"ls-files", "-u", "-z"}, worktree);
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    auto record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    auto head = record.substr(0, tab);
    auto path = std::string(record.substr(tab + 1));
    auto first = head.find(' ');
    auto second = first == std::string_view::npos ? first : head.find(' ', first + 1);
    if (second == std::string_view::npos || path.empty()) continue;
    auto stage = head.substr(second + 1);
    if (stage.size() != 1 || stage[0] < '1' || stage[0] > '3') continue;
    auto& entry = grouped[path];
    entry.path = path;
    // Stages count from 1 and the array from 0: "100644 abc 2" followed by the path fills
    // stages[1], ours.
    entry.stages[stage[0] - '1'] =
        StageEntry{std::string(head.substr(0, first)), std::string(head.substr(first + 1, second - first - 1))};
  }
  std::vector<ConflictedPath> paths;
  for (auto& [_, value] : grouped) paths.push_back(std::move(value));  // std::map orders by bytes
  return paths;
}

// Picks the newer of the two submodule commits when one contains the other: with ours at A and
// theirs at A-B, theirs is taken and nothing is lost. Both stages must be set, which settle_path
// checks first. Commits that went apart give nothing, since joining them would need a merge inside
// the submodule.
std::optional<std::string> settle_submodule(const fs::path& worktree, const ConflictedPath& conflict) {
  const auto& ours = conflict.stages[1]->object;
  const auto& theirs = conflict.stages[2]->object;
  // The submodule's checkout is asked first, then its git folder under the repository's shared
  // modules folder, which can hold the commits when this worktree has no checkout of it. The first
  // one that knows both commits decides.
  std::vector<fs::path> candidates{worktree / conflict.path};
  auto common = git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, worktree);
  if (common.ok && !git::first_line(common).empty())
    candidates.push_back(fs::path(git::first_line(common)) / "modules" / conflict.path);
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    if (!run_git_in_git_folder(candidate, {"cat-file", "-e", ours + "^{commit}"}).ok ||
        !run_git_in_git_folder(candidate, {"cat-file", "-e", theirs + "^{commit}"}).ok)
      continue;
    if (run_git_in_git_folder(candidate, {"merge-base", "--is-ancestor", ours, theirs}).ok) return theirs;
    if (run_git_in_git_folder(candidate, {"merge-base", "--is-ancestor", theirs, ours}).ok) return ours;
    log_merge(fmt::format("submodule {}: {} and {} went apart: left for the agent", conflict.path, ours, theirs));
    return std::nullopt;
  }
  log_merge(fmt::format("submodule {}: commits {} and {} are not on this computer: left for the agent", conflict.path,
                        ours, theirs));
  return std::nullopt;
}

bool is_file_mode(const std::string& mode) { return mode == "100644" || mode == "100755"; }

// Settles two shapes only: a submodule present on both sides, and a regular file present in all
// three versions whose two sides agree on the mode. Files added on both sides, deleted on one, or
// turned into symlinks give nothing and so go to the agent.
std::optional<SettledItem> settle_path(const fs::path& worktree, const ConflictedPath& conflict) {
  const auto& [base, ours, theirs] = conflict.stages;
  if (ours && theirs && ours->mode == "160000" && theirs->mode == "160000") {
    auto chosen = settle_submodule(worktree, conflict);
    if (!chosen) return std::nullopt;
    return SettledItem{conflict.path, true, *chosen};
  }
  if (base && ours && theirs && is_file_mode(base->mode) && is_file_mode(ours->mode) && theirs->mode == ours->mode) {
    auto b = read_blob_text(worktree, base->object);
    auto o = read_blob_text(worktree, ours->object);
    auto t = read_blob_text(worktree, theirs->object);
    if (!b || !o || !t) return std::nullopt;
    auto text = settle_three_way_text(*b, *o, *t);
    if (!text) return std::nullopt;
    return SettledItem{conflict.path, false, std::move(*text)};
  }
  return std::nullopt;
}

std::vector<std::string> all_paths(const std::vector<ConflictedPath>& conflicts) {
  std::vector<std::string> paths;
  for (const auto& conflict : conflicts) paths.push_back(conflict.path);
  return paths;
}

}  // namespace

// Gives nothing for a blob with a NUL byte or invalid UTF-8, so binary files are never merged as
// text. A failed or timed out read gives nothing too, which settle_path takes as unsettled.
std::optional<std::string> read_blob_text(const fs::path& worktree, std::string_view object) {
  auto command = git::git_command({"cat-file", "blob", std::string(object)}, worktree);
  auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(120), false);
  if (!outcome) return std::nullopt;
  if (outcome->timed_out) {
    system::log_line("mission", fmt::format("clash settling in {}: git cat-file of {} timed out; left for its agent",
                                            worktree.string(), object));
    return std::nullopt;
  }
  if (!outcome->success) return std::nullopt;
  const auto& bytes = outcome->stdout_bytes;
  if (bytes.find('\0') != std::string::npos || !system::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// Naming the git folder outright stops git from searching upwards. An empty submodule folder would
// otherwise be answered by the repository around it; this way the command fails there and
// settle_submodule tries its next candidate.
git::GitOutput run_git_in_git_folder(const fs::path& folder, const git::Args& args) {
  std::error_code error;
  auto git_dir = fs::exists(folder / ".git", error) ? folder / ".git" : folder;
  git::Args full{"--git-dir=" + git_dir.string()};
  full.insert(full.end(), args.begin(), args.end());
  return git::run_git(full, folder);
}

// Takes what follows the last " in " of each CONFLICT line: "CONFLICT (content): Merge conflict in
// src/a.cpp" gives "src/a.cpp". Order is kept and a repeated file is listed once.
std::vector<std::string> conflict_files_in_output(std::string_view output) {
  std::vector<std::string> files;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (!line.starts_with("CONFLICT")) continue;
    auto in = line.rfind(" in ");
    if (in == std::string_view::npos) continue;
    auto file = git::trim_text(line.substr(in + 4));
    if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  }
  return files;
}

// Decides on each path before writing anything, so a conflict that needs judgment leaves the
// worktree unchanged. The result holds either the settled paths or, on any failure, the full list
// as left. Both lists are empty when the index had no conflict, which the caller must not read as
// success.
SettleResult settle_worktree_conflicts(const fs::path& worktree) {
  auto conflicts = read_unmerged(worktree);
  if (conflicts.empty()) return {};
  std::vector<SettledItem> items;
  std::vector<std::string> left;
  for (const auto& conflict : conflicts) {
    if (auto item = settle_path(worktree, conflict)) {
      items.push_back(std::move(*item));
    } else {
      left.push_back(conflict.path);
    }
  }
  if (!left.empty()) {
    log_merge(fmt::format("conflicts in {} left for the agent: {} of {} need judgment ({})", worktree.string(),
                          left.size(), conflicts.size(), git::join_texts(left, ", ")));
    return {{}, all_paths(conflicts)};
  }
  std::vector<std::string> written;
  for (const auto& item : items) {
    bool ok = false;
    if (item.submodule) {
      // Records the chosen commit in the index, which ends the conflict, without moving the
      // submodule's own checkout.
      ok = git::run_git({"update-index", "--cacheinfo", fmt::format("160000,{},{}", item.content, item.path)}, worktree)
               .ok;
    } else {
      // Binary mode keeps the line endings as settled. The stream is closed before its state is
      // tested, because a failed last write may show only then, and before git add reads the file.
      std::ofstream out(worktree / item.path, std::ios::binary | std::ios::trunc);
      out << item.content;
      out.close();
      ok = out.good() && git::run_git({"add", "--", item.path}, worktree).ok;
    }
    if (!ok) {
      log_merge(fmt::format("could not write the settled {} in {}: left for the agent", item.path, worktree.string()));
      // Earlier items may already be staged at this point, so the full list is reported and the
      // caller aborts the merge.
      return {{}, all_paths(conflicts)};
    }
    written.push_back(item.path);
  }
  // With --no-edit the commit takes the message git prepared for the merge; --no-verify keeps the
  // repository's commit hooks from stopping it.
  auto committed =
      git::run_git_submodule_safe({"commit", "--no-edit", "--no-verify"}, worktree, "commit settled merge");
  if (!committed.ok) {
    log_merge(fmt::format("settled {} in {} but the merge commit failed: {}", git::join_texts(written, ", "),
                          worktree.string(), committed.stderr_text));
    return {{}, all_paths(conflicts)};
  }
  log_merge(fmt::format("settled {} conflict(s) in {} by themselves: {}", written.size(), worktree.string(),
                        git::join_texts(written, ", ")));
  return {written, {}};
}

// True in the result means the worktree now holds the base, with the paths settled here, if any.
// False with no files means it did not get as far as a merge: no record, folder or base, no lock,
// or work that could not be committed.
TakeInResult take_in_base_after_clash(const mission::Hub& hub, std::int64_t id) {
  auto record = hub::read_mission_file(hub.hub_folder, id);
  if (!record || !record->directory || !record->base_branch) return {};
  const fs::path worktree = *record->directory;
  const std::string base = *record->base_branch;
  auto lock = mission::take_merge_lock(hub.project_folder, fmt::format("mission {} takes in its base after a clash", id));
  if (!std::holds_alternative<mission::MergeLockHeld>(lock)) {
    auto error = std::holds_alternative<mission::MergeLockDeferred>(lock) ? std::get<mission::MergeLockDeferred>(lock).message
                                                                 : std::get<mission::MergeLockFailed>(lock).message;
    log_merge(fmt::format("{} could not take in '{}' after its clash: the merge lock is held ({})", id, base, error));
    return {};
  }
  // The order matters: an operation left half done would block the commit, and uncommitted work
  // could make the merge refuse to start or be at risk when it is aborted.
  git::abort_stale_git_operation(worktree,
                                 fmt::format("mission {}: abort stale git state before taking in '{}'", id, base));
  if (auto committed = mission::commit_remaining_work(hub, *record, worktree); !committed) {
    log_merge(fmt::format("{} could not commit its work before taking in '{}': {}", id, base, committed.error().text));
    return {};
  }
  // Tested after the commit, so HEAD is the mission's final state; a base already contained needs
  // no merge.
  if (git::run_git({"merge-base", "--is-ancestor", base, "HEAD"}, worktree).ok) {
    log_merge(fmt::format("{} already holds the latest of '{}'", id, base));
    return {true, {}};
  }
  // Rerere is off for this merge, so no recorded resolution is replayed or staged and the
  // conflicts reach settle_worktree_conflicts as git found them.
  auto merged = git::run_git_submodule_safe(
      {"-c", "rerere.enabled=false", "-c", "rerere.autoupdate=false", "merge", "--no-edit", base}, worktree,
      "take in the base after a clash");
  if (merged.ok) {
    log_merge(fmt::format("{} took in the latest of '{}' after its clash, with no conflict left", id, base));
    return {true, {}};
  }
  auto settled = settle_worktree_conflicts(worktree);
  // Both lists are empty when the merge failed without unmerged paths, for example because it
  // never started, so an empty left list alone does not prove success.
  if (!settled.settled.empty() && settled.left.empty()) {
    log_merge(fmt::format("{} took in the latest of '{}' after its clash, settling {} by itself", id, base,
                          git::join_texts(settled.settled, ", ")));
    return {true, settled.settled};
  }
  // Read before the abort, which empties the list. When the settled files were staged but the
  // commit failed, the index no longer names any conflict, so the names come from the merge's
  // output.
  auto files = git::unmerged_files(worktree);
  if (files.empty()) files = conflict_files_in_output(merged.stdout_text);
  // Aborting is only possible while a merge is in progress; one that never started has no
  // MERGE_HEAD.
  if (git::run_git({"rev-parse", "-q", "--verify", "MERGE_HEAD"}, worktree).ok) {
    auto aborted = git::run_git_submodule_safe({"merge", "--abort"}, worktree, "abort clash that needs judgment");
    log_merge(fmt::format("{} took back its merge of '{}': {}", id, base, aborted.ok ? "ok" : aborted.stderr_text));
  }
  log_merge(fmt::format("{} clash with '{}' needs its agent in {}", id, base, git::join_texts(files, ", ")));
  return {false, files};
}

}  // namespace bm::merge
