// Taking a project off the list (everything kept, so adding it again brings it back)
// and deleting it completely (its folder to the Trash, its hub data gone).
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bm::project {

// Moves a path where the user can get it back; the desktop program passes its own.
using TrashMove = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Closes every session whose recorded project or working folder lies inside the folder
// or is it; the ids closed without error.
std::vector<std::string> close_project_sessions(const std::filesystem::path& data, const std::filesystem::path& folder);

// Ends the project's sessions and marks its hub folders `unlisted`; the ended ids. Fails
// with the file error's text when the hub's own marker cannot be written.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> unlist_project(const std::filesystem::path& data,
                                                                                  const std::filesystem::path& hub);

// Stops the project's workflow runs, ends its sessions, trashes its folder and its
// verified outside worktrees, then removes its workflow and hub folders and its sidebar
// entries; the ended ids. A failed trash of the folder stops before any hub data goes.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> delete_project(const std::filesystem::path& data,
                                                                                  const std::filesystem::path& hub,
                                                                                  const TrashMove& trash);

}  // namespace bm::project
