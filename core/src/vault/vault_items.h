// The vault's item list: read whole from vault.sealed by every reader, and changed only
// under .vault.lock, read again after the lock is taken, written back whole.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_item.h"

namespace bm::vault {

[[nodiscard]] std::expected<std::vector<VaultItem>, std::string> read_vault_items();
// The items agents of the project may see, in list order.
[[nodiscard]] std::expected<std::vector<VaultItem>, std::string> items_for_project(std::string_view project);
std::optional<VaultItem> find_vault_item_by_name(std::string_view name, const std::vector<VaultItem>& items);

// Adds the item, or replaces the stored one with the same id, under the vault lock.
[[nodiscard]] std::expected<void, std::string> save_vault_item(VaultItem item);
// Removes every item with the id, then the item's files.
[[nodiscard]] std::expected<void, std::string> remove_vault_item(std::string_view id);

// Writes the whole list (the caller holds the vault lock), then the names file and the
// variables' revision; the side files are left as they were when the write fails.
[[nodiscard]] std::expected<void, std::string> write_vault_items(const std::vector<VaultItem>& items);

void remove_handed_out_copy(const VaultItem& item);
// Copies older versions left in tmp as "doc-<short id>-..."; with an id only that item's.
std::size_t remove_legacy_tmp_copies(std::optional<std::string_view> id);

}  // namespace bm::vault
