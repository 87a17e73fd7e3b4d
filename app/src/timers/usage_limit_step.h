// The timer's usage-limit step over the running agent sessions: a limit a session's tool
// reported or shows on its screen blocks a plain session until its limit resets (then the
// interrupted request is typed again), and hands a mission to the next engine with usage
// left, or parks it until a reset when none can take it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/usage_resume.h"

namespace bm::app {

// The limit in the screen's last lines, as the engine's own tool draws it: the row that
// says so, or none.
std::optional<std::string> screen_limit_row(const std::vector<std::string>& lines, const std::string& engine);

void usage_limit_step(const std::filesystem::path& data);

}  // namespace bm::app
