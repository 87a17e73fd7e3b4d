#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_record.h"
#include "server/tool_rows.h"
#include "store/store_json.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// "@name" of each bot, in the given order, that watches on its own and runs workflow
// `id` when its watch sees something.
std::vector<std::string> workflow_watchers(const std::vector<bot::Bot>& bots, std::int64_t id);

// The short texts the workflow tools glue into their answers. Each one that is not
// empty starts with ", " or is a whole status phrase.
std::string describe_workflow_watchers(const std::vector<std::string>& watchers, const workflow::Workflow& workflow);
std::string describe_workflow_trigger(const workflow::Workflow& workflow);
std::string describe_run_status(const workflow::Run& run);
bool workflow_retries_off(const workflow::Workflow& workflow);

// The data root (the hub folder's grandparent) and the project folder its folder.json
// records; none when either cannot be had.
std::optional<std::pair<std::filesystem::path, std::string>> hub_folder_context(const HubContext& project);
// The folder each of the project's workflows shows in the app's left column, by number,
// in list order: from the shared sidebar layout when the hub's context is known, else
// from the workflows' own "folder".
std::map<std::int64_t, std::string> workflow_folder_map(const HubContext& project,
                                                        const std::filesystem::path& workflows);

// Files workflow `id` in the project's shared sidebar folder of that name (made when
// missing); a blank name takes it out. Answers the folder it now shows.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> set_workflow_shared_folder(
    const std::filesystem::path& root, const std::filesystem::path& workflows, std::string_view project_folder,
    std::int64_t id, std::string_view folder);

// The body of `workflow_list` for the project the frame settled.
std::expected<std::string, std::string> workflow_list(const HubContext& project);

}  // namespace bm::mcp
