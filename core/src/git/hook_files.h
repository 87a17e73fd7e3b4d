#pragma once
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bm::git {

// A hook file holding only this runs the text kept beside it in "<path>.hook". We
// recognise it when reading or overwriting hooks and never write one.
inline constexpr std::string_view kChainingWrapper =
    "#!/bin/sh\n# Brindlemor: runs the hook text in \"$0.hook\".\nexec /bin/sh \"$0.hook\" \"$@\"\n";

// Hook file name to text, in ascending byte order of the names.
using HooksFolderMap = std::map<std::string, std::string>;

// The project's own hooks folder as git would use it without our private folder named
// `own_folder_name` in the checkout's worktree-scoped setting; never fails.
std::string resolve_project_hooks_dir(const std::filesystem::path& worktree, std::string_view common_git_dir,
                                      std::string_view own_folder_name);

// Writes the text with mode 0755, replacing a chaining wrapper and its kept text.
[[nodiscard]] std::expected<void, std::string> write_hook_file(std::string_view text, const std::filesystem::path& path);
// The hook's text, seen through a chaining wrapper.
std::optional<std::string> read_hook_text(const std::filesystem::path& path);
// A regular file (links followed) with any execute bit.
bool is_executable_file(const std::filesystem::path& path);
// Every entry of the folder with its hook text (empty for entries that are not executable).
std::optional<HooksFolderMap> read_hooks_folder(const std::filesystem::path& folder);

// The text in single quotes for a shell script, each "'" written as "'\''".
std::string shell_quote(std::string_view text);
// The forwarding script that runs the project's hook at the path.
std::string forwarding_hook_script(std::string_view hook_path);
// Adds a forwarding script for each executable hook of the project's folder whose name
// has no "." and is not among `skipped`; a folder that cannot be listed adds nothing.
void add_forwarding_scripts(HooksFolderMap& plan, std::string_view project_hooks_dir,
                            std::initializer_list<std::string_view> skipped);
// Deletes the folder and writes the files into it anew; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> rewrite_hooks_folder(const std::filesystem::path& folder,
                                                      const HooksFolderMap& files);

}  // namespace bm::git
