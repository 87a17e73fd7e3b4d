#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "system/lenient_path.h"

namespace bm::git {

// A path text folded without touching the disk: verbatim prefixes dropped, "\" as "/",
// empty and "." components dropped, ".." removing the kept component before it when at
// least two are kept; "/" for nothing left, "//" in front of a network path.
std::string lexical_path_text(std::string_view text);

// The path with its containing folder's real path, else the plain text of the path.
std::string canonical_parent_text(const std::filesystem::path& path);

}  // namespace bm::git
