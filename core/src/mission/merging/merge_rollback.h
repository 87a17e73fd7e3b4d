#pragma once
#include <filesystem>
#include <string>

namespace bm::mission {

// Puts the base folder back on `before` after a merge whose tree failed its check,
// keeping uncommitted edits where git allows (re-applied, else kept in the stash list).
// Gives one line naming what was done, or "FAILED: ..."; never fails otherwise.
std::string roll_back_merged_tree(const std::filesystem::path& folder, const std::string& before);

}  // namespace bm::mission
