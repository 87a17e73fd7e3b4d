#pragma once
#include <filesystem>
#include <string>

namespace bm::mission {

// The name of the routine that moves a project's work branch onto main:
// "<work branch> to main".
std::string work_to_main_label(const std::filesystem::path& project_folder);

}  // namespace bm::mission
