#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bm::project {

// The entries of the project's `MEMORY.md`: its non-empty lines, list markers and
// heading marks taken off; empty when there is no such file.
std::vector<std::string> memory_md_entries(const std::filesystem::path& project_folder);

}  // namespace bm::project
