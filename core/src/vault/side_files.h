// The plain files beside vault.sealed: the items' names, the variables' revision and the
// auto sign-in switch. They hold nothing secret and are read without the key.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vault/vault_item.h"

namespace bm::vault {

// Rewrites vault-names.json for the whole list; a failed write is only logged.
void write_vault_names(const std::filesystem::path& folder, const std::vector<VaultItem>& items);
// The trimmed revision when it is digits only, else "0".
std::string read_vault_env_rev(const std::filesystem::path& folder);
// Writes the next revision (never below the wall clock in milliseconds) and gives it.
std::string bump_vault_env_rev(const std::filesystem::path& folder);

bool auto_sign_in();
[[nodiscard]] std::expected<void, std::string> set_auto_sign_in(bool on);

}  // namespace bm::vault
