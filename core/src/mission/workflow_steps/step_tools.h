#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::mission {

// What a workflow agent step's MCP servers are made from.
struct StepMcpContext {
  std::filesystem::path data, hub, work_folder, companion;
  std::optional<std::filesystem::path> browser;  // the browser server's program
  std::string engine;
  std::string workflow_name;
  std::int64_t workflow = 0, run = 0;
  std::string source;  // what started the run: "routine" adds the routine's variable
  std::optional<std::filesystem::path> ipc_folder;  // instead of the workflow's own
  std::string approval;
};

// The step's IPC folder and the `mcp.json` in it.
struct StepMcpConfig {
  std::filesystem::path ipc, mcp_json;
};

// `workflow-tools/<hub name>-<workflow id>` in the data folder.
std::filesystem::path step_ipc_folder(const std::filesystem::path& data, const std::filesystem::path& hub,
                                      std::int64_t workflow);

// Makes the IPC folder, registers it as the workflow's and writes its `mcp.json` (the
// companion's server, the browser server, the MCP hub through the bridge). None when a
// part could not be made; the step then runs without tools.
std::optional<StepMcpConfig> write_step_mcp_config(const StepMcpContext& context);

// A claude or codex command line with the step's servers; other programs unchanged.
std::vector<std::string> add_step_mcp_args(std::vector<std::string> args, const StepMcpContext& context,
                                           const StepMcpConfig& config);

// The /bin/sh script run in front of an Antigravity step, with the agy command line as its
// arguments: agy keeps its servers in its own global settings, so they are registered there
// (an old "zor" entry removed, the companion's server, the hub through the bridge, the
// browser server) before the script becomes agy.
std::string agy_mcp_setup_script(bool with_browser);

// The output without the notice line the script prints when it removed the old "zor" entry.
std::string strip_agy_cleanup_notice(std::string output, std::string_view label);

// "browser-mcp" for the companion program, else "--mcp" (the desktop program's mode).
std::string browser_mcp_arg(const std::filesystem::path& program);

}  // namespace bm::mission
