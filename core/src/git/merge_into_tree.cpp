/*
 * Merges a branch into a working tree that may hold uncommitted edits and untracked files, and
 * keeps both. merge_into_tree waits for the index lock, clears a stale git operation, tests the
 * uncommitted work against the branch on tree objects, moves untracked files out of the way and
 * then runs the real merge with an autostash. After the move, a failure puts the files back, and a
 * success compares them with what the merge wrote. merge_committing_left_work wraps this: on a
 * Dirty refusal it may commit work that is old enough and try once more.
 */
#include "git/merge_into_tree.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include "git/checkout_ops.h"
#include "git/locks.h"
#include "git/reader_entry.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "git/submodule_safe.h"
#include "reliability/file_checks.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/move_file.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

// Given to both merge-tree runs separately, so the clash check may wait up to 240 seconds in them.
constexpr std::chrono::seconds kMergeTreeLimit(120);

void log_git(const std::string& message) { system::log_line("git", message); }

// Splits git's -z output. Empty pieces are dropped, and a last name without a closing NUL still
// counts: "a\0b" gives a and b.
std::vector<std::string> nul_names(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Clashes between the uncommitted work and the branch, found on trees alone; nothing
// when there are none or the check cannot be made.
std::optional<std::vector<std::string>> clashing_uncommitted_work(const std::string& branch, const fs::path& dir) {
  std::string stash = stash_create(dir);
  if (stash.empty()) return std::nullopt;
  // Merges HEAD and the branch into a tree object, leaving index and files alone. If the two
  // conflict, the exit is non-zero, tree stays empty and no clash is reported here; the real merge
  // then runs into that conflict itself.
  GitOutput merged = run_git_timed({"merge-tree", "--write-tree", "HEAD", branch}, dir, kMergeTreeLimit);
  std::string tree = merged.ok ? first_line(merged) : std::string();
  if (tree.empty()) return std::nullopt;
  // merge-tree needs a common ancestor, so the merged tree becomes a commit on top of HEAD that no
  // ref points to. The stash commit has HEAD as a parent too, so the next run weighs the local
  // edits against the branch's changes with HEAD as the base.
  std::string check = first_line(run_git({"commit-tree", tree, "-p", "HEAD", "-m", "merge check"}, dir));
  if (check.empty()) return std::nullopt;
  GitOutput with_work =
      run_git_timed({"merge-tree", "--write-tree", "--name-only", check, stash}, dir, kMergeTreeLimit);
  if (with_work.ok) {
    log_git(fmt::format("uncommitted work in {} goes with {}: it is kept through the merge", dir.string(), branch));
    return std::nullopt;
  }
  // The first line is the tree id, then come the clashing names up to an empty line, then
  // messages. The lines "<id>", "a.txt", "b.txt", "", "Auto-merging a.txt" give a.txt and b.txt.
  std::vector<std::string> names;
  auto lines = system::lines_of(with_work.stdout_text);
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) names.push_back(lines[i]);
  if (names.empty()) return std::nullopt;
  return names;
}

// The untracked files at paths the branch adds.
std::vector<std::string> untracked_in_the_way(const std::string& branch, const fs::path& dir) {
  // Three dots compare the merge base with the branch, so files added on the HEAD side alone do
  // not count. Without --no-renames, the new path of a renamed file would not show as an addition
  // and the filter would miss it.
  GitOutput added = run_git({"diff", "--name-only", "-z", "--no-renames", "--diff-filter=A", "HEAD..." + branch}, dir);
  if (!added.ok) return {};
  auto candidates = existing_non_folder_paths(added.stdout_text, dir);
  std::vector<std::string> untracked;
  // Batches of 200 keep the argument list short: 450 candidates take three runs, of 200, 200 and
  // 50.
  for (size_t start = 0; start < candidates.size(); start += 200) {
    // No exclude option is given, so ignored files are listed too; git merge would write over
    // those without asking. The literal prefix keeps a name such as "a[1].txt" from acting as a
    // pattern.
    Args args{"ls-files", "--others", "-z", "--"};
    for (size_t i = start; i < std::min(candidates.size(), start + 200); ++i)
      args.push_back(":(literal)" + candidates[i]);
    GitOutput listed = run_git(args, dir);
    if (!listed.ok) return {};
    for (auto& name : nul_names(listed.stdout_text)) untracked.push_back(std::move(name));
  }
  return untracked;
}

// The fallback name joins the process id and the clock in nanoseconds, so that merges running side
// by side do not share a folder. An error in creating it is not reported here; it can show only
// when a file is moved in.
fs::path make_backup_folder() {
  fs::path tmp = system::data_dir() / "tmp";
  if (auto ready = system::ensure_parent_dir(tmp)) {
    if (auto made = system::create_temp_dir(tmp, "brindlemor-merge-untracked")) return *made;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path fallback = tmp / fmt::format("brindlemor-merge-untracked-{}-{}", ::getpid(), ns.count());
  std::error_code ec;
  fs::create_directories(fallback, ec);
  return fallback;
}

// Sizes are compared first, then blocks: files of 10000 bytes are read as 8192 and 1808. The short
// last read ends the loop, but its bytes are still compared through gcount. A file that cannot be
// opened or read counts as different, which makes the merge keep the backup.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::error_code ea, eb;
  if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
  char ba[8192], bb[8192];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<size_t>(fa.gcount())) != 0) return false;
  }
  return !fa.bad() && !fb.bad() && fa.eof() == fb.eof();
}

// Rename, or copy and delete across file systems; the error as text.
std::expected<void, std::string> move_file(const fs::path& from, const fs::path& to) {
  if (auto moved = system::move_file(from, to); !moved) return std::unexpected(moved.error().message());
  return {};
}

// Deletes whatever is still inside as well, so it may be called only when no backup there is
// needed any more.
void remove_folder(const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

}  // namespace

std::vector<std::string> put_untracked_back(const MovedAside& moved, const fs::path& dir, const std::string& reason) {
  std::vector<std::string> notes;
  for (const auto& [file, backup] : moved.files) {
    if (auto back = move_file(backup, dir / file); back) {
      log_git(fmt::format("put untracked {} back in {}: {}", file, dir.string(), reason));
    } else {
      log_git(fmt::format("could not put untracked {} back in {}, it is at {}: {}", file, dir.string(), backup.string(),
                          back.error()));
      notes.push_back(fmt::format("Not put back: {} is at {}", file, backup.string()));
    }
  }
  // One file that could not go back keeps the whole folder, since its backup lies there.
  if (notes.empty()) remove_folder(moved.folder);
  return notes;
}

// The path is what follows the last " in ": "CONFLICT (content): Merge conflict in src/a.cpp"
// gives src/a.cpp. A line without " in " is taken whole, and a repeated path is listed once.
std::vector<std::string> conflict_files(const std::string& text) {
  std::vector<std::string> files;
  for (const auto& line : system::lines_of(text)) {
    if (!line.starts_with("CONFLICT")) continue;
    size_t in = line.rfind(" in ");
    std::string path = trim_text(in == std::string::npos ? line : line.substr(in + 4));
    if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  }
  return files;
}

[[nodiscard]] std::expected<MergeOutcome, MergeError> merge_into_tree(const std::string& branch, const fs::path& dir,
                                                        const std::string& message) {
  std::string label = fmt::format("merge of {}", branch);
  Deadline deadline = std::chrono::steady_clock::now() + lock_patience(dir);
  if (auto lock = index_lock_path(dir)) {
    if (auto waited = wait_for_lock(*lock, dir, label, deadline); !waited) {
      return std::unexpected(MergeError::locked(waited.error()));
    }
  }
  // Comes after the wait because an abort writes the index, and before the clash check so that the
  // check sees the tree the merge will start from.
  abort_stale_git_operation(dir, fmt::format("abort stale git state before merging {}", branch));

  // Checked up front because with --autostash git would commit the merge first and only then fail
  // to put the edits back.
  if (auto clashes = clashing_uncommitted_work(branch, dir)) {
    log_git(fmt::format("merge of {} not begun in {}: uncommitted work there changes the same lines in {}", branch,
                        dir.string(), join_texts(*clashes, ", ")));
    return std::unexpected(MergeError::dirty(std::move(*clashes)));
  }

  MovedAside moved;
  if (auto in_the_way = untracked_in_the_way(branch, dir); !in_the_way.empty()) {
    log_git(fmt::format("merge of {} in {} would write over {} untracked file(s): {}", branch, dir.string(),
                        in_the_way.size(), join_texts(in_the_way, ", ")));
    moved.folder = make_backup_folder();
    for (const auto& file : in_the_way) {
      // The backup keeps the relative path, so a/x.txt and b/x.txt do not meet in the folder.
      fs::path backup = *moved.folder / file;
      if (auto aside = move_file(dir / file, backup); aside) {
        log_git(fmt::format("untracked {} in {} moved aside to {}, out of the way of {}", file, dir.string(),
                            backup.string(), branch));
        // Recorded only after the move worked, so that putting back touches just the files that
        // really left.
        moved.files.emplace_back(file, backup);
      } else {
        log_git(fmt::format("merge of {} not begun in {}: untracked {} could not be moved aside: {}", branch,
                            dir.string(), file, aside.error()));
        put_untracked_back(moved, dir, fmt::format("the merge of {} was not begun", branch));
        return std::unexpected(MergeError::untracked(file, aside.error()));
      }
    }
  }

  // Both commits are read before the merge moves HEAD; the test for a finished merge below and the
  // submodule step need the old one.
  std::string before = first_line(run_git({"rev-parse", "HEAD"}, dir));
  std::string target = first_line(run_git({"rev-parse", branch}, dir));
  // --no-ff makes a merge commit even where a fast-forward would do, and the HEAD^2 test below
  // relies on that second parent. With rerere off, earlier recorded resolutions are not applied to
  // a conflict.
  GitOutput output = run_git_submodule_safe({"-c", "rerere.enabled=false", "-c", "rerere.autoupdate=false", "merge",
                                             "--no-ff", "--autostash", "-m", message, "--", branch},
                                            dir, label);
  std::string after = first_line(run_git({"rev-parse", "HEAD"}, dir));
  std::string second_parent = first_line(run_git({"rev-parse", "-q", "--verify", "HEAD^2"}, dir));
  bool done = output.ok;
  // A non-zero exit may still leave a finished merge. It counts as done if HEAD moved and its
  // second parent is the branch's commit: from A, merging B, HEAD is now M with parents A and B.
  // After a conflict HEAD is still A, so the merge failed.
  if (!done && !before.empty() && !after.empty() && before != after && !target.empty() && second_parent == target) {
    done = true;
    log_git(fmt::format("merge of {} in {} committed {} despite non-zero exit (autostash re-apply conflict)", branch,
                        dir.string(), after.substr(0, 8)));
  }

  if (!done) {
    // MERGE_HEAD exists only while a merge is in progress; without it there is nothing to abort.
    // The abort must come before the untracked files go back, because it clears what the merge
    // wrote at their paths.
    if (run_git({"rev-parse", "-q", "--verify", "MERGE_HEAD"}, dir).ok) {
      run_git_submodule_safe({"merge", "--abort"}, dir, label);
      log_git(fmt::format("merge of {} taken back in {}", branch, dir.string()));
    }
    std::vector<std::string> details;
    if (std::string out = trim_text(output.stdout_text); !out.empty()) details.push_back(out);
    if (!output.stderr_text.empty()) details.push_back(output.stderr_text);
    for (auto& note : put_untracked_back(moved, dir, fmt::format("the merge of {} failed", branch))) {
      details.push_back(std::move(note));
    }
    std::string text = join_texts(details, "\n");
    // The order decides the kind: text that mentions CONFLICT gives Conflict even if git also
    // reported a lock.
    if (text.find("CONFLICT") != std::string::npos) return std::unexpected(MergeError::conflict(conflict_files(text)));
    if (is_git_lock_error(output)) return std::unexpected(MergeError::locked(text));
    return std::unexpected(MergeError::failed(text));
  }

  keep_newer_submodule_pointers(dir, before);
  MergeOutcome outcome;
  for (const auto& [file, backup] : moved.files) {
    // Equal bytes make the backup redundant. If the files differ, or one cannot be read, the
    // backup stays and the caller is told through kept_untracked.
    if (same_bytes(dir / file, backup)) {
      std::error_code ec;
      if (fs::remove(backup, ec)) {
        log_git(fmt::format("untracked {} in {} is what the merge of {} wrote there: deleted its backup", file,
                            dir.string(), branch));
      } else {
        // remove also returns false, without an error code, when the file did not exist; the
        // message tells the two apart.
        log_git(
            fmt::format("untracked {} in {} is what the merge of {} wrote there, but backup {} could not be "
                        "deleted: {}",
                        file, dir.string(), branch, backup.string(), ec ? ec.message() : "it is gone"));
      }
    } else {
      outcome.kept_untracked.push_back(file);
      log_git(fmt::format("untracked {} in {} differs from what the merge of {} wrote there: backup kept at {}", file,
                          dir.string(), branch, backup.string()));
    }
  }
  if (outcome.kept_untracked.empty()) remove_folder(moved.folder);

  // The merge is committed by now, so unmerged entries come from edits that clashed when the
  // autostash was applied again.
  for (const auto& line : system::lines_of(run_git({"diff", "--name-only", "--diff-filter=U"}, dir).stdout_text)) {
    if (std::string name = trim_text(line); !name.empty()) outcome.unmerged.push_back(name);
  }
  if (!outcome.unmerged.empty()) {
    // Unmerged index entries would block the next commit; the reset drops them without touching
    // the files.
    Args reset{"reset", "--"};
    for (const auto& file : outcome.unmerged) reset.push_back(":(literal)" + file);
    if (GitOutput r = run_git_submodule_safe(reset, dir, "reset unmerged autostash index"); !r.ok) {
      log_git(fmt::format("could not reset unmerged files in {}: {}", dir.string(), r.stderr_text));
    }
    for (const auto& file : outcome.unmerged) {
      // A file that HEAD does not have cannot be checked out, so it stays in the working tree as
      // it is.
      if (!run_git({"cat-file", "-e", "HEAD:" + file}, dir).ok) continue;
      // Replaces the text with conflict markers by the merged version. The edits are not lost,
      // since git keeps an autostash it could not apply in the stash list.
      GitOutput restored = run_git_submodule_safe({"checkout", "HEAD", "--", ":(literal)" + file}, dir,
                                                  "restore merged file after autostash conflict");
      if (!restored.ok) {
        log_git(fmt::format("could not restore {} from HEAD in {}: {}", file, dir.string(), restored.stderr_text));
      }
    }
    log_git(
        fmt::format("merged {} in {}, but uncommitted work there did not go back onto {}: cleared unmerged index "
                    "entries and kept edits in git stash",
                    branch, dir.string(), join_texts(outcome.unmerged, ", ")));
  } else {
    log_git(fmt::format("merged {} in {}", branch, dir.string()));
  }
  return outcome;
}

[[nodiscard]] std::expected<MergeOutcome, MergeError> merge_committing_left_work(const std::string& branch, const fs::path& dir,
                                                                   const std::string& message,
                                                                   std::optional<std::chrono::seconds> min_age,
                                                                   const std::optional<std::string>& commit_message) {
  auto result = merge_into_tree(branch, dir, message);
  // Without both a minimum age and a commit message nothing may be committed, so the refusal goes
  // back unchanged.
  if (result || result.error().kind != MergeError::Kind::Dirty || !min_age || !commit_message) return result;
  const auto paths = result.error().paths;
  std::string joined = join_texts(paths, ", ");
  // The latest write decides for the whole group: with files written 50 and 3 minutes ago and a
  // minimum of 30 minutes, the age is 3 minutes and none is committed.
  std::optional<fs::file_time_type> newest;
  for (const auto& path : paths) {
    auto written = reliability::path_written_time(dir, path);
    if (written && (!newest || *written > *newest)) newest = written;
  }
  if (!newest) {
    system::log_line("mission",
                     fmt::format("leaves uncommitted work of {} in {} alone: none of those files can report when it "
                                 "was written",
                                 dir.string(), joined));
    return result;
  }
  auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - *newest);
  // A write time ahead of the clock counts as written just now.
  if (age.count() < 0) age = std::chrono::seconds::zero();
  if (age < *min_age) {
    system::log_line("mission", fmt::format("leaves uncommitted work of {} in {} alone: written {}s ago, under {}s",
                                            dir.string(), joined, age.count(), min_age->count()));
    return result;
  }
  // Only the clashing paths are committed; other uncommitted work is left to the autostash of the
  // second merge.
  auto committed = commit_paths(paths, *commit_message, dir);
  if (committed) {
    system::log_line("mission",
                     fmt::format("committed work left uncommitted in {} for {} min ({}) as '{}': it changes the same "
                                 "lines as {}, so any clash goes to the mission's agent",
                                 dir.string(), age.count() / 60, joined, *commit_message, branch));
    // Runs once more and no further: a second Dirty result goes to the caller.
    return merge_into_tree(branch, dir, message);
  }
  const std::string& error = committed.error();
  system::log_line("mission", fmt::format("could not commit uncommitted work in {} ({}): {}", dir.string(), joined,
                                          one_line(error)));
  if (is_git_lock_error(failed_output(error))) return std::unexpected(MergeError::locked(error));
  return std::unexpected(MergeError::failed(fmt::format("{} {} ({}): {}", "Could not commit work left uncommitted in",
                                                        dir.string(), joined, trim_text(error))));
}

}  // namespace bm::git
