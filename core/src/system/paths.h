#pragma once
#include <filesystem>

#include "system/io_error.h"

namespace bm::system {

// Every function reads the environment anew at each call; nothing is cached.

// The home folder: HOME, else USERPROFILE (each only when not empty), else ".".
std::filesystem::path home_dir();
// The home folder joined with ".brindlemor".
std::filesystem::path default_data_dir();
// BRINDLEMOR_HOME when set and not empty (unchanged), else the default data folder.
std::filesystem::path data_dir();
// Whether BRINDLEMOR_HOME names a place other than the default data folder.
bool data_dir_is_custom();
// Creates the data folder when missing and closes it to other accounts; true when it
// exists with no group or other permission bit afterwards. Logs what it changed.
bool ensure_data_dir();
// Where mission worktrees live for the given data folder.
std::filesystem::path worktrees_root(const std::filesystem::path& data);

// Whether two paths name the same place, symbolic links and spelling aside.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// An absolute, link-free form where the file system allows, else a lexically cleaned one.
std::filesystem::path resolve_for_compare(const std::filesystem::path& path);
// The fully resolved path of an existing file or folder.
[[nodiscard]] IoResult<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);
// The path without a leading "\\?\" (a "\\?\UNC\" path is left whole).
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// Path text for messages, with bytes that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace bm::system
