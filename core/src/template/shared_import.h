#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::templates {

// What a workflow or bot file sent from another user brought into a project.
struct ImportOutcome {
  std::optional<std::int64_t> workflow_id;
  std::optional<std::string> workflow_name;
  bool workflow_added = false;
  std::vector<std::string> bots_added;  // in the file's order
};

// Imports the chosen file into the project: a template payload goes through the template
// apply; the older share file adds its bots and its workflow, matching what is already
// there. One sentence on failure; bots written before a failure stay.
[[nodiscard]] std::expected<ImportOutcome, std::string> import_workflow_or_bot_file(const std::filesystem::path& data,
                                                                                   std::string_view project_key,
                                                                                   const std::filesystem::path& file);

// The outcome as the window gets it: workflowId, workflowName, workflowAdded, botsAdded.
Json import_outcome_json(const ImportOutcome& outcome);

}  // namespace bm::templates
