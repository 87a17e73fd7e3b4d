#pragma once
#include <filesystem>

namespace bm::system {

// The canonical form of a path whose tail may not exist yet: "." and ".." resolved by
// text, the longest existing ancestor resolved on disk (links followed), the missing
// components appended again. Falls back to the lexically normal form.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

}  // namespace bm::system
