// The pass that gives every project its default workflows and the bot that runs its
// sync on a branch move, made once each and brought up to date while unedited. It
// stands here because the watch bot is made by the bot runner.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

// True when the steps are exactly the nightly (or sync) steps of some earlier or current
// default, for this work branch or a name it may have had; the nightly steps with or
// without the pull-request watch as their third step.
bool is_unedited_nightly_steps(const std::vector<workflow::Step>& steps, std::string_view work_branch);
bool is_unedited_sync_steps(const std::vector<workflow::Step>& steps, std::string_view work_branch);

// Makes the nightly merge into main and the origin sync once for a git project, renames
// and upgrades unedited older ones; the workflows made or changed, or one sentence.
[[nodiscard]] std::expected<std::vector<workflow::Workflow>, std::string> ensure_clash_defaults(
    const std::filesystem::path& workflows_dir, const std::filesystem::path& project_folder,
    std::string_view work_branch, std::string_view language);

// The branches a workflow's name says it watches: "origin to local main/dev" gives main
// and dev.
std::vector<std::string> sync_refs_from_name(std::string_view name);

// Once per project, a watch that runs the sync workflow when origin's main or work
// branch moves; the bots made (none or one). Failures are logged, never returned.
std::vector<Bot> ensure_to_main_watch_bot(const std::filesystem::path& workflows_dir,
                                          const std::filesystem::path& project_folder, std::string_view work_branch);

// Every default of one project in turn; the workflows made or changed (each once, the
// ones the watch bot changed last and as they are now), or the first default's error.
[[nodiscard]] std::expected<std::vector<workflow::Workflow>, std::string> ensure_default_workflows(
    const std::filesystem::path& workflows_dir, const std::filesystem::path& project_folder,
    std::string_view work_branch, std::string_view language);

// The same for a project by its key, with its work branch and its data folder's language.
[[nodiscard]] std::expected<std::vector<workflow::Workflow>, std::string> ensure_project_default_workflows(
    const std::filesystem::path& data, std::string_view project_key, const std::filesystem::path& project_folder);

// The start-up pass: every listed project whose folder exists, one after another; an
// error is logged and the next project follows. `changed` hears the key of each project
// that got or changed something.
void ensure_default_workflows_of_projects(const std::filesystem::path& data,
                                          const std::function<void(const std::string& project_key)>& changed);

}  // namespace bm::bot
