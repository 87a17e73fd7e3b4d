#pragma once
#include <filesystem>
#include <string_view>

namespace bm::agent {

// The user asked to resume an engine now although it is marked limited: forgets the
// engine's mark in `agent-limits.json` and the spent marks of its accounts. True when
// either held a mark.
bool resume_engine_now(const std::filesystem::path& data_folder, std::string_view engine);

}  // namespace bm::agent
