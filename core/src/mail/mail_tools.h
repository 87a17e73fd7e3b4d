// The agents' mail tools: one entry for the desktop program's broker and the companion
// program, the argument rules every tool reads with, and the tools on the mail cache.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/folder_counts.h"
#include "mail/store.h"
#include "system/json.h"

namespace bm::mail {

struct MailToolCall {
  std::filesystem::path data;
  std::string tool;
  Json arguments = Json::object();
  std::string caller;
  std::optional<std::filesystem::path> working_folder;
  std::optional<std::filesystem::path> project_folder;
};

// Runs the tool; a locked key store is waited for once (the window's notice opens it).
[[nodiscard]] std::expected<std::string, std::string> mail_tool_call(const MailToolCall& call);
// Loads the connected accounts and dispatches by the tool's name.
[[nodiscard]] std::expected<std::string, std::string> run_mail_tool(const MailToolCall& call);

// Argument readers: a trimmed text ("" when not given), a yes/no, an integer that also
// reads "mail:12", "mail 12" and "#12".
std::string str_arg(const Json& args, std::string_view key);
std::optional<bool> bool_arg(const Json& args, std::string_view key);
std::optional<std::int64_t> int_arg(const Json& args, std::string_view key);

// The account named by its address (angle brackets allowed), id or label; none for an
// empty name.
[[nodiscard]] std::expected<std::optional<FolderCounts>, std::string> pick_account(
    const std::vector<FolderCounts>& accounts, std::string_view name);

std::string format_sender(std::string_view name, std::string_view address);
std::string format_local_minute(std::int64_t unix_ms);
std::string account_emails_text(const std::vector<FolderCounts>& accounts, const std::optional<std::string>& id);

// Whether the folder lies inside the project folder, or inside a linked worktree of the
// project's repository (both sides compared as real paths).
bool folder_in_project_or_worktree(const std::filesystem::path& project, const std::filesystem::path& folder);
// Two paths are equal when their components are, one by one.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace bm::mail
