#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "store/store_json.h"
#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// The workflow an agent's `id` argument names, read from the project's workflows folder;
// the error is the sentence the tool answers with.
[[nodiscard]] std::expected<workflow::Workflow, std::string> load_workflow_arg(const Json& args,
                                                                              const std::filesystem::path& workflows);

// The body of `workflow_get`: the workflow's head line, its steps, the documents they
// link to and its last run with each step's result.
std::expected<std::string, std::string> workflow_get(const HubContext& project, const Json& args);

}  // namespace bm::mcp
