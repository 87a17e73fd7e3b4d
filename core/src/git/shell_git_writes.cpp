/*
 * Decides from the words of one git command line whether it would change a repository, and appends
 * the folders concerned to the shared scan context. The global options before the subcommand are
 * read first, since they settle the folder, the work tree, the git directory and the -c settings.
 * A -c shell alias that the subcommand names goes back to the scanner as shell text, one level
 * deeper. Otherwise the subcommand is checked against the writing list and then against its
 * read-only forms.
 */
#include "git/shell_git_writes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "git/hook_files.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr std::string_view kWrittenSubcommands =
    "add\nam\napply\ncheckout\ncherry-pick\nclean\ncommit\nmerge\nmv\npull\nrebase\nreset\nrestore\nrevert\nrm\n"
    "stash\nswitch\nconfig\nupdate-ref\nsymbolic-ref\nbranch\ntag\nworktree\nsubmodule\nread-tree\ncheckout-index\n"
    "update-index\nremote\nreplace\nfast-import\nnotes";

constexpr std::array<std::string_view, 18> kBranchWriteOptions = {"-d",
                                                                  "-D",
                                                                  "--delete",
                                                                  "-m",
                                                                  "-M",
                                                                  "--move",
                                                                  "-c",
                                                                  "-C",
                                                                  "--copy",
                                                                  "-f",
                                                                  "--force",
                                                                  "-u",
                                                                  "--set-upstream-to",
                                                                  "--unset-upstream",
                                                                  "--edit-description",
                                                                  "-t",
                                                                  "--track",
                                                                  "--no-track"};
constexpr std::array<std::string_view, 16> kTagWriteOptions = {
    "-a", "--annotate", "-s", "--sign",    "-u", "--local-user", "-f", "--force",
    "-d", "--delete",   "-m", "--message", "-F", "--file",       "-e", "--edit"};

// Compares whole entries between newlines, so "check" does not match "checkout". The list must
// keep single newlines between entries and none at its ends, or an empty word would match.
bool is_written_subcommand(std::string_view word) {
  std::size_t i = 0;
  while (i <= kWrittenSubcommands.size()) {
    std::size_t end = kWrittenSubcommands.find('\n', i);
    if (end == std::string_view::npos) end = kWrittenSubcommands.size();
    if (kWrittenSubcommands.substr(i, end - i) == word) return true;
    i = end + 1;
  }
  return false;
}

bool any_of_words(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// True when a branch or tag command just lists. A write option decides first, even beside --list,
// and its long form also counts with a value attached, as in "--set-upstream-to=origin/x". After
// that "branch -a" lists because it holds nothing but options, while "branch topic" names a new
// branch and counts as a write.
bool listing_only(std::string_view sub, std::span<const std::string> rest) {
  bool tag = sub == "tag";
  std::span<const std::string_view> options = tag ? std::span<const std::string_view>(kTagWriteOptions)
                                                  : std::span<const std::string_view>(kBranchWriteOptions);
  for (const auto& a : rest) {
    for (auto option : options) {
      if (a == option) return false;
      if (option.starts_with("--") && a.size() > option.size() && a.starts_with(option) && a[option.size()] == '=')
        return false;
    }
  }
  if (rest.empty()) return true;
  if (std::all_of(rest.begin(), rest.end(), [](const std::string& a) { return !a.empty() && a.starts_with('-'); }))
    return true;
  // A name beside a list option is a pattern, so "tag -l v1" and "branch --list x" stay reads.
  return std::any_of(rest.begin(), rest.end(), [&](const std::string& a) {
    return a == "--list" || (tag && (a == "-l" || a.starts_with("-n")));
  });
}

// The read-only forms of the subcommands that otherwise write.
bool read_only_form(std::string_view sub, std::span<const std::string> rest) {
  std::string_view next = rest.empty() ? std::string_view{} : std::string_view(rest.front());
  bool has_next = !rest.empty();
  if (sub == "stash" || sub == "notes") return has_next && (next == "list" || next == "show");
  if (sub == "remote") return !has_next || any_of_words(next, {"-v", "--verbose", "show", "get-url"});
  if (sub == "config") {
    if (has_next && any_of_words(next, {"-l", "--list", "get", "list", "--get", "--get-all", "--get-regexp"}))
      return true;
    // One bare key is a lookup: "config user.name" reads, while "config user.name value" has two
    // words and counts as a write.
    return rest.size() == 1 && !next.starts_with('-') && next.find('=') == std::string_view::npos;
  }
  if (sub == "replace") return has_next && (next == "-l" || next == "--list");
  if (sub == "worktree") return has_next && next == "list";
  if (sub == "submodule") return has_next && (next == "status" || next == "summary");
  if (sub == "branch" || sub == "tag") return listing_only(sub, rest);
  return false;
}

// Lower-cased because git ignores case in section and variable names; a setting without "=" is
// taken whole as the key.
std::string setting_key(std::string_view setting) {
  std::size_t eq = setting.find('=');
  return system::to_lower_ascii(system::trim(eq == std::string_view::npos ? setting : setting.substr(0, eq)));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_shell_alias(std::string_view setting) {
  std::size_t eq = setting.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key = setting_key(setting);
  // Six is the length of "alias.", so a longer key is needed to hold a name. "alias.Up=!rm -r x"
  // gives ("up", "rm -r x").
  if (!key.starts_with("alias.") || key.size() <= 6) return std::nullopt;
  std::string_view value = setting.substr(eq + 1);
  if (!value.starts_with('!')) return std::nullopt;
  std::string command(system::trim(value.substr(1)));
  if (command.empty()) return std::nullopt;
  return std::pair{key.substr(6), command};
}

bool is_risky_git_config(std::string_view setting) {
  std::string key = setting_key(setting);
  return key == "credential.helper" || key == "core.sshcommand" || key == "core.hookspath" || key == "core.fsmonitor" ||
         key.starts_with("alias.");
}

void git_writes(const std::vector<std::string>& args, const ShellAssignments& assignments, ShellScanContext& context,
                int depth) {
  // A copy, so that -C moves git's folder without moving the shell's.
  std::optional<std::string> git_cwd = context.cwd;
  std::optional<std::string> work_tree, git_dir;
  std::vector<std::pair<std::string, std::string>> aliases;
  bool risky = false;
  // An unknown value names no folder.
  auto from_env = [&](std::string_view name) -> std::optional<std::string> {
    auto value = env_value(assignments, context, name);
    if (!value || *value == kUnknownValue) return std::nullopt;
    return resolve_word_path(*value, context);
  };
  work_tree = from_env("GIT_WORK_TREE");
  git_dir = from_env("GIT_DIR");
  // Path options resolve against the folder git has reached so far.
  auto resolve_here = [&](std::string_view word) {
    // A scratch context carries git's folder and the line's variables: from /r, "-C a -C b"
    // resolves to /r/a and then /r/a/b.
    ShellScanContext here;
    here.cwd = git_cwd;
    here.vars = context.vars;
    return resolve_word_path(word, here);
  };
  auto take_setting = [&](std::string_view setting) {
    // A shell alias is kept so that its command can be scanned. An ordinary one such as
    // "alias.st=status" yields none here and falls through to the risky check, which accepts any
    // alias key.
    if (auto alias = parse_shell_alias(setting))
      aliases.push_back(std::move(*alias));
    else if (is_risky_git_config(setting))
      risky = true;
  };

  std::optional<std::size_t> sub_at;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_next = i + 1 < args.size();
    if (a.empty() || !a.starts_with('-')) {
      sub_at = i;
      break;
    }
    if (a == "-C") {
      if (!has_next) return;
      git_cwd = resolve_here(args[++i]);
    } else if (a.starts_with("-C")) {
      git_cwd = resolve_here(a.substr(2));
    } else if (a == "-c") {
      if (has_next) take_setting(args[++i]);
    } else if (a.starts_with("-c")) {
      take_setting(a.substr(2));
    } else if (a == "--git-dir") {
      if (!has_next) return;
      git_dir = resolve_here(args[++i]);
    } else if (a.starts_with("--git-dir=")) {
      git_dir = resolve_here(a.substr(10));
    } else if (a == "--work-tree") {
      if (has_next) work_tree = resolve_here(args[++i]);
    } else if (a.starts_with("--work-tree=")) {
      work_tree = resolve_here(a.substr(12));
    } else if (any_of_words(a, {"--namespace", "--exec-path", "--config-env", "--attr-source", "--super-prefix"})) {
      // The next word is the option's value; left in place, "--namespace x push" would take x as
      // the subcommand.
      ++i;
    }
  }

  // Writes one entry per distinct folder, with the same verb. Folders that could not be resolved
  // are left out, so with none known nothing is appended.
  auto record = [&](const std::string& verb) {
    std::vector<std::string> targets;
    auto take = [&](const std::optional<std::string>& folder) {
      if (folder && std::find(targets.begin(), targets.end(), *folder) == targets.end()) targets.push_back(*folder);
    };
    take(git_cwd);
    take(work_tree);
    take(git_dir);
    if (git_dir) {
      // A git directory of "/r/.git" also adds "/r", the folder around it; "/.git" has its slash
      // at 0 and gives "/" instead of an empty path.
      std::size_t cut = git_dir->find_last_of('/');
      if (cut != std::string::npos && git_dir->substr(cut + 1) == ".git")
        take(cut == 0 ? std::string("/") : git_dir->substr(0, cut));
    }
    for (auto& t : targets) context.writes.push_back({verb, std::move(t)});
  };

  if (!sub_at) {
    if (!aliases.empty() || risky) record("git -c");
    return;
  }
  const std::string& sub = args[*sub_at];
  std::span<const std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(*sub_at) + 1, args.end());
  if (!aliases.empty()) {
    // Alias keys were lower-cased by setting_key, so the subcommand must be too. The search runs
    // backwards because the last definition of a name wins.
    std::string lowered = system::to_lower_ascii(sub);
    auto alias = std::find_if(aliases.rbegin(), aliases.rend(), [&](const auto& a) { return a.first == lowered; });
    if (alias != aliases.rend() && !risky) {
      std::string text = alias->second;
      for (const auto& a : rest) text += " " + shell_quote(restore_dollars(a));
      // The alias is scanned with git's folder as the current one. The shell's folder is put back
      // afterwards, so a cd inside the alias does not affect later commands on the line.
      auto saved = std::exchange(context.cwd, git_cwd);
      scan_shell_text(text, context, depth + 1);
      context.cwd = std::move(saved);
      return;
    }
    // A shell alias was defined but not followed, because another name was run or a risky setting
    // stands beside it; the command is then recorded whatever the subcommand, even "status".
    record("git " + sub);
    return;
  }
  if (risky || (is_written_subcommand(sub) && !read_only_form(sub, rest))) record("git " + sub);
}

}  // namespace bm::git
