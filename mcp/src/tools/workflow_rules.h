#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

// What an agent may put into a workflow on its own, and how its routine argument reads.

// None when the change may be saved: the new steps bring no shell command or agent
// "unless" check that the old steps lack, or the user's approval level is "all".
// Otherwise the refusal, one text; `origin` is "workflow" or "file".
std::optional<std::string> check_new_shell_steps(const std::vector<workflow::Step>& new_steps,
                                                 const std::vector<workflow::Step>& old_steps,
                                                 std::string_view origin);

// The routine an agent gave as {"kind":..., ...}; none when it does not read. Ranges are
// left to the store's check.
std::optional<workflow::Routine> parse_routine_arg(const Json& value);

// The first local time after `now` (Unix seconds) at hour:minute on one of the next
// eight days, on `weekday` (1 Sunday .. 7 Saturday) when given; as Unix time.
std::optional<std::int64_t> next_clock_time(std::int64_t hour, std::int64_t minute, std::optional<std::int64_t> weekday,
                                            std::int64_t now);
// When the routine first runs a workflow saved at `now`, as local "YYYY-MM-DD HH:MM";
// none for a routine that never runs by itself.
std::optional<std::string> routine_first_run_text(const workflow::Routine& routine, std::int64_t now);

}  // namespace bm::mcp
