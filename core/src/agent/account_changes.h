// Adding and removing an engine's own accounts, each with a configuration folder of its own.
#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/account_state.h"

namespace bm::agent {

// The handle of an engine that keeps accounts, or "This agent keeps no accounts of its own."
[[nodiscard]] std::expected<EngineAccounts, std::string> engine_accounts_root(std::string_view engine,
                                                                              const std::filesystem::path& data_folder);
// `<engine>-accounts` in the data folder.
std::filesystem::path accounts_folder(const EngineAccounts& handle);

// The items of the user's own folder a new account links to, so settings, rules, history
// and plugins are shared while the sign-in is not; empty for an engine without accounts.
std::span<const std::string_view> account_links(std::string_view engine);

// "a" and eight hex digits: the clock's nanoseconds mixed with a process-wide counter, so
// two draws in one nanosecond still differ.
std::string new_account_id();

// A new account with its own folder, linked to the user's own items. Folder failures are
// logged and do not stop the account being recorded.
Account add_agent_account(const EngineAccounts& handle);
// The removed account, or none when the id is "default" or no account has it.
std::optional<Account> remove_agent_account(const EngineAccounts& handle, std::string_view id);

// The first `.claude.json` among the entries the walk still holds (links followed); none
// when the walk ends. Entries that cannot be read or lack the file are skipped.
std::optional<std::filesystem::path> next_claude_account_config(std::filesystem::directory_iterator& walk);

// The address of the Claude account signed in with that configuration folder (the home
// folder's `.claude.json` when none): `oauthAccount.emailAddress`, trimmed; none on any problem.
std::optional<std::string> claude_account_email(const std::optional<std::string>& folder);

}  // namespace bm::agent
