/*
 * Gives a linked worktree a hooks folder of its own, whose commit-msg script passes the message
 * through awk with a ticket key, while the project's hooks are chained behind it.
 * plan_commit_hooks works out the folder and scripts without writing them, install_commit_hooks
 * writes them and points git there, and ensure_commit_hooks skips the install when the folder
 * already equals a fresh plan. The script is also the record of what is installed:
 * installed_hook_key reads the key back from it and compares the text with a newly generated one.
 * Any change to the generated text therefore leads to a new install.
 */
#include "git/commit_hook.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "git/commit_msg_awk.h"
#include "git/commit_policy.h"
#include "git/main_guard.h"
#include "git/output.h"
#include "git/path_forms.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTag = "commit-hook";
// Written by commit_msg_hook_text and searched for by installed_hook_key. With another wording,
// hooks already in place are no longer recognised and get installed again.
constexpr std::string_view kMarkerPrefix = "# Brindlemor: starts the commit message with '[";
static_assert(kMarkerPrefix.size() == 47);

std::string awk_program(bool co_author) {
  std::string program(kCommitMsgAwkFunctions);
  if (!co_author) return program + std::string(kCommitMsgAwkPlain);
  std::string trailer(kCommitMsgAwkTrailer);
  std::string email(kCoAuthorEmail);
  for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The placeholder must be in the trailer program, as replace throws when find returns npos. 7 is
  // its length, and only its first occurrence is filled.
  trailer.replace(trailer.find("@EMAIL@"), 7, email);
  return program + trailer;
}

// An error while looking, such as a folder that may not be entered, reads as a missing file.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The paths an exec line of a hook hands over to, in line order.
std::vector<std::string> exec_words(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The word may stand anywhere in the line, so "[ -x f ] && exec /x" counts too. Only its first
    // occurrence in a line is looked at.
    size_t at = line.find("exec");
    if (at == std::string_view::npos) continue;
    size_t i = at + 4;
    // A blank must follow, which rules out words such as "execute".
    if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string_view rest = line.substr(i);
    if (rest.starts_with('"')) {
      size_t q = rest.find('"', 1);
      if (q == std::string_view::npos) continue;
      auto word = rest.substr(1, q - 1);
      // In double quotes a $ needs the shell to expand it, so such a word is left out. In single
      // quotes it is literal and the word is kept.
      if (word.find('$') == std::string_view::npos) words.emplace_back(word);
    } else if (rest.starts_with('\'')) {
      size_t q = rest.find('\'', 1);
      if (q == std::string_view::npos) continue;
      words.emplace_back(rest.substr(1, q - 1));
    } else if (rest.starts_with('/') ||
               (rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                (rest[2] == '/' || rest[2] == '\\'))) {
      // An unquoted path ends at a blank or semicolon: exec /opt/h/pre-commit "$@" gives
      // /opt/h/pre-commit. If neither follows, the whole rest is taken.
      size_t e = rest.find_first_of(" \t\r\n\f\v;");
      words.emplace_back(rest.substr(0, e));
    }
  }
  return words;
}

// no_pre_commit means that the first hook is absent, missing_file that a hook further along the
// chain is.
enum class HandOver { no_pre_commit, missing_file, not_executable, reaches_target, too_many, none };

// Follows the first exec path of each hook to see whether the chain ends at one of the accepted
// files. Those must already be in canonical_parent_text form, because the comparison is by text.
HandOver follow_pre_commit(const std::string& project_hooks_dir, const std::vector<std::string>& accepted) {
  fs::path current = project_hooks_dir + "/pre-commit";
  bool starting = true;
  for (int hops = 0;;) {
    if (!path_exists(current)) return starting ? HandOver::no_pre_commit : HandOver::missing_file;
    if (!is_executable_file(current)) return HandOver::not_executable;
    auto canonical = canonical_parent_text(current);
    for (const auto& target : accepted)
      if (canonical == target) return HandOver::reaches_target;
    // Stops hooks that hand over to each other in a circle. Eight files are read at most; a ninth
    // is still compared with the targets.
    if (hops == 8) return HandOver::too_many;
    auto text = system::posix::read_file(current);
    if (!text) return HandOver::none;
    ++hops;
    auto words = exec_words(*text);
    if (words.empty()) return HandOver::none;
    current = words.front();
    starting = false;
  }
}

void apply_githooks_rule(HookPlan& plan, const fs::path& worktree, const std::string& common_dir) {
  const auto& dir = plan.project_hooks_dir;
  const char* chain = std::getenv("BRINDLEMOR_CHAIN_GITHOOKS");
  bool applies = dir == ".githooks" || dir.ends_with("/.githooks") || dir.ends_with("\\.githooks") ||
                 (chain && std::string_view(chain) == "1");
  if (!applies) return;
  auto top = first_line(run_git({"rev-parse", "--show-toplevel"}, worktree));
  if (top.empty()) return;
  fs::path target = top + "/.githooks/pre-commit";
  if (!path_exists(target)) return;
  std::vector<std::string> accepted = {canonical_parent_text(target)};
  if (common_dir.ends_with("/.git")) {
    // The main checkout's copy counts as reached too. Dropping 5 characters turns "/repo/.git"
    // into "/repo".
    fs::path main_copy = common_dir.substr(0, common_dir.size() - 5) + "/.githooks/pre-commit";
    if (path_exists(main_copy)) accepted.push_back(canonical_parent_text(main_copy));
  }
  auto outcome = HandOver::no_pre_commit;
  if (!dir.empty()) outcome = follow_pre_commit(dir, accepted);
  // A target without an execute bit is left alone, since exec on it would fail.
  if (!is_executable_file(target)) return;
  if (!dir.empty() && outcome == HandOver::reaches_target) return;
  auto run_line = "exec " + shell_quote(target.string()) + " \"$@\"\n";
  // The project's hook runs first and its failure ends the commit; then the worktree's hook takes
  // over the shell. If the chain leads to a missing file, the project's hook is left out, as its
  // hand-over could not succeed.
  if (plan.files.contains("pre-commit") && outcome != HandOver::missing_file)
    plan.files["pre-commit"] = "#!/bin/sh\n" + shell_quote(dir + "/pre-commit") + " \"$@\" || exit $?\n" + run_line;
  else
    plan.files["pre-commit"] = "#!/bin/sh\n" + run_line;
}

}  // namespace

// Absolute output lets callers compare the paths as text, as plan_commit_hooks does with the two
// git folders.
std::optional<std::string> rev_parse_path(const Args& args, const fs::path& folder) {
  Args full = {"rev-parse", "--path-format=absolute"};
  full.insert(full.end(), args.begin(), args.end());
  auto out = run_git(full, folder);
  if (!out.ok) return std::nullopt;
  return first_line(out);
}

std::string commit_msg_hook_text(std::string_view key, const std::optional<std::string>& chained_hook,
                                 bool co_author) {
  std::string s = "#!/bin/sh\n";
  s += std::string(kMarkerPrefix);
  s += comment_safe_text(key);  // a line feed in a key must not end the comment
  s += "] type: ', the ticket of this mission worktree.\n";
  s += "msg=\"$1\"\n";
  s += "tmp=\"$msg.brindlemor\"\n";
  // The awk program stands between single quotes in the script, so it must not contain one itself;
  // the values go through shell_quote.
  s += "LC_ALL=C awk -v key=" + shell_quote(key) + " -v types=" + shell_quote(known_commit_types_text()) +
       " -v table=" + shell_quote(kind_table_text());
  if (co_author) s += " -v co=" + shell_quote(coauthor_trailer_line());
  s += " '\n";
  s += awk_program(co_author);
  // The message is overwritten only if awk succeeded, so a failed run leaves it as it was.
  s += "' \"$msg\" > \"$tmp\" && cat \"$tmp\" > \"$msg\"\n";
  s += "rm -f \"$tmp\"\n";
  // This part has to stay last. exec makes the project hook's exit status that of the whole hook,
  // and installed_hook_key relies on the text before it being the same with or without a chained
  // hook.
  if (chained_hook) {
    auto q = shell_quote(*chained_hook);
    s += "if [ -x " + q + " ]; then exec " + q + " \"$@\"; fi\n";
  }
  return s;
}

[[nodiscard]] std::expected<HookPlan, std::string> plan_commit_hooks(const fs::path& worktree, std::string_view key,
                                                       bool co_author) {
  auto git_dir = rev_parse_path({"--git-dir"}, worktree);
  auto common = rev_parse_path({"--git-common-dir"}, worktree);
  if (!git_dir || !common) return std::unexpected("not a git folder: " + plain_path_string(worktree));
  // A linked worktree has a git folder such as /repo/.git/worktrees/w beside the common
  // /repo/.git; in the main checkout the two are equal.
  if (*git_dir == *common) return std::unexpected("it is the project's own folder, not a worktree of it");
  HookPlan plan;
  plan.hooks_dir = *git_dir + "/" + std::string(kCommitHooksFolderName);
  plan.project_hooks_dir = resolve_project_hooks_dir(worktree, *common, kCommitHooksFolderName);
  // Forwarding to our own folder would make the hooks call themselves.
  if (plan.project_hooks_dir == plan.hooks_dir) plan.project_hooks_dir.clear();
  add_forwarding_scripts(plan.files, plan.project_hooks_dir, {"commit-msg"});
  std::optional<std::string> chained;
  if (!plan.project_hooks_dir.empty()) chained = plan.project_hooks_dir + "/commit-msg";
  plan.files["commit-msg"] = commit_msg_hook_text(key, chained, co_author);
  // Comes after the forwarding scripts, because it checks whether a pre-commit script is already
  // planned.
  apply_githooks_rule(plan, worktree, *common);
  return plan;
}

// The scripts are written before core.hooksPath names their folder, so git is not sent to a folder
// that is not ready. The worktree extension must be on before the --worktree setting, which would
// otherwise not belong to this worktree alone.
[[nodiscard]] std::expected<void, std::string> install_commit_hooks(const fs::path& worktree, std::string_view key,
                                                      bool co_author) {
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    system::log_line(kTag, fmt::format("not installed in {}: {}", plain_path_string(worktree), error));
    return std::unexpected(std::move(error));
  };
  auto plan = plan_commit_hooks(worktree, key, co_author);
  if (!plan) return fail(plan.error());
  if (auto written = rewrite_hooks_folder(plan->hooks_dir, plan->files); !written)
    return fail(fmt::format("the hook could not be written to {}: {}", plan->hooks_dir, written.error()));
  if (!run_git({"config", "extensions.worktreeConfig", "true"}, worktree).ok)
    return fail("extensions.worktreeConfig could not be set");
  if (auto set = run_git({"config", "--worktree", "core.hooksPath", plan->hooks_dir}, worktree); !set.ok)
    return fail("core.hooksPath could not be set: " + set.stderr_text);
  std::string description = "no hooks of the project";
  if (!plan->project_hooks_dir.empty()) {
    std::vector<std::string> others;
    for (const auto& [name, _] : plan->files)
      if (name != "commit-msg") others.push_back(name);
    description = fmt::format("the project's hooks in {} still run ({})", plan->project_hooks_dir,
                              others.empty() ? std::string("none but commit-msg") : join_texts(others, ", "));
  }
  system::log_line(kTag, fmt::format("installed in {} for {} (co_author={}), {}", plain_path_string(worktree), key,
                                     co_author ? "true" : "false", description));
  return {};
}

std::optional<std::string> installed_hook_key(const fs::path& worktree, bool co_author) {
  auto hooks_path = rev_parse_path({"--git-path", "hooks"}, worktree);
  auto git_dir = rev_parse_path({"--git-dir"}, worktree);
  if (!hooks_path || !git_dir) return std::nullopt;
  // Scripts lying in the folder do not count unless git really takes its hooks from there.
  if (*hooks_path != *git_dir + "/" + std::string(kCommitHooksFolderName)) return std::nullopt;
  fs::path hook = *hooks_path + "/commit-msg";
  if (!is_executable_file(hook)) return std::nullopt;
  auto text = read_hook_text(hook);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  std::optional<std::string> key;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with(kMarkerPrefix)) {
      auto after = line.substr(kMarkerPrefix.size());
      size_t bracket = after.find(']');
      if (bracket == std::string_view::npos) return std::nullopt;
      key = std::string(after.substr(0, bracket));
      break;
    }
    // The last line has no line feed, and npos + 1 wraps to 0, so going on would read the same
    // text forever.
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  if (!key) return std::nullopt;
  // Only the start is compared, as a chained hook adds text at the end. A script made with the
  // other co_author setting does not match and gives none.
  if (!text->starts_with(commit_msg_hook_text(*key, std::nullopt, co_author))) return std::nullopt;
  return key;
}

HookInstallOutcome ensure_commit_hooks(const fs::path& worktree, std::string_view key, bool co_author) {
  if (installed_hook_key(worktree, co_author) == key) {
    if (auto plan = plan_commit_hooks(worktree, key, co_author)) {
      // An unreadable folder counts as empty and so differs from the plan, which has at least
      // commit-msg. Comparing all files also notices when the project's hooks have changed. If
      // planning fails, the install below plans again and reports the error.
      auto current = read_hooks_folder(plan->hooks_dir).value_or(HooksFolderMap{});
      if (current == plan->files) return {HookInstallOutcome::Kind::already_in_place, {}};
      system::log_line(kTag, fmt::format("hook for {} in {} is out of step with the project's hooks or co_author "
                                         "setting: installing again",
                                         key, plain_path_string(worktree)));
    }
  }
  if (auto installed = install_commit_hooks(worktree, key, co_author); !installed)
    return {HookInstallOutcome::Kind::failed, installed.error()};
  return {HookInstallOutcome::Kind::installed, {}};
}

}  // namespace bm::git
