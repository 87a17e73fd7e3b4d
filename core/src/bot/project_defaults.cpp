/*
 * Brings a project's stored workflows in line with the defaults and gives the sync workflow a bot
 * that watches branches. Control runs from the pass over the project hubs to one project, then
 * through the clash, board and essence defaults, and last to the watch bot, which looks up by name
 * the sync workflow that the clash step keeps. The clash and bot steps share one record of keys in
 * the workflows folder: a key there means the thing was made or seen once, so its absence now is
 * taken as a deletion and respected. Steps are replaced only while they equal a known default
 * form, apart from two early nightly names.
 */
#include "bot/project_defaults.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "bot/bot_folders.h"
#include "bot/watch_filters.h"
#include "bot/watch_poll.h"
#include "bot/watch_record.h"
#include "bot/workflow_convert.h"
#include "bot/workflow_trigger.h"
#include "git/protected.h"
#include "hub/hub_folders.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/default_workflows.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::bot {
namespace fs = std::filesystem;
using workflow::ClashOs;
using workflow::kDefaultsOs;
using workflow::Routine;
using workflow::Step;
using workflow::Workflow;

namespace {

constexpr std::string_view kCompanion = "brindlemor-zor";
constexpr std::string_view kCompanionCapitalised = "Brindlemor-zor";
// New steps are made at this version, so kClashForms must list it too. Otherwise a workflow made
// today would look edited to the next upgrade.
constexpr int kCurrentVersion = 6;
// Starts the sync workflow's name, its former names and the watch bot's lookup.
// sync_refs_from_name also parses it, so a new wording must still split into branches there.
constexpr std::string_view kSyncPrefix = "origin to local main/";

// Every version and system a default's clash steps were ever written for.
constexpr std::array<std::pair<int, ClashOs>, 15> kClashForms = {{
    {0, ClashOs::macos},     {1, ClashOs::macos},   {2, ClashOs::macos},     {3, ClashOs::macos},
    {3, ClashOs::windows},   {3, ClashOs::gnu_linux}, {4, ClashOs::macos},   {4, ClashOs::windows},
    {4, ClashOs::gnu_linux}, {5, ClashOs::macos},   {5, ClashOs::windows},   {5, ClashOs::gnu_linux},
    {6, ClashOs::macos},     {6, ClashOs::windows}, {6, ClashOs::gnu_linux},
}};

// The last folder name is the project key, so "<data>/workflows/abc" gives "abc". A trailing slash
// would give an empty key.
std::string project_of(const fs::path& workflows_dir) { return workflows_dir.filename().string(); }

// Used for log text only: a folder "x" shows as Some("x"), no folder as None.
std::string folder_shown(const std::optional<std::string>& folder) {
  return folder ? fmt::format("Some(\"{}\")", *folder) : std::string("None");
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Asks for existence, not for a directory, because a git worktree has a file named .git. An error
// while looking counts as no git project.
bool has_git_entry(const fs::path& project_folder) {
  std::error_code ec;
  return fs::exists(project_folder / ".git", ec);
}

// The work branch first, then the names it may have had.
std::vector<std::string> branch_names(std::string_view work_branch) {
  std::vector<std::string> names{std::string(work_branch)};
  for (auto& other : git::earlier_work_branch_names(work_branch))
    if (!contains(names, other)) names.push_back(std::move(other));
  return names;
}

// Exact comparison against each combination of branch name, spelling and form, so one changed
// field makes the steps count as edited. With a single branch name that is 1 x 2 x 15 = 30
// candidates for sync. Nightly has two step lists and three conditions for each of those, at most
// 180 comparisons.
bool equals_any_form(const std::vector<Step>& steps, std::string_view work_branch, bool sync) {
  for (const auto& branch : branch_names(work_branch))
    for (std::string_view spelling : {kCompanion, kCompanionCapitalised})
      for (const auto& [version, os] : kClashForms) {
        if (sync) {
          if (steps == workflow::sync_clash_steps(branch, spelling, version, os)) return true;
          continue;
        }
        const std::string to_main = std::string(spelling) + " brindlemor-to-main";
        // With and without the pull-request watch: a stored nightly workflow may hold
        // either, whichever form the defaults made at the time.
        for (auto candidate : {workflow::clash_steps(branch, spelling, version, os),
                               workflow::nightly_clash_steps(branch, spelling, version, os)}) {
          // The length test comes first, as the lists with and without the pull-request watch
          // differ in length and need no field-by-field comparison.
          if (candidate.size() != steps.size()) continue;
          // Only the second step's condition is varied: none, the older --clashes command, or the
          // check command of that version. A form with any of the three still counts as unedited.
          for (std::optional<std::string> unless :
               {std::optional<std::string>(), std::optional<std::string>(to_main + " --clashes"),
                std::optional<std::string>(workflow::clash_check_command(version, spelling))}) {
            // Relies on both step builders giving at least two steps.
            candidate[1].unless = unless;
            if (steps == candidate) return true;
          }
        }
      }
  return false;
}

Routine daily_at(std::int64_t hour) {
  Routine r;
  r.kind = "daily";
  r.hour = hour;
  r.minute = 0;
  return r;
}

// What one of the two clash workflows is made of and how it is recognised.
struct ClashDefault {
  std::string name;
  // The steps at the current version, which replace any older unedited form.
  std::vector<Step> steps;
  // Applied when the workflow is new or has one of the two earliest nightly names. Other upgrades
  // and renames keep the stored routine.
  Routine routine;
  // Looked at only when no workflow has the present name.
  std::vector<std::string> former_names;
  // Picks which set of known forms the steps are compared with, and allows the forced replacement
  // for the earliest names.
  bool nightly = false;
};

// Runs the clash defaults of one project against a listing taken once, before the first change.
// What ensure writes goes to made_ and not back into all_, so a later call does not see it. The
// folder, the labels and the key list are held by reference and must outlive the pass.
class ClashPass {
 public:
  ClashPass(const fs::path& dir, std::string branch, const workflow::DefaultLabels& row, std::vector<Workflow> all,
            std::vector<std::string>& keys)
      : dir_(dir), branch_(std::move(branch)), row_(row), all_(std::move(all)), keys_(keys),
        project_(project_of(dir)) {}

  // Takes the first case that fits: a workflow with the present name, one with a former name, or
  // none. The present name must be tried first, or an old workflow could be renamed to a name
  // already in use.
  std::expected<void, std::string> ensure(const ClashDefault& d) {
    auto by_name = std::find_if(all_.begin(), all_.end(), [&](const Workflow& w) { return w.name == d.name; });
    if (by_name != all_.end()) {
      // Works on a copy, so the listing still matches the disk if saving fails.
      Workflow w = *by_name;
      bool current = w.steps == d.steps;
      bool changed = false;
      // Edited steps fail this test and stay as the user left them. For an unedited workflow only
      // the steps change, while its folder and routine are kept.
      if (!current && unedited(w.steps, d)) {
        w.steps = d.steps;
        current = changed = true;
      }
      if (changed) {
        auto saved = workflow::save_workflow_file(dir_, w);
        if (!saved) return std::unexpected(saved.error());
        system::log_line("workflow",
                         fmt::format("default '{}' in {}: {} upgraded for {} (lang={}, folder={}) for work branch '{}'",
                                     d.name, project_, saved->id, kDefaultsOs, row_.code, folder_shown(saved->folder),
                                     branch_));
        made_.push_back(std::move(*saved));
      }
      // Recorded even when nothing changed, so a workflow found here and deleted later is not made
      // again.
      record(d.name);
      return {};
    }
    // Takes the first match in the order of the listing, not of former_names. Further workflows
    // with former names are left alone.
    auto former = std::find_if(all_.begin(), all_.end(),
                               [&](const Workflow& w) { return contains(d.former_names, w.name); });
    if (former != all_.end()) {
      Workflow w = *former;
      const std::string old_name = w.name;
      w.name = d.name;
      if (d.nightly && (old_name == "Nightly dev to main" || old_name == "Dev to main")) {
        // The first defaults' steps predate recognising edits; they are always replaced.
        w.steps = d.steps;
        w.routine = d.routine;
      } else if (w.steps != d.steps && unedited(w.steps, d)) {
        // Edited steps skip this and get only the new name.
        w.steps = d.steps;
      }
      auto saved = workflow::save_workflow_file(dir_, w);
      if (!saved) return std::unexpected(saved.error());
      system::log_line("workflow", fmt::format("default '{}' in {}: renamed '{}' ({}) to '{}'", d.name, project_, old_name,
                                               saved->id, d.name));
      made_.push_back(std::move(*saved));
      record(d.name);
      return {};
    }
    if (contains(keys_, d.name)) return {};  // made once and deleted by the user
    // The one place where the language matters on disk: the new workflow goes into the folder
    // named by the label row.
    auto made = workflow::write_new_workflow(dir_, d.name, d.steps, d.routine, std::string(row_.clash_folder));
    if (!made) return std::unexpected(made.error());
    system::log_line("workflow", fmt::format("default '{}' in {}: made as {} for {} (lang={}, folder={}), routine {}",
                                             d.name, project_, made->id, kDefaultsOs, row_.code, row_.clash_folder,
                                             workflow::describe_schedule(made->routine)));
    made_.push_back(std::move(*made));
    // Recorded only after the write succeeded, so a failed one is tried again on the next pass.
    record(d.name);
    return {};
  }

  // Empties the list, so it is called once, after the last ensure.
  std::vector<Workflow> take() { return std::move(made_); }

 private:
  bool unedited(const std::vector<Step>& steps, const ClashDefault& d) const {
    return d.nightly ? is_unedited_nightly_steps(steps, branch_) : is_unedited_sync_steps(steps, branch_);
  }
  void record(const std::string& key) {
    if (!contains(keys_, key)) keys_.push_back(key);
  }

  const fs::path& dir_;
  std::string branch_;
  const workflow::DefaultLabels& row_;
  std::vector<Workflow> all_;
  // The caller's list: it is extended here, and the caller compares it with what it read to decide
  // whether to save.
  std::vector<std::string>& keys_;
  std::string project_;
  std::vector<Workflow> made_;
};

// Whether a bot's watch runs this workflow.
bool bot_runs_workflow(const Bot& bot, std::int64_t id) {
  // The watch is loose JSON, so each field's presence and type is tested before it is read.
  // Anything unexpected means the bot does not run the workflow.
  if (!bot.watch || !bot.watch->is_object()) return false;
  auto action = bot.watch->find("action");
  auto number = bot.watch->find("workflow");
  if (action == bot.watch->end() || !action->is_string()) return false;
  if (number == bot.watch->end() || !number->is_number_integer()) return false;
  // Compares the kind of the action, not its raw text.
  return step_kind(action->get<std::string>()) == "workflow" && number->get<std::int64_t>() == id;
}

// Unlike bot_runs_workflow this ignores the action, as it is asked only about bots that
// ensure_to_main_watch_bot has just made.
std::optional<std::int64_t> watched_workflow(const Bot& bot) {
  if (!bot.watch || !bot.watch->is_object()) return std::nullopt;
  auto number = bot.watch->find("workflow");
  if (number == bot.watch->end() || !number->is_number_integer()) return std::nullopt;
  return number->get<std::int64_t>();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

bool is_unedited_nightly_steps(const std::vector<Step>& steps, std::string_view work_branch) {
  return equals_any_form(steps, work_branch, false);
}

bool is_unedited_sync_steps(const std::vector<Step>& steps, std::string_view work_branch) {
  return equals_any_form(steps, work_branch, true);
}

std::expected<std::vector<Workflow>, std::string> ensure_clash_defaults(const fs::path& workflows_dir,
                                                                        const fs::path& project_folder,
                                                                        std::string_view work_branch,
                                                                        std::string_view language) {
  // A folder without git or a blank branch is no error: there is nothing to merge, so the result
  // is empty and nothing is written.
  if (!has_git_entry(project_folder)) return std::vector<Workflow>{};
  const std::string branch(system::trim(work_branch));
  if (branch.empty()) return std::vector<Workflow>{};
  const workflow::DefaultLabels& row = workflow::default_labels(language);
  // A record that cannot be read stops the pass before any write. Going on with an empty list
  // would bring back defaults the user deleted.
  auto read = workflow::load_defaults_record(workflows_dir);
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> keys = *read;
  const std::vector<std::string> others = git::earlier_work_branch_names(branch);

  // The listing is read here, once for both defaults.
  ClashPass pass(workflows_dir, branch, row, workflow::list_workflows(workflows_dir), keys);
  ClashDefault nightly;
  // Work branch "dev" gives "dev to main". The name follows the branch, so a renamed branch leads
  // to the former-name case of ensure.
  nightly.name = branch + " to main";
  nightly.steps = workflow::nightly_clash_steps(branch, kCompanion, kCurrentVersion, ClashOs::gnu_linux);
  nightly.routine = daily_at(2);
  nightly.former_names = {"Nightly dev to main", "Dev to main", "Brindlemor to main"};
  for (const auto& other : others) nightly.former_names.push_back(other + " to main");
  nightly.nightly = true;
  // If this or the sync below fails, the record is not saved. A workflow already written is then
  // found by name on the next pass and recorded.
  if (auto done = pass.ensure(nightly); !done) return std::unexpected(done.error());

  ClashDefault sync;
  sync.name = std::string(kSyncPrefix) + branch;
  sync.steps = workflow::sync_clash_steps(branch, kCompanion, kCurrentVersion, ClashOs::gnu_linux);
  sync.routine.kind = "every";
  sync.routine.minutes = 30;
  for (const auto& other : others) sync.former_names.push_back(std::string(kSyncPrefix) + other);
  if (auto done = pass.ensure(sync); !done) return std::unexpected(done.error());

  // Saved only when a key was added, so a pass without news leaves the record untouched.
  if (keys != *read)
    if (auto saved = workflow::save_defaults_record(workflows_dir, keys); !saved) return std::unexpected(saved.error());
  return pass.take();
}

// Reads the refs from the wording of a name. "origin to local main/dev" is cut at " to " into
// "origin" and "local main/dev", loses "local " and splits into main and dev. "topic into main"
// gives only topic, since without origin the left side is the branch to watch.
std::vector<std::string> sync_refs_from_name(std::string_view given) {
  std::string_view name = system::trim(given);
  auto valid = [](std::string_view ref) { return check_ref_name(ref).has_value(); };
  std::size_t cut = name.find(" into ");
  // The length of the separator found, 6 for " into " and 4 for " to ", so that the right side
  // starts just after it.
  std::size_t skip = 6;
  if (cut == std::string_view::npos) {
    cut = name.find(" to ");
    skip = 4;
  }
  if (cut == std::string_view::npos) {
    // Without a separator the whole name must be one valid ref. A name of several words gives no
    // refs.
    if (!name.empty() && name.find(' ') == std::string_view::npos && valid(name)) return {std::string(name)};
    return {};
  }
  std::string_view before = system::trim(name.substr(0, cut));
  std::string_view after = system::trim(name.substr(cut + skip));
  if (system::to_lower_ascii(before) != "origin") {
    if (!before.empty() && before.find(' ') == std::string_view::npos && valid(before)) return {std::string(before)};
    return {};
  }
  if (after.starts_with("local ")) after = system::trim(after.substr(6));
  std::vector<std::string> refs;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) refs.push_back(std::move(piece));
    // A moved-from string has no defined content, so it is cleared before the next piece is
    // collected.
    piece.clear();
  };
  for (char c : after) {
    // Separators in a row, as in "main, dev", cause no empty refs because flush skips an empty
    // piece.
    if (c == '/' || c == ',' || c == '&' || c == ' ' || c == '\t') flush();
    else piece.push_back(c);
  }
  // The last piece has no separator behind it and would be lost without this call.
  flush();
  return refs;
}

// Expects the sync workflow to exist under its present name, so it runs after
// ensure_clash_defaults. Without that workflow no bot is made and no key is added.
std::vector<Bot> ensure_to_main_watch_bot(const fs::path& workflows_dir, const fs::path& project_folder,
                                          std::string_view work_branch) {
  const std::string branch(system::trim(work_branch));
  if (branch.empty() || !has_git_entry(project_folder)) return {};
  // The data folder is derived from the layout <data>/workflows/<project>. With any other parent
  // name the function stops rather than take a wrong folder for it.
  const fs::path parent = workflows_dir.parent_path();
  if (parent.filename() != "workflows") return {};
  const fs::path data = parent.parent_path();
  const std::string project = project_of(workflows_dir);
  auto hub = hub::project_hub_dir(data, project);
  if (!hub) return {};
  auto read = workflow::load_defaults_record(workflows_dir);
  if (!read) return {};
  std::vector<std::string> keys = *read;
  const BotsLocation location = hub_bots_location(*hub);
  const std::string name = std::string(kSyncPrefix) + branch;

  std::vector<Bot> made;
  const auto all = workflow::list_workflows(workflows_dir);
  auto sync = std::find_if(all.begin(), all.end(), [&](const Workflow& w) { return w.name == name; });
  if (sync != all.end()) {
    // The prefix keeps this key apart from the workflow's own key in the same record, for example
    // "watch:origin to local main/dev".
    const std::string key = "watch:" + name;
    const auto bots = list_bots(location);
    const bool run_by_bot =
        std::any_of(bots.begin(), bots.end(), [&](const Bot& b) { return bot_runs_workflow(b, sync->id); });
    // A trigger or bot that is already there counts as made, whoever set it up. Recording it means
    // that removing it later is respected too.
    if (workflow_trigger(*sync) || run_by_bot) {
      if (!contains(keys, key)) keys.push_back(key);
    } else if (contains(keys, key)) {
      system::log_line("bot", fmt::format("to-main watch: no bot runs '{}' ({}) in {}, and none is made: it was made "
                                          "before and removed",
                                          name, sync->id, project));
    } else if (auto refs = sync_refs_from_name(name); refs.empty()) {
      // No key is added here, so the next pass looks again.
      system::log_line("bot", fmt::format("to-main watch: '{}' ({}) in {} names no branch to watch; no bot made", name,
                                          sync->id, project));
    } else {
      BotWatch watch;
      watch.sources = {"refs", "probe"};
      watch.refs = refs;
      watch.probe = std::string(WATCH_PROBE_PLACEHOLDER);
      watch.probe_every = 3600;
      watch.action = "workflow";
      watch.workflow = static_cast<std::uint64_t>(sync->id);
      auto bot = convert_workflow_to_bot(*hub, data, sync->id, std::nullopt, watch);
      if (!bot) {
        // A failed conversion also leaves the key out, and the next pass tries again.
        system::log_line("bot", fmt::format("to-main watch: could not add a bot for '{}' ({}) in {}: {}", name, sync->id,
                                            project, bot.error()));
      } else {
        system::log_line("bot", fmt::format("to-main watch: workflow trigger @{} in {}: runs '{}' ({}) when {} moves",
                                            bot->name, project, name, sync->id, joined(refs)));
        // Cannot add a duplicate, as the branch for a known key was ruled out above.
        keys.push_back(key);
        made.push_back(std::move(*bot));
      }
    }
  }
  if (keys != *read)
    if (auto saved = workflow::save_defaults_record(workflows_dir, keys); !saved)
      system::log_line("bot", fmt::format("to-main watch: could not record the bots in {} of {}: {}", "defaults.json",
                                          project, saved.error()));
  return made;
}

std::expected<std::vector<Workflow>, std::string> ensure_default_workflows(const fs::path& workflows_dir,
                                                                           const fs::path& project_folder,
                                                                           std::string_view work_branch,
                                                                           std::string_view language) {
  std::vector<Workflow> result;
  // The order is fixed, and the first failure ends the run: later defaults and the watch bot are
  // not tried, while workflows already written stay on disk.
  for (auto step : {0, 1, 2}) {
    auto done = step == 0   ? ensure_clash_defaults(workflows_dir, project_folder, work_branch, language)
                : step == 1 ? workflow::ensure_board_tidy_default(workflows_dir, project_folder, language)
                            : workflow::ensure_essence_default(workflows_dir, language);
    if (!done) return std::unexpected(done.error());
    for (auto& w : *done) result.push_back(std::move(w));
  }
  // Making the bot may have given a workflow a trigger and another routine: the list
  // shows it once, as it is now.
  for (const Bot& bot : ensure_to_main_watch_bot(workflows_dir, project_folder, work_branch)) {
    auto id = watched_workflow(bot);
    if (!id) continue;
    // Read again from disk, because the copy collected above predates the bot. If the read fails,
    // that older copy stays in the result.
    auto now = workflow::read_workflow_file(workflows_dir, *id);
    if (!now) continue;
    // Removes the older copy before the fresh one is appended, so an id is not listed twice.
    std::erase_if(result, [&](const Workflow& w) { return w.id == *id; });
    result.push_back(std::move(*now));
  }
  return result;
}

std::expected<std::vector<Workflow>, std::string> ensure_project_default_workflows(const fs::path& data,
                                                                                   std::string_view project_key,
                                                                                   const fs::path& project_folder) {
  auto dir = workflow::workflows_dir_in(data, project_key);
  if (!dir) return std::unexpected(dir.error());
  return ensure_default_workflows(*dir, project_folder, git::project_work_branch(project_folder),
                                  workflow::defaults_language(*dir));
}

void ensure_default_workflows_of_projects(const fs::path& data,
                                          const std::function<void(const std::string& project_key)>& changed) {
  for (const auto& hub : hub::list_project_hubs(data)) {
    std::error_code ec;
    // A hub without a path, or whose folder is gone, is skipped without a log line. The error code
    // form keeps an unreachable path from throwing and ending the whole pass.
    if (!hub.path || !fs::is_directory(*hub.path, ec)) continue;
    const fs::path folder = *hub.path;
    auto made = ensure_project_default_workflows(data, hub.folder, folder);
    if (!made) {
      system::log_line("workflow",
                       fmt::format("could not ensure default workflow for {}: {}", hub.folder, made.error()));
      continue;
    }
    // The callback may be empty, and it is not called for a project where nothing was made or
    // changed.
    if (!made->empty() && changed) changed(hub.folder);
  }
}

}  // namespace bm::bot
