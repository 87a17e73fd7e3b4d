/*
 * Collects what the project menu shows into one JSON object by asking git, the hub folder's
 * settings and the recorded agent sessions. build_project_menu_state finds the project folder
 * through the hub's folder record and puts the branch and worktree questions to git only when that
 * folder is a repository. The branch list is read once and handed to both the default-branch and
 * the merge choices, so the two agree. Rules files take a separate path that prefers the work
 * branch to the folder on disk.
 */
#include "project/project_menu_state.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "agent/engine_defaults.h"
#include "agent/session_list.h"
#include "agent/session_record.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "hub/hub_folders.h"
#include "project/model_choices.h"
#include "project/project_boost.h"
#include "project/project_tuning.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The folder test comes first, so git is not started in a missing directory. The git question also
// succeeds in a subfolder of a repository, so true does not mean the folder is the repository's
// top.
bool is_repository(const fs::path& folder) {
  return is_folder(folder) && git::run_git({"rev-parse", "--git-dir"}, folder).ok;
}

// Unset values are left out instead of written as null. An engine that has an entry but neither
// model nor effort still appears, as an empty object.
Json defaults_json(const agent::ProjectAgentDefaults& defaults) {
  Json out = Json::object();
  if (defaults.agent) out["agent"] = *defaults.agent;
  if (!defaults.agents.empty()) {
    Json agents = Json::object();
    for (const auto& [engine, entry] : defaults.agents) {
      Json one = Json::object();
      if (entry.model) one["model"] = *entry.model;
      if (entry.effort) one["effort"] = *entry.effort;
      agents[engine] = std::move(one);
    }
    out["agents"] = std::move(agents);
  }
  return out;
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The format prints bare names, one to a line (`refs/heads/fix/a` as `fix/a`), without the marker
// `git branch` puts before the current one.
std::vector<std::string> local_branches(const fs::path& folder) {
  std::vector<std::string> branches;
  auto listed = git::run_git({"for-each-ref", "--format=%(refname:short)", "refs/heads"}, folder);
  if (!listed.ok) return branches;
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = system::trim(rest.substr(0, end));
    if (!line.empty()) branches.emplace_back(line);
    // A last line without a newline leaves an empty rest, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return branches;
}

// Goes from what the remote recorded down to a fixed name. `origin/release/2` loses the seven
// characters of `origin/` and gives `release/2`. That answer is not checked against the local
// branches, so callers may get a name that has no local branch yet.
std::string default_branch_of(const fs::path& folder, const std::vector<std::string>& branches) {
  auto origin = git::run_git({"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"}, folder);
  std::string head = origin.ok ? git::first_line(origin) : std::string();
  if (head.starts_with("origin/") && head.size() > 7) return head.substr(7);
  if (holds(branches, "main")) return "main";
  if (holds(branches, "master")) return "master";
  if (std::string current = checked_out_branch(folder); !current.empty()) return current;
  if (!branches.empty()) return branches.front();
  return "main";
}

// With branches `a`, `dev`, `main` and target `dev` the result is `main`, `a`. The second loop
// looks into the choices already made, so main and dev are not listed twice. An empty target
// leaves nothing out.
std::vector<std::string> merge_choices(const std::vector<std::string>& branches, const std::string& target) {
  std::vector<std::string> choices;
  for (const char* first : {"main", "dev"})
    if (holds(branches, first) && target != first) choices.emplace_back(first);
  for (const auto& branch : branches)
    if (branch != target && !holds(choices, branch)) choices.push_back(branch);
  return choices;
}

std::vector<std::string> outside_worktrees(const std::vector<git::WorktreeEntry>& list, const fs::path& project_folder) {
  std::vector<std::string> outside;
  auto main = std::find_if(list.begin(), list.end(), [](const auto& entry) { return entry.is_main; });
  // When the project folder is not the main worktree, for instance a subfolder or a linked
  // worktree itself, nothing is reported. delete_project moves folders from this result to the
  // Trash, so loosening this test widens what it removes.
  if (main == list.end() || !git::paths_match(main->path, project_folder)) return outside;
  std::string base = agent::trim_trailing_separators(git::plain_path_string(project_folder));
  std::error_code ec;
  fs::path canonical_base = fs::canonical(project_folder, ec);
  for (const auto& entry : list) {
    if (entry.is_main) continue;
    bool inside = agent::path_within(agent::trim_trailing_separators(entry.path), base);
    // A path can look outside only because of a symlink, as with `/tmp/p` and `/private/tmp/p`, so
    // it gets a second test with both sides resolved. An entry that cannot be resolved, such as
    // one whose folder is gone, stays judged by its spelling.
    if (!inside && !ec) {
      std::error_code entry_ec;
      fs::path resolved = fs::canonical(entry.path, entry_ec);
      if (!entry_ec) inside = agent::path_within(resolved.string(), canonical_base.string());
    }
    if (!inside) outside.push_back(entry.path);
  }
  return outside;
}

namespace {
// The positions here are the positions in the array present_rules_files returns, so a change of
// order or number must reach that function's callers as well.
constexpr std::array<std::string_view, 3> kRulesFiles = {"AGENTS.md", "CLAUDE.md", "MEMORY.md"};

// Text that is not valid UTF-8 counts as no file, just like a folder or an unreadable file of that
// name.
std::optional<std::string> rules_utf8_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto text = system::posix::read_file(path);
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  return *text;
}

// A worktree that has the work branch checked out is asked first, so edits not yet committed are
// seen. Only when no such copy reads does git give the committed one.
std::optional<std::string> rules_file_on_work_branch(const fs::path& project_folder, std::string_view name) {
  std::string work = git::project_work_branch(project_folder);
  if (work.empty()) return std::nullopt;
  for (const auto& entry : git::list_worktrees(project_folder))
    if (entry.branch == work && is_folder(entry.path))
      if (auto text = rules_utf8_file(fs::path(entry.path) / name)) return text;
  // Reads the file from the branch without checking it out. The full `refs/heads/` name keeps a
  // tag of the same name from being picked.
  auto shown = git::run_git({"show", "--end-of-options", fmt::format("refs/heads/{}:{}", work, name)}, project_folder);
  if (!shown.ok) return std::nullopt;
  return std::move(shown.stdout_text);
}
}  // namespace

// Presence decides, not content: an empty file on the work branch is returned and hides a filled
// one in the project folder.
std::optional<std::string> read_rules_file(const fs::path& project_folder, std::string_view name) {
  if (auto text = rules_file_on_work_branch(project_folder, name)) return text;
  return rules_utf8_file(project_folder / name);
}

std::array<bool, 3> present_rules_files(const fs::path& project_folder) {
  std::array<bool, 3> found{};
  for (std::size_t i = 0; i < kRulesFiles.size(); ++i)
    found[i] = read_rules_file(project_folder, kRulesFiles[i]).has_value();
  return found;
}

// One mention of the name in any ASCII case is enough to refuse the text, however long the rest
// is: `See Claude.md` fails.
bool is_usable_rules_text(std::string_view text) {
  return !system::trim(text).empty() && system::to_lower_ascii(text).find("claude.md") == std::string::npos;
}

std::vector<std::string> missing_instruction_files(const fs::path& project_folder) {
  std::vector<std::string> missing;
  auto found = present_rules_files(project_folder);
  for (std::size_t i = 0; i < kRulesFiles.size(); ++i)
    if (!found[i]) missing.emplace_back(kRulesFiles[i]);
  return missing;
}

// Compares spelling without resolving links, so a session recorded under a subfolder or another
// route to the same folder is not counted.
std::size_t running_sessions_of(const fs::path& data, const fs::path& project_folder) {
  std::string wanted = git::plain_path_string(project_folder);
  std::size_t running = 0;
  // The session list leaves out the sessions a running workflow hid.
  for (const auto& row : agent::find_subagent_sessions(data))
    if (row.project == wanted && !row.asleep) ++running;
  return running;
}

Json build_project_menu_state(const fs::path& data, const fs::path& hub_folder) {
  auto defaults = agent::read_agent_defaults(hub_folder);
  auto choices = model_choices(data, defaults);
  std::string finish = read_finish_mode(hub_folder);
  std::optional<std::string> target = read_target_branch(hub_folder);
  auto folder = hub::read_folder_json(hub_folder);
  std::string work = hub_work_branch(hub_folder);

  fs::path project = folder ? fs::path(folder->path) : fs::path();
  bool repository = folder && is_repository(project);
  std::vector<std::string> branches, merges, outside;
  std::string default_branch;
  if (repository) {
    branches = local_branches(project);
    default_branch = default_branch_of(project, branches);
    // With no target chosen, the checked-out branch stands in for it and drops out of the merge
    // choices.
    std::string effective = target ? *target : checked_out_branch(project);
    merges = merge_choices(branches, effective);
    outside = outside_worktrees(git::list_worktrees(project), project);
  }

  Json models = Json::object();
  for (const auto& [engine, list] : choices) models[engine] = list;
  Json state = Json::object();
  state["isRepository"] = repository;
  state["defaults"] = defaults_json(defaults);
  state["modelChoices"] = std::move(models);
  state["finish"] = finish;
  state["target"] = target ? Json(*target) : Json(nullptr);
  state["workBranch"] = work;
  state["branches"] = branches;
  state["mergeChoices"] = merges;
  state["defaultBranch"] = default_branch;
  state["passWait"] = read_pass_wait(hub_folder);
  state["stackDepth"] = read_stack_depth(hub_folder);
  state["boost"] = boost_to_json(read_memory_boost(hub_folder, count_open_missions(hub_folder)));
  state["runningSessions"] = folder ? running_sessions_of(data, project) : 0;
  state["outsideWorktrees"] = outside;
  // A project folder that is gone gives an empty list, not three missing files.
  state["missingInstructionFiles"] =
      folder && is_folder(project) ? Json(missing_instruction_files(project)) : Json::array();
  return state;
}

}  // namespace bm::project
