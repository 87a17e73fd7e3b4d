// Agent sessions' mail tool calls, forwarded by the companion and served by the broker's
// "mail-ipc" worker: the tool name checked, the request unpacked, and the session's
// working folder passed on only when it lies in its project or one of its worktrees.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "broker/session_requests.h"

namespace bm::app::broker {

[[nodiscard]] std::expected<std::string, std::string> handle_mail_tool_request(
    const std::filesystem::path& data, std::string_view tool, const std::map<std::string, std::string>& request,
    std::string_view default_author, const std::optional<std::filesystem::path>& project);

// The worker's body: answers the request with the tool's text, or not ok with its error.
void mail_ipc_worker(const std::filesystem::path& data, const std::filesystem::path& ipc_dir, const Request& request,
                     const std::string& requester, const std::optional<std::string>& project);

}  // namespace bm::app::broker
