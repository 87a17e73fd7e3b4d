#pragma once
#include <cstdint>
#include <filesystem>

#include "subcommand.h"

namespace bm::mcp {

// `appless-start <hub folder> <mission id>`: starts the queued mission's agent while the
// desktop program is closed and waits for it; 1 when the agent ended with a failure, 2
// on bad arguments, else 0.
int appless_start_command(const Invocation& call);

// What follows an app-less run: the takeover that grades and merges what the agent left.
void after_appless_run(const std::filesystem::path& data_dir, const std::filesystem::path& hub_dir,
                       std::int64_t mission_id);

}  // namespace bm::mcp
