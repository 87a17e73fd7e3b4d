// The private folder vault-files, where key texts and documents are handed out as
// plain files that expire after a day.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vault/vault_item.h"

namespace bm::vault {

[[nodiscard]] std::expected<std::filesystem::path, std::string> hand_out_item_file(const VaultItem& item,
                                                                                   std::string_view bytes);
// Removes regular files older than the age; gives how many went.
std::size_t sweep_handed_out_files(std::chrono::nanoseconds max_age);
[[nodiscard]] std::expected<std::string, std::string> read_document_content(const VaultItem& item);
// Hands out a saved document's content and gives the copy's path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> open_saved_document(std::string_view id);

}  // namespace bm::vault
