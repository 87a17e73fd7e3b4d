#pragma once
// What the in-process reader can tell from the file system alone: git folders, folders
// that provably lie outside every repository, and working trees without any .env file.
#include <filesystem>
#include <string>
#include <string_view>

#include "git/output.h"

namespace bm::git {

// HEAD a regular file, and commondir a regular file or objects and refs folders (links followed).
bool is_git_dir(const std::string& folder);
// HEAD a regular file, objects and refs folders, no commondir (links not followed).
bool is_main_git_dir(const std::string& folder);
// "/..." or "\..." or a drive path such as C:/x.
bool is_absolute_any_platform(std::string_view path);
// True only when no repository can contain the folder.
bool no_repository_above(std::string_view folder);
// What git prints for a folder outside every repository.
GitOutput not_a_repository_answer();
// True when the working tree holds no .env or .env.* file; false when one is there or
// the walk cannot tell.
bool no_env_files(const std::string& root);

}  // namespace bm::git
