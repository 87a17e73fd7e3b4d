// Ending the agent sessions that work inside a folder before the folder goes.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bm::project {

// Closes one session's tab; the desktop program installs it at start. Without one
// installed no session is closed.
using SessionCloser = std::function<std::expected<void, std::string>(const std::filesystem::path& data,
                                                                     const std::string& id)>;
void set_session_closer(SessionCloser closer);
[[nodiscard]] std::expected<void, std::string> close_session(const std::filesystem::path& data, const std::string& id);

// Closes every session of the data folder whose `directory` lies inside the folder or
// is it; the ids closed without error.
std::vector<std::string> end_folder_sessions(const std::filesystem::path& data, const std::filesystem::path& folder);
// The ids of the sessions of the data folder whose `directory` is the folder itself.
std::vector<std::string> folder_sessions(const std::filesystem::path& data, const std::filesystem::path& folder);

}  // namespace bm::project
