#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mission {

// The folder new, cloned and assistant projects are made in: BRINDLEMOR_PROJECTS when
// it is not blank, else Brindlemor/projects in the home folder. Not created here.
std::filesystem::path projects_root();

// The canonical path without a verbatim prefix; the path itself (also without the
// prefix) when it cannot be made canonical.
std::filesystem::path canonical_path_or_given(const std::filesystem::path& path);

// The Korean sentence when the interface speaks Korean, else the English one.
std::string pick_text(std::string_view korean, std::string_view english);

// Whether a typed name may become a project folder's name: letters and digits of any
// script, blanks, '-', '_' and '.', with no leading '-' or '.', no trailing blank or
// '.', and no device name of the other desktop systems.
bool is_allowed_project_name(std::string_view name);

// Gives an added project its default workflows; the areas above set it once at start-up.
// Unset, adding a project makes none.
using ProjectDefaultsHook = std::function<std::expected<void, std::string>(
    const std::filesystem::path& data, const std::string& project_key, const std::filesystem::path& project_folder)>;
void set_project_defaults_hook(ProjectDefaultsHook hook);

// The sentence that refuses the file system root, the home folder or a folder holding
// it as a project (logged); nothing for any other folder.
std::optional<std::string> wide_folder_refusal(std::string_view folder);

// Brings an existing folder (an absolute path; links followed) into the system as a
// project: its hub folder, and its work branch opened in a worktree when it is a
// repository with commits. Gives the project key. Adding a folder again gives the
// same key.
[[nodiscard]] std::expected<std::string, std::string> add_project(std::string_view folder,
                                                                  const std::filesystem::path& data);

// Makes the folder `name` in the parent folder a git repository with the default
// instruction files and a first commit, then adds it as a project. Gives the key.
[[nodiscard]] std::expected<std::string, std::string> create_new_project(std::string_view name,
                                                                         const std::filesystem::path& parent,
                                                                         const std::filesystem::path& data);

}  // namespace bm::mission
