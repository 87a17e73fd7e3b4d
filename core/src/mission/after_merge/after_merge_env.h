#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bm::mission {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The variables the after-merge scripts get: PATH with the usual tool folders first,
// the project's saved variables when wanted, and what was merged.
EnvEntries after_merge_environment(const std::string& branch, const std::vector<std::string>& changed_files,
                                   const std::filesystem::path& hub, std::int64_t mission, bool saved_variables);

}  // namespace bm::mission
