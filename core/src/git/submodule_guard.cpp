/*
 * Finds submodule pointers (gitlinks) that moved back to an ancestor of their former commit,
 * undoes such moves, and brings submodule checkouts that are behind up to date.
 * find_backward_gitlinks supplies the list for two repairs: rewriting a fresh merge commit, and
 * taking stale pointers out of the index before a commit. The sync functions work in the other
 * direction, moving a checkout forward to the commit the index records. State lives in the
 * repository's index, HEAD and work trees and is changed through git child processes, so the order
 * of the git calls matters.
 */
#include "git/submodule_guard.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <system_error>

#include "git/clash_probes.h"
#include "git/runner.h"
#include "reliability/process.h"
#include "system/log.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> fields_of(std::string_view text) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(text)};
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// symlink_status does not follow a link, so a .git file, a .git folder and even a dangling link
// count as an entry.
bool has_git_entry(const fs::path& checkout) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(checkout / ".git", ec));
}

bool says_backward(const fs::path& checkout, const BackwardGitlink& link) {
  // A submodule folder that was never checked out has no .git, and git started there would climb
  // to the superproject and answer from its history instead.
  if (!has_git_entry(checkout)) return false;
  // Both commits must be present before the ancestry question means anything. merge-base
  // --is-ancestor exits with 0 when its first commit is an ancestor of the second, so new before
  // old means the pointer went back. Any failure reads as "not backward" and the link is left as
  // it is.
  return run_git({"cat-file", "-e", link.new_commit + "^{commit}"}, checkout).ok &&
         run_git({"cat-file", "-e", link.old_commit + "^{commit}"}, checkout).ok &&
         run_git({"merge-base", "--is-ancestor", link.new_commit, link.old_commit}, checkout).ok;
}

// Takes a plain decimal count of milliseconds with one optional plus sign. An unset, empty,
// negative or overflowing value, or one with trailing text, falls back to 60 seconds: "1500" gives
// 1.5 seconds, "1500ms" gives 60.
std::chrono::milliseconds submodule_fetch_limit(const fs::path& checkout) {
  auto value = git_output(checkout, {"config", "--get", "brindlemor.submoduleFetchMs"});
  std::string_view digits = value ? std::string_view(*value) : std::string_view();
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned long long ms = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::chrono::seconds(60);
  // The cap of 2^40 ms is about 34 years. It fits the signed count, and still fits in 64 bits when
  // turned into nanoseconds (about 1.1e18 of at most 9.2e18).
  return std::chrono::milliseconds(std::min<unsigned long long>(ms, 1ULL << 40));
}

// Runs git with its own index file, for writing a tree without touching the real index.
GitOutput git_with_index(const fs::path& repo, const fs::path& index, const Args& args) {
  auto command = git_command(args, repo);
  command.env_set.emplace_back("GIT_INDEX_FILE", index.string());
  auto outcome = reliability::run_to_end(command);
  if (!outcome) return failed_output(outcome.error());
  return GitOutput{text_from_bytes(outcome->stdout_bytes), trim_text(text_from_bytes(outcome->stderr_bytes)),
                   outcome->success};
}

}  // namespace

// A run that could not start and a nonzero exit both give nullopt. Callers that only want the exit
// code, as with "cat-file -e", therefore test for a value and must accept an empty string as
// success.
std::optional<std::string> git_output(const fs::path& dir, const Args& args) {
  auto outcome = reliability::run_to_end(git_command(args, dir));
  if (!outcome || !outcome->success) return std::nullopt;
  return trim_text(text_from_bytes(outcome->stdout_bytes));
}

// The arguments a and b go to git diff unchanged, so a may also be an option such as "--cached". A
// diff that fails gives the same empty list as a diff without backward links.
std::vector<BackwardGitlink> find_backward_gitlinks(const fs::path& repo, const std::string& a, const std::string& b) {
  // Full hashes are needed because they are later written into an index. Without rename detection
  // each line names one path, and --ignore-submodules=none overrides settings that would hide
  // submodule changes.
  GitOutput diff = run_git({"diff", "--raw", "--no-abbrev", "--no-renames", "--ignore-submodules=none", a, b}, repo);
  if (!diff.ok) return {};
  std::optional<fs::path> main_repo;
  // Linked worktrees share one common git folder, and its parent is normally the main checkout.
  // The submodule checkout there may hold commits that the one in this worktree lacks, so it
  // serves as a second witness.
  std::string common = first_line(run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, repo));
  std::error_code ec;
  if (!common.empty() && fs::is_directory(fs::path(common).parent_path(), ec))
    main_repo = fs::path(common).parent_path();

  std::vector<BackwardGitlink> kept;
  std::istringstream lines(diff.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view head(line.data(), tab);
    while (head.starts_with(':')) head.remove_prefix(1);
    auto fields = fields_of(head);
    // The fields are old mode, new mode, old hash, new hash. Mode 160000 marks a gitlink, and
    // asking for it on both sides passes over submodules that were added, removed or replaced by a
    // file.
    if (fields.size() < 4 || fields[0] != "160000" || fields[1] != "160000") continue;
    BackwardGitlink link{line.substr(tab + 1), fields[2], fields[3]};
    if (link.old_commit == link.new_commit) continue;
    std::vector<fs::path> checkouts = {repo / link.path};
    if (main_repo) {
      fs::path other = *main_repo / link.path;
      std::error_code same_ec;
      // equivalent() reports an error and false when the folders do not exist, so the comparison
      // by text keeps the same path from being listed twice in the main checkout.
      if (!fs::equivalent(other, checkouts[0], same_ec) &&
          other.lexically_normal() != checkouts[0].lexically_normal()) {
        checkouts.push_back(other);
      }
    }
    // One checkout that can prove the ancestry is enough; the break keeps a link from being added
    // twice.
    for (const auto& checkout : checkouts) {
      if (says_backward(checkout, link)) {
        kept.push_back(link);
        break;
      }
    }
  }
  return kept;
}

// Works in three stages: a corrected tree built in a scratch index, a new commit with the same
// parents, message and author, then the move of HEAD. HEAD and the real index stay untouched until
// update-ref succeeds, so a failure before that is logged and gives an empty list.
std::vector<BackwardGitlink> keep_newer_submodule_pointers(const fs::path& repo, const std::string& before) {
  std::string merge = first_line(run_git({"rev-parse", "HEAD"}, repo));
  // HEAD still at the earlier commit means that nothing was merged, so there is no commit to
  // rewrite.
  if (before.empty() || merge.empty() || merge == before) return {};
  auto links = find_backward_gitlinks(repo, before, merge);
  if (links.empty()) return {};

  auto fail = [&](const std::string& why) {
    system::log_line("git", fmt::format("merge in {} moved {} gitlink(s) backward but they could not be put back: {}",
                                        repo.string(), links.size(), why));
    return std::vector<BackwardGitlink>{};
  };
  // --git-path puts the scratch index into this worktree's own git folder, so linked worktrees of
  // one repository do not write to the same file.
  std::string index =
      first_line(run_git({"rev-parse", "--path-format=absolute", "--git-path", "bm-gitlink-index"}, repo));
  if (index.empty()) return fail("no git folder");

  std::string failure, tree;
  // Starting from the merge's full tree means that the written tree differs from it only in the
  // gitlinks replaced below.
  GitOutput step = git_with_index(repo, index, {"read-tree", merge});
  // The loop ends at the first failed step, which leaves that step's error text in place for the
  // log.
  for (size_t i = 0; step.ok && i < links.size(); ++i) {
    step = git_with_index(
        repo, index, {"update-index", "--cacheinfo", fmt::format("160000,{},{}", links[i].old_commit, links[i].path)});
  }
  if (step.ok) {
    step = git_with_index(repo, index, {"write-tree"});
    tree = first_line(step);
  }
  if (!step.ok) failure = step.stderr_text;
  std::error_code ec;
  // The scratch index is deleted before the outcome is looked at, so that the failure path removes
  // it too.
  fs::remove(index, ec);
  if (!failure.empty() || !step.ok) return fail(failure);

  // The output is the commit followed by its parents, "M P1 P2". Dropping the first field leaves
  // P1 and P2 in order, which keeps the first parent first in the new commit.
  auto parents = fields_of(first_line(run_git({"rev-list", "--parents", "-n", "1", merge}, repo)));
  if (!parents.empty()) parents.erase(parents.begin());
  std::string message = run_git({"log", "-1", "--format=%B", merge}, repo).stdout_text;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  // NUL separates the three values because it cannot occur in a name. The raw date is seconds plus
  // zone, such as "1700000000 +0200", a form that GIT_AUTHOR_DATE accepts.
  std::string author = first_line(run_git({"log", "-1", "--format=%an%x00%ae%x00%ad", "--date=raw", merge}, repo));
  std::vector<std::string> author_parts;
  // Two separators give three parts. An empty answer gives one empty part, and the size check
  // below then leaves the author to git's own settings.
  for (size_t start = 0;;) {
    size_t nul = author.find('\0', start);
    author_parts.push_back(author.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }

  Args commit{"commit-tree", tree};
  for (const auto& parent : parents) {
    commit.push_back("-p");
    commit.push_back(parent);
  }
  commit.push_back("-m");
  commit.push_back(message);
  auto command = git_command(commit, repo);
  if (author_parts.size() == 3) {
    command.env_set.emplace_back("GIT_AUTHOR_NAME", author_parts[0]);
    command.env_set.emplace_back("GIT_AUTHOR_EMAIL", author_parts[1]);
    command.env_set.emplace_back("GIT_AUTHOR_DATE", author_parts[2]);
  }
  auto made = reliability::run_to_end(command);
  if (!made) return fail(made.error());
  std::string rewritten = trim_text(text_from_bytes(made->stdout_bytes));
  if (!made->success || rewritten.empty()) {
    return fail("commit-tree: " + trim_text(text_from_bytes(made->stderr_bytes)));
  }
  // Naming the merge as the expected old value makes git refuse the move if HEAD has changed
  // meanwhile, so a commit made in between is not dropped.
  GitOutput moved = run_git({"update-ref", "-m", "keep newer submodule pointer", "HEAD", rewritten, merge}, repo);
  if (!moved.ok) return fail("update-ref: " + moved.stderr_text);
  for (const auto& link : links) {
    // The real index still holds the pointers from the merge. Left so, they would show as staged
    // changes that move the submodules backward again.
    run_git({"update-index", "--cacheinfo", fmt::format("160000,{},{}", link.old_commit, link.path)}, repo);
    system::log_line("git",
                     fmt::format("merge in {} moved gitlink {} back from {} to its ancestor {}; kept {} (merge "
                                 "commit {} rewritten as {})",
                                 repo.string(), link.path, short_hash(link.old_commit), short_hash(link.new_commit),
                                 short_hash(link.old_commit), short_hash(merge), short_hash(rewritten)));
  }
  return links;
}

// The checkout moves only if it has its own .git entry, its tracked files are unchanged and its
// commit is an ancestor of the recorded one. False also covers a checkout that is already at the
// recorded commit.
bool sync_behind_submodule(const fs::path& super, const fs::path& rel, std::string_view tag) {
  fs::path sub = super / rel;
  if (!has_git_entry(sub)) return false;
  // A line reads "160000 HASH 0", a tab and the path, so the second field is the commit held by
  // the index, which may differ from the one in HEAD.
  auto listed = git_output(super, {"ls-files", "-s", "--", rel.string()});
  auto fields = listed ? fields_of(*listed) : std::vector<std::string>{};
  if (fields.size() < 2) return false;
  std::string recorded = fields[1];
  auto head = git_output(sub, {"rev-parse", "HEAD"});
  if (!head || head->empty()) return false;
  std::string current = *head;
  if (current == recorded) return false;
  // Untracked files do not hold the update back. A status call that fails is treated like local
  // changes.
  auto status = git_output(sub, {"status", "--porcelain", "--untracked-files=no"});
  if (!status || !status->empty()) {
    system::log_line(tag, fmt::format("{} in {} is at {} but {} is recorded; left alone: it has local changes",
                                      rel.string(), super.string(), short_hash(current), short_hash(recorded)));
    return false;
  }
  auto limit = submodule_fetch_limit(sub);
  // The ancestor test needs the recorded commit locally, so the network is used only when it is
  // absent.
  if (!git_output(sub, {"cat-file", "-e", recorded + "^{commit}"})) {
    system::log_line(
        tag, fmt::format("{}: recorded commit {} is not here yet; fetching", rel.string(), short_hash(recorded)));
    GitOutput fetched = run_git_timed({"fetch", "--quiet", "origin"}, sub, limit);
    // Only a timeout ends the attempt here. After another fetch error the ancestor test decides,
    // and it fails if the commit is still absent.
    if (!fetched.ok && fetched.stderr_text.find("timed out") != std::string::npos) {
      system::log_line(tag, fmt::format("{}: fetch timed out after {:.1f}s; left at {}", rel.string(),
                                        std::chrono::duration<double>(limit).count(), short_hash(current)));
      return false;
    }
  }
  if (!git_output(sub, {"merge-base", "--is-ancestor", current, recorded})) {
    system::log_line(tag, fmt::format("{} in {} is at {} which is not behind the recorded {}; left alone", rel.string(),
                                      super.string(), short_hash(current), short_hash(recorded)));
    return false;
  }
  // This runs in the superproject, because the path and the commit to check out come from there.
  GitOutput updated = run_git_timed({"submodule", "update", "--", rel.string()}, super, limit);
  if (!updated.ok) {
    system::log_line(tag, fmt::format("{}: git submodule update failed: {}", rel.string(), updated.stderr_text));
    return false;
  }
  system::log_line(tag, fmt::format("{} in {} was behind: synced {} -> {}", rel.string(), super.string(),
                                    short_hash(current), short_hash(recorded)));
  return true;
}

std::vector<std::string> sync_behind_submodules(const fs::path& folder, std::string_view tag) {
  auto listed = git_output(folder, {"ls-files", "-s"});
  if (!listed) return {};
  std::vector<std::string> synced;
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    // Entries that are not gitlinks have another mode and are skipped; the path is what follows
    // the tab.
    if (!line.starts_with("160000 ") || tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (sync_behind_submodule(folder, path, tag)) synced.push_back(path);
  }
  return synced;
}

std::vector<std::string> unstage_submodule_pointers(const fs::path& repo, std::string_view tag) {
  std::vector<std::string> left_out;
  // With "--cached" in place of the first revision, the diff compares HEAD with the index.
  for (const auto& link : find_backward_gitlinks(repo, "--cached", "HEAD")) {
    // The old commit is HEAD's, the new one the staged, stale checkout.
    GitOutput unstaged = run_git({"reset", "-q", "HEAD", "--", ":(literal)" + link.path}, repo);
    std::string suffix = unstaged.ok ? "" : fmt::format(" (unstage failed: {})", unstaged.stderr_text);
    system::log_line(tag, fmt::format("left out gitlink {} in {}: the stale checkout {} is an ancestor of the "
                                      "recorded {}{}",
                                      link.path, repo.string(), short_hash(link.new_commit),
                                      short_hash(link.old_commit), suffix));
    // The reset has to come first, since submodule update checks out the commit found in the
    // index. The first try stays off the network, and only if it fails does a second one fetch,
    // for at most 60 seconds.
    bool checked_out = run_git({"submodule", "update", "--no-fetch", "-q", "--", link.path}, repo).ok;
    GitOutput fetched;
    if (!checked_out) {
      fetched = run_git_timed({"submodule", "update", "-q", "--", link.path}, repo, std::chrono::seconds(60));
      checked_out = fetched.ok;
    }
    if (checked_out)
      system::log_line(tag, fmt::format("checked out submodule {} in {} at {}", link.path, repo.string(),
                                        short_hash(link.old_commit)));
    else
      system::log_line(tag, fmt::format("could not check out submodule {} in {} at {}: {}", link.path, repo.string(),
                                        short_hash(link.old_commit), one_line(fetched.stderr_text)));
    left_out.push_back(link.path);
  }
  return left_out;
}

// diff --quiet exits with 1 on differences and with a higher code on errors, and neither is ok.
bool has_staged_changes(const fs::path& folder) { return !run_git({"diff", "--cached", "--quiet"}, folder).ok; }

}  // namespace bm::git
