// Small careful operations around agent sessions: typing a request in without blocking
// the caller, and accepting paths handed over only where session files belong.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::app::sessions {

inline constexpr std::size_t kSessionThreadStackBytes = 262'144;

// Returns at once; the typing happens on the "deliver" thread.
void deliver_typed_request(const std::filesystem::path& data, std::string_view session, std::string_view text);

// A session id as the folder names allow: no leading dot, ASCII letters, digits, "-",
// "_" and "." only.
bool valid_session_name(std::string_view name);

// The canonical path of `sessions/<session>/ipc` in the data folder, or nothing.
std::optional<std::filesystem::path> checked_session_ipc_dir(const std::filesystem::path& data,
                                                             const std::filesystem::path& path);

// A transcript path to use: the session's own hook-reported transcript, or a json/jsonl
// file inside one of the agent tools' folders; a file not yet written passes unchanged.
std::optional<std::filesystem::path> checked_transcript_path(const std::filesystem::path& data,
                                                             const std::filesystem::path& home,
                                                             const std::filesystem::path& session_folder,
                                                             const std::filesystem::path& path);

// A safe file name for a picture dropped on a terminal.
std::string dropped_picture_name(std::string_view name);

struct AccountScope {
  std::string engine;
  std::filesystem::path data;
  std::string env;
  bool operator==(const AccountScope&) const = default;
};
[[nodiscard]] std::expected<AccountScope, std::string> agent_account_scope(std::string_view engine);

struct CheckoutFolders {
  std::filesystem::path project;
  std::vector<std::filesystem::path> checkouts;
  bool operator==(const CheckoutFolders&) const = default;
};
// The project's folder and its worktrees in git's order, the project folder last when
// git does not list it; the key itself and no checkouts when the project is unknown.
CheckoutFolders project_checkout_folders(std::string_view project);

}  // namespace bm::app::sessions
