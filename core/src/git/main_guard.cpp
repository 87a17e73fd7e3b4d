/*
 * Installs git hooks in a checkout that ask the companion before an agent's commit, branch switch
 * or branch move stands. install_main_guard_hooks plans three guard scripts and forwarding scripts
 * for the project's other hooks, writes them to a folder of their own and points the worktree's
 * core.hooksPath there. Each guard script runs the companion's guard-git and, unless that refuses,
 * goes on to the project's hook of the same name. The install also adds local exclude entries, and
 * set_guard_hub_config installs first and then stores the hub's path.
 */
#include "git/main_guard.h"

#include <array>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "git/hook_files.h"
#include "git/output.h"
#include "git/path_forms.h"
#include "git/runner.h"
#include "system/log.h"

namespace bm::git {
namespace {

constexpr std::string_view kTag = "main-guard";
constexpr std::array<std::string_view, 6> kLocalExcludes = {".DS_Store",       "._*",
                                                            "Thumbs.db",       "desktop.ini",
                                                            "CLAUDE.local.md", "AGENTS.override.md"};

// The companion comes in already quoted for the shell, so it stands between two double-quoted
// pieces. The line only warns; the hook goes on.
std::string missing_line(const std::string& indent, const std::string& companion) {
  return indent + "echo \"Brindlemor: the main folder's guard did not run, \"" + companion +
         "\" is missing.\" >&2\n";
}

std::string chain_line(const std::optional<std::string>& chained) {
  if (!chained) return "";
  auto q = shell_quote(*chained);
  // The test is made when the hook runs, so a project hook added later is picked up without a new
  // install. exec hands the hook's exit status straight to git.
  return "if [ -x " + q + " ]; then exec " + q + " \"$@\"; fi\n";
}

std::string post_checkout_script(const std::string& companion, const std::string& checkout,
                                 const std::optional<std::string>& chained) {
  auto c = shell_quote(companion);
  std::string s = "#!/bin/sh\n";
  // The folder's name goes through comment_safe_text, as a line feed in it would end the comment
  // and have the shell run the rest.
  s += fmt::format("{}: refuses a branch switch by an agent Brindlemor started in {}.\n", kGuardMarker,
                   comment_safe_text(checkout));
  s += "if [ -n \"${BRINDLEMOR_AGENT:-}\" ] && [ -z \"${BRINDLEMOR_GUARD_UNDO:-}\" ]; then\n";
  s += "    if [ -x " + c + " ]; then\n";
  s += "        " + c + " guard-git post-checkout " + shell_quote(checkout) + " \"$@\" || exit 1\n";
  s += "    else\n";
  s += missing_line("        ", c);
  s += "    fi\n";
  s += "fi\n";
  s += chain_line(chained);
  return s;
}

std::string pre_commit_script(const std::string& companion, const std::string& checkout,
                              const std::optional<std::string>& chained) {
  auto c = shell_quote(companion);
  // Any failure of the companion becomes exit status 1 and keeps the project's hook from running.
  auto run = c + " guard-git pre-commit " + shell_quote(checkout) + " \"$@\" || exit 1\n";
  std::string s = "#!/bin/sh\n";
  s += fmt::format(
      "{}: refuses a commit by an agent Brindlemor started in {}, and blocks arbitrary MEMORY.md commits on main.\n",
      kGuardMarker, comment_safe_text(checkout));
  s += "if [ -z \"${BRINDLEMOR_GUARD_UNDO:-}\" ]; then\n";
  s += "    if [ -n \"${BRINDLEMOR_AGENT:-}\" ]; then\n";
  s += "        if [ -x " + c + " ]; then\n";
  s += "            " + run;
  s += "        else\n";
  s += missing_line("            ", c);
  s += "        fi\n";
  // Without BRINDLEMOR_AGENT the companion is still asked, unlike in post-checkout, but when it is
  // missing the commit goes on without a warning.
  s += "    elif [ -x " + c + " ]; then\n";
  s += "        " + run;
  s += "    fi\n";
  s += "fi\n";
  s += chain_line(chained);
  return s;
}

std::string reference_transaction_script(const std::string& companion, const std::string& checkout,
                                         const std::optional<std::string>& chained) {
  auto c = shell_quote(companion);
  std::string s = "#!/bin/sh\n";
  s += fmt::format(
      "{}: refuses moving the checked-out branch (commit --no-verify, reset, merge, update-ref) by an agent "
      "Brindlemor started in {}, and puts back the files a refused reset or merge changed.\n",
      kGuardMarker, comment_safe_text(checkout));
  // Standard input can be read only once. A project hook behind this one needs it in every state,
  // "committed" included, so it is kept up front; without such a hook it is read only when the
  // check runs.
  if (chained) s += "input=$(cat)\n";
  s += "if { [ \"${1:-}\" = prepared ] || [ \"${1:-}\" = aborted ]; } && [ -n \"${BRINDLEMOR_AGENT:-}\" ] && [ -z "
       "\"${BRINDLEMOR_GUARD_UNDO:-}\" ]; then\n";
  if (!chained) s += "    input=$(cat)\n";
  s += "    case \"$input\" in\n";
  // git sends one line for each ref, with the old value, the new value and the name. The space
  // before "refs/heads/" finds a branch name there, and a transaction of tags alone does not start
  // the companion.
  s += "    *\" refs/heads/\"*)\n";
  s += "        if [ -x " + c + " ]; then\n";
  // An aborted transaction can no longer be refused, so the companion's failure counts only in
  // "prepared". $PPID is the process that started the hook.
  s += "            printf '%s\\n' \"$input\" | BRINDLEMOR_GIT_PID=$PPID " + c + " guard-git reference-transaction " +
       shell_quote(checkout) + " \"$@\" || [ \"$1\" = aborted ] || exit 1\n";
  // Warns in "prepared" only, so an aborted transaction does not repeat the message.
  s += "        elif [ \"$1\" = prepared ]; then\n";
  s += missing_line("            ", c);
  s += "        fi ;;\n";
  s += "    esac\n";
  s += "fi\n";
  if (chained) {
    auto q = shell_quote(*chained);
    // Sends the kept input on to the project's hook; printf puts back the last line feed, which
    // $(cat) drops.
    s += "if [ -x " + q + " ]; then printf '%s\\n' \"$input\" | exec " + q + " \"$@\"; fi\n";
  }
  return s;
}

// A folder git printed: the whole output but its final line feed, so a folder whose name
// holds a line feed is not cut short.
std::string printed_folder(const GitOutput& output) {
  std::string_view text = output.stdout_text;
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

// Logs the error and gives it back, so a caller can do both in its return statement.
std::string not_installed(const std::filesystem::path& checkout, const std::string& error) {
  system::log_line(kTag, fmt::format("git hooks not installed in {}: {}", plain_path_string(checkout), error));
  return error;
}

}  // namespace

// Each control character becomes one "?": "a", line feed, "b" gives "a?b", and the two bytes c2 85
// give a single "?". Other bytes, such as c2 a9, stay as they are.
std::string comment_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      out += '?';
    } else if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += '?';  // U+0080..U+009F in UTF-8
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_main_checkout(const std::filesystem::path& folder) {
  auto git_dir = run_git({"rev-parse", "--absolute-git-dir"}, folder);
  auto common = run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, folder);
  if (!git_dir.ok || !common.ok) return false;
  // A linked worktree has its git folder under the common one, in "worktrees", so the two are
  // equal only in the main checkout.
  return system::canonicalize_lenient(printed_folder(git_dir)) == system::canonicalize_lenient(printed_folder(common));
}

// True only when entries were added and written. A linked worktree, a complete file and a failed
// write all give false.
bool ensure_local_excludes(const std::filesystem::path& checkout) {
  if (!is_main_checkout(checkout)) return false;
  auto common = run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, checkout);
  auto common_dir = printed_folder(common);
  if (!common.ok || common_dir.empty()) return false;
  auto info = std::filesystem::path(common_dir) / "info";
  auto file = info / "exclude";
  std::string old;
  if (std::ifstream in(file, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    old = text.str();
  }
  std::set<std::string> lines;
  std::istringstream split(old);
  for (std::string line; std::getline(split, line);) {
    // Without this, a file with CRLF line ends would seem to lack the entries and get them again
    // on each call.
    if (line.ends_with('\r')) line.pop_back();
    lines.insert(line);
  }
  std::vector<std::string_view> missing;
  for (auto entry : kLocalExcludes)
    if (!lines.contains(std::string(entry))) missing.push_back(entry);
  if (missing.empty()) return false;
  std::string text = old;
  // Keeps the first new entry from being joined to a last line that has no line feed.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += join_texts(missing, "\n");
  text += '\n';
  std::error_code ec;
  std::filesystem::create_directories(info, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Gives true after an install, false when everything was already in place, and otherwise the error
// text.
GuardInstallOutcome install_main_guard_hooks(const std::filesystem::path& checkout,
                                             const std::filesystem::path& companion) {
  auto git_dir = run_git({"rev-parse", "--path-format=absolute", "--git-dir"}, checkout);
  auto common = run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, checkout);
  if (!git_dir.ok || !common.ok)
    return std::unexpected(not_installed(checkout, "not a git folder: " + (git_dir.ok ? "" : git_dir.stderr_text)));
  auto worktree_git_dir = printed_folder(git_dir);
  auto common_dir = printed_folder(common);
  // The answer is not used, so the hooks are installed even when the excludes could not be
  // written.
  ensure_local_excludes(checkout);

  const std::string hooks_dir = worktree_git_dir + "/" + std::string(kMainHooksFolderName);
  std::string project_dir = resolve_project_hooks_dir(checkout, common_dir, kMainHooksFolderName);
  // If our own folder came back as the project's, each hook would run itself without end, so it
  // counts as no project hooks.
  if (project_dir == hooks_dir) project_dir.clear();

  const auto checkout_text = plain_path_string(checkout);
  const auto companion_text = plain_path_string(companion);
  HooksFolderMap plan;
  // These three get guard scripts below that chain to the project's hook themselves.
  add_forwarding_scripts(plan, project_dir, {"pre-commit", "post-checkout", "reference-transaction"});
  auto chained = [&](std::string_view name) -> std::optional<std::string> {
    if (project_dir.empty()) return std::nullopt;
    return project_dir + "/" + std::string(name);
  };
  plan["pre-commit"] = pre_commit_script(companion_text, checkout_text, chained("pre-commit"));
  plan["post-checkout"] = post_checkout_script(companion_text, checkout_text, chained("post-checkout"));
  plan["reference-transaction"] =
      reference_transaction_script(companion_text, checkout_text, chained("reference-transaction"));

  auto hooks_path = run_git({"config", "--worktree", "--get", "core.hooksPath"}, checkout);
  auto worktree_config = run_git({"config", "--bool", "--get", "extensions.worktreeConfig"}, checkout);
  // The install is skipped only when the extension is on, the path is ours and the files equal the
  // plan; one difference, such as a new companion path, writes all of it again.
  if (first_line(worktree_config) == "true" && printed_folder(hooks_path) == hooks_dir) {
    if (auto current = read_hooks_folder(hooks_dir); current && *current == plan) return false;
  }

  // The files come first, so that git is not pointed at an empty folder. The extension comes
  // before the path, because without it "--worktree" does not write to a file of this worktree
  // alone.
  if (auto written = rewrite_hooks_folder(hooks_dir, plan); !written)
    return std::unexpected(
        not_installed(checkout, fmt::format("the hooks could not be written to {}: {}", hooks_dir, written.error())));
  if (!run_git_logged({"config", "extensions.worktreeConfig", "true"}, checkout, kTag).ok)
    return std::unexpected("extensions.worktreeConfig could not be set");
  if (auto set = run_git_logged({"config", "--worktree", "core.hooksPath", hooks_dir}, checkout, kTag); !set.ok)
    return std::unexpected("core.hooksPath could not be set: " + trim_text(set.stderr_text));
  system::log_line(kTag, fmt::format("git hooks installed in {} ({}, running {}); {}", checkout_text, hooks_dir,
                                     companion_text,
                                     project_dir.empty() ? std::string("no hooks of the project")
                                                         : "project hooks in " + project_dir + " still run"));
  return true;
}

GuardInstallOutcome set_guard_hub_config(const std::filesystem::path& checkout, const std::filesystem::path& companion,
                                         const std::filesystem::path& hub) {
  // The install has to come first, as it turns on the worktree configuration that the hub setting
  // is written to. Its answer is returned, so false means that the hooks were current, though the
  // hub was still written.
  auto installed = install_main_guard_hooks(checkout, companion);
  if (!installed) return installed;
  auto set = run_git_logged({"config", "--worktree", "brindlemor.guardHub", plain_path_string(hub)}, checkout, kTag);
  if (!set.ok) return std::unexpected("guard hub could not be set: " + trim_text(set.stderr_text));
  return installed;
}

}  // namespace bm::git
