// Adding and removing an engine's own accounts, each with a configuration folder of its own.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/account_state.h"

namespace bm::agent {

// The handle of an engine that keeps accounts, or "This agent keeps no accounts of its own."
[[nodiscard]] std::expected<EngineAccounts, std::string> engine_accounts_root(std::string_view engine,
                                                                              const std::filesystem::path& data_folder);
// `<engine>-accounts` in the data folder.
std::filesystem::path accounts_folder(const EngineAccounts& handle);
// A new account with its own folder; its id "a" and eight hex digits. Folder failures are
// logged and do not stop the account being recorded.
std::string add_engine_account(const EngineAccounts& handle);
// The removed account, or none when the id is "default" or no account has it.
std::optional<Account> remove_engine_account(const EngineAccounts& handle, std::string_view id);

// The address of the Claude account signed in with that configuration folder (the home
// folder's `.claude.json` when none): `oauthAccount.emailAddress`, trimmed; none on any problem.
std::optional<std::string> claude_account_email(const std::optional<std::string>& folder);

}  // namespace bm::agent
