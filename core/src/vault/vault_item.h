// One saved secret of the vault and its JSON form inside vault.sealed.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::vault {

struct VaultItem {
  std::string id;
  std::string kind;
  std::string name;
  std::string url;
  std::string username;
  std::string host;
  std::string port;
  std::string fileName;
  std::string password;
  std::string key;
  std::string note;
  std::optional<std::int64_t> size;  // bytes of the stored file
  std::optional<std::string> expiry;
  std::optional<std::string> cvc;
  std::optional<std::string> bank;
  std::optional<std::vector<std::string>> projects;
  std::string updated;
  std::optional<std::string> lastUsed;
  std::optional<std::string> lastUsedBy;
  system::ExtraKeys extra;
};

// The eight kinds, in the order the vault lists them.
bool is_vault_kind(std::string_view kind);

// The sealed payload: a compact JSON array of items in list order.
std::string serialize_vault_items(const std::vector<VaultItem>& items);
// A list where an object lacks id, kind or name, or gives a typed key twice, is unreadable
// whole; an item without `updated` gets the time of the read.
[[nodiscard]] std::expected<std::vector<VaultItem>, std::string> parse_vault_items(std::string_view text);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp_text();
VaultItem new_vault_item(std::string_view kind, std::string_view name);
// The first 8 ASCII letters and digits of the id; "item" when it has none.
std::string item_short_id(std::string_view id);
// "•••• " and the last four digits; empty below four digits.
std::string card_number_masked(std::string_view number);
// One line for lists that shows no secret.
std::string vault_item_summary(const VaultItem& item);
// The data folder's vault-files folder joined with the short id, "-" and the safe name.
std::filesystem::path handed_out_file_path(const VaultItem& item);

}  // namespace bm::vault
