// The normal text form of a folder path, as the vault compares project lists and names
// the master key's account: purely lexical, nothing on disk is looked at.
#pragma once
#include <string>
#include <string_view>

namespace bm::vault {

std::string project_path_text(std::string_view path);
bool same_project_path(std::string_view a, std::string_view b);

}  // namespace bm::vault
