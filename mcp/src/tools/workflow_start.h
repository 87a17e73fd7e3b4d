#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "store/store_json.h"
#include "system/json.h"

namespace bm::mcp {

// The body of `workflow_run`: starts `brindlemor-zor workflow run` for the workflow as a
// detached child and answers at once; the child's run lock decides between two starts.
std::expected<std::string, std::string> workflow_run_tool(const HubContext& project, const Json& args);

// Starts the run child in the project folder with null standard streams and keeps it
// in this process's list until it has ended; the error is the system's text.
// With `run`, the child drives that waiting run instead of making its own.
[[nodiscard]] std::expected<void, std::string> start_detached_workflow_run(
    const std::filesystem::path& project_dir, std::int64_t workflow, const std::filesystem::path& hub,
    std::optional<std::int64_t> run = std::nullopt);

// Whether started run children are still listed, and the reaping of those that ended;
// both take the list's own lock.
bool workflow_runs_pending();
void reap_finished_workflow_runs();

// A request that names a workflow's trigger (`bot_ask`, the `bot` command) starts that
// workflow: its run is recorded as waiting with the request as its news, then driven by a
// detached `workflow run ... --run <number>` child.
void install_trigger_starter();

}  // namespace bm::mcp
