/*
 * Recognises text that would move a given branch inside the project's main checkout, and words the
 * refusal for it. The text is read twice: first as shell commands, where each segment is searched
 * for a git call while a flag tracks whether the current folder is the main checkout, then as
 * plain prose. Commands that rewrite a ref by name count from any folder; those that act on the
 * checked-out tree count only while that flag is set.
 */
#include "mission_tools/main_move.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "system/lenient_path.h"
#include "system/text.h"
#include "server/text_lines.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// Both sides go through the same canonicalization, so two spellings of one folder can compare
// equal. An empty path never matches.
bool same_folder(std::string_view given, const fs::path& project) {
  if (given.empty() || project.empty()) return false;
  return system::canonicalize_lenient(fs::path(given)) == system::canonicalize_lenient(project);
}

// Only the whole short name or the full ref matches: for main, neither origin/main nor main2 does.
bool names_branch(std::string_view ref, std::string_view branch) {
  return ref == branch || ref == fmt::format("refs/heads/{}", branch);
}

// The destination is what follows the last colon, so feature:main targets main, while a spec
// without a colon targets nothing here.
bool refspec_targets(std::string_view spec, std::string_view branch) {
  std::size_t colon = spec.rfind(':');
  return colon != std::string_view::npos && names_branch(spec.substr(colon + 1), branch);
}

// One git command line: `args` are the words after "git".
bool git_moves(const std::vector<std::string>& args, std::string_view branch, bool in_main, const fs::path& project) {
  // Skips git's global options to reach the subcommand. -C and -c take the next word as their
  // value, and -C also replaces the folder for this one call, since in_main is a copy.
  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with('-')) {
    if (args[i] == "-C" && i + 1 < args.size()) {
      in_main = same_folder(args[i + 1], project);
      i += 2;
    } else if (args[i] == "-c" && i + 1 < args.size()) {
      i += 2;
    } else {
      ++i;
    }
  }
  if (i >= args.size()) return false;
  const std::string& sub = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  auto has = [&](std::string_view b) {
    return std::any_of(rest.begin(), rest.end(), [&](const std::string& w) { return names_branch(w, b); });
  };
  // The first word that is no option is the ref being written; later words are object ids. Refs
  // are shared by all worktrees, so the folder does not matter.
  if (sub == "update-ref") {
    for (const auto& w : rest)
      if (!w.starts_with('-')) return names_branch(w, branch);
    return false;
  }
  // After the subcommand, -C is a forced copy and no longer the folder option handled above.
  if (sub == "branch") {
    bool force = std::any_of(rest.begin(), rest.end(), [](const std::string& w) {
      return w == "-f" || w == "--force" || w == "-M" || w == "-m" || w == "-C";
    });
    return force && has(branch);
  }
  // From here on the outcome depends on which tree is checked out, so a command run elsewhere is
  // no move.
  if (!in_main) return false;
  if (sub == "checkout" || sub == "switch") return has(branch);
  if (sub == "merge" || sub == "pull" || sub == "reset" || sub == "rebase" || sub == "am" || sub == "cherry-pick")
    return true;
  // With "." as the remote, git writes into its own repository: git fetch . feature:main moves
  // main without checking anything out.
  if ((sub == "fetch" || sub == "push") && !rest.empty()) {
    bool dot = std::find(rest.begin(), rest.end(), ".") != rest.end();
    return dot && std::any_of(rest.begin(), rest.end(), [&](const std::string& w) { return refspec_targets(w, branch); });
  }
  return false;
}

// A goal written in words: a move of the branch said together with the main checkout.
bool words_move(std::string_view text, std::string_view branch, const fs::path& project) {
  std::string lower = system::to_lower(text);
  std::string project_text = project.string();
  // The project path is compared in its own case, the phrases in lower case. Without a mention of
  // the main checkout, prose such as "merge into main" is not enough.
  bool main_named = lower.find("main checkout") != std::string::npos ||
                    lower.find("main folder") != std::string::npos ||
                    (!project_text.empty() && text.find(project_text) != std::string_view::npos);
  if (!main_named) return false;
  std::string b = system::to_lower(branch);
  for (std::string_view verb : {"merge into ", "merged into ", "fast-forward ", "fast forward ", "reset ", "rebase ",
                                "update-ref ", "check out ", "checkout ", "switch to "}) {
    if (lower.find(fmt::format("{}{}", verb, b)) != std::string::npos) return true;
    if (lower.find(fmt::format("{}'{}'", verb, b)) != std::string::npos) return true;
    if (lower.find(fmt::format("{}`{}`", verb, b)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool would_move_main_branch(std::string_view text, std::string_view branch, const fs::path& project) {
  if (branch.empty()) return false;
  // Carries over from one segment to the next, so a cd into the project makes a later git merge
  // count, until another cd leads away.
  bool in_main = false;
  for (auto segment : shell_segments(text)) {
    auto words = shell_words(segment);
    if (words.empty()) continue;
    if (words[0] == "cd") {
      in_main = words.size() > 1 && same_folder(words[1], project);
      continue;
    }
    // Looks past leading words, so a git call behind a wrapper or a variable assignment is found
    // too. The words after the first git are its arguments, hence the break.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] != "git") continue;
      std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      if (git_moves(args, branch, in_main, project)) return true;
      break;
    }
  }
  return words_move(text, branch, project);
}

std::string main_move_message(std::string_view branch, const fs::path& project) {
  // The suggested command names the folder with -C, so it works from anywhere, and --ff-only makes
  // git stop rather than create a merge commit.
  return fmt::format(
      "Refused: this mission asks to move '{}' in the project's main checkout ({}). Brindlemor's main-folder guard "
      "refuses every agent that moves that branch there, so no agent could ever finish this mission; only the user can "
      "move it, for example with: git -C \"{}\" merge --ff-only <the branch to bring in>",
      branch, project.string(), project.string());
}

}  // namespace bm::mcp
