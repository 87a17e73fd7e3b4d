// The build-job cap every build a session, workflow step or merge check starts carries.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bm::system {

// The cap on parallel compile jobs for the builds that sessions, workflow steps and merge
// checks start, so several missions building at once do not exhaust memory: one
// CARGO_BUILD_JOBS entry of at most 4, or nothing when the user set the variable.
std::vector<std::pair<std::string, std::string>> cargo_build_jobs();
std::vector<std::pair<std::string, std::string>> cargo_build_jobs_for(bool variable_set, std::int32_t cores);

}  // namespace bm::system
