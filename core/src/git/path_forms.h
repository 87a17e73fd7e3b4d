#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::git {

// The canonical text of a path that may not exist yet: "." and ".." folded, the links of
// the existing part resolved, the rest appended as given. Never fails.
std::string canonicalize_lenient(const std::filesystem::path& path);

// A path text folded without touching the disk: verbatim prefixes dropped, "\" as "/",
// empty and "." components dropped, ".." removing the kept component before it when at
// least two are kept; "/" for nothing left, "//" in front of a network path.
std::string lexical_path_text(std::string_view text);

// The path with its containing folder's real path, else the plain text of the path.
std::string canonical_parent_text(const std::filesystem::path& path);

}  // namespace bm::git
