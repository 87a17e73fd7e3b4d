#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bm::project {

// A hint about the project's instruction files AGENTS.md, CLAUDE.md and MEMORY.md in the
// work folder: which to read first, or where to keep lasting rules when there are none.
// Empty when all three are there.
std::string instruction_files_hint(const std::filesystem::path& work_folder, std::string_view engine);

}  // namespace bm::project
