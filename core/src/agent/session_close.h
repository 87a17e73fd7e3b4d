// Closing a session's tab: its program and processes end and its folder goes, except
// for a running headless workflow's session, whose tab is only hidden.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bm::agent {

// Fails only for an id that is no session id and for a session the app keeps no
// folder of ("This session has already ended."); every other problem is logged.
[[nodiscard]] std::expected<void, std::string> close_session_tab(const std::filesystem::path& data,
                                                                 const std::string& id);

}  // namespace bm::agent
