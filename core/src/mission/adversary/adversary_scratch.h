#pragma once
#include <filesystem>

namespace bm::mission {

// The canonical form of a path whose tail may not exist yet: the deepest existing
// ancestor resolved, the missing components appended as they were.
std::filesystem::path canonicalize_existing_prefix(const std::filesystem::path& path);

}  // namespace bm::mission
