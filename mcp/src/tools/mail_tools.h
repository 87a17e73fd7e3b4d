// The agents' mail tools in the companion: the shared mail tools of the core, run in
// this process with the data folder and the folder the server runs in.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::mcp {

// `who` names the caller in log lines; the current folder is handed on as the files
// folder only when it lies in the project (or one of its worktrees) or no project is given.
[[nodiscard]] std::expected<std::string, std::string> run_mail_tool(std::string_view name, const Json& arguments,
                                                                    std::string_view who,
                                                                    const std::optional<std::string>& project);

}  // namespace bm::mcp
