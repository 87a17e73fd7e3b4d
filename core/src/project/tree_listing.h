// The flat list of paths the file pane builds a project's tree from: what git tracks or
// would track, the folders that hold no file, and the contents of submodules.
#pragma once
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace bm::project {

// Relative paths with "/": a file as itself, a folder that holds no listed file and a
// submodule with a trailing "/", a submodule's own entries below its path. Git's ignore
// rules decide (a walk with a fixed list of left-out names when git cannot list), sorted
// by bytes, at most `limit`. Never fails: what cannot be read is left out.
std::vector<std::string> list_tree_entries(const std::filesystem::path& folder, std::size_t limit);

// The same listing with the submodule paths met on the way (nested ones with their
// parent's path in front), for callers that mark submodules.
struct TreeListing {
  std::set<std::string> entries;
  std::set<std::string> submodules;
};
TreeListing list_tree(const std::filesystem::path& folder, std::size_t limit);

// The walk used when git cannot list: regular files below `dir`, 12 folders deep, and
// every folder that noted nothing as an empty folder.
void walk_tree_entries(const std::filesystem::path& root, const std::filesystem::path& dir, int depth,
                       std::size_t limit, std::set<std::string>& entries, std::size_t& empty_count);

// The deepest folders below `root` that hold no listed file and that git does not ignore,
// at most `budget` of them, without the trailing "/".
std::vector<std::string> list_empty_folders(const std::filesystem::path& root, const std::set<std::string>& known,
                                            const std::set<std::string>& submodules, std::size_t budget);

}  // namespace bm::project
