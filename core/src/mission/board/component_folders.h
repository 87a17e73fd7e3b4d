// The component folders of the product's own repository: which part of the tree a path
// or a check command is about, and which components' checks a change can affect.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

// The folder under desktop/ that holds the desktop program's own sources.
inline constexpr std::string_view kAppFolder = "desktop/src-tauri";

std::string component_of_path(std::string_view path);
// The union of the affects-table rows of the paths' components.
std::set<std::string> affected_components(const std::vector<std::string>& paths);
std::set<std::string> components_named_by_check(std::string_view command);

}  // namespace bm::mission
