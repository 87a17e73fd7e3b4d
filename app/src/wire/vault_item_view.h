// The window's record of one vault item: what the Info tab lists. It never holds a
// secret value; "Show" asks for one item's value on its own.
#pragma once
#include <expected>
#include <string>
#include <vector>

#include "system/json.h"
#include "vault/vault_item.h"

namespace bm::app {

Json vault_item_view(const vault::VaultItem& item);
// The text "Show" reveals for the item; empty when nothing is stored.
std::string vault_reveal_text(const vault::VaultItem& item);
// Drops vanished project folders from the items (a failure is only logged), reads the
// vault and gives every item's view in stored order.
[[nodiscard]] std::expected<Json, std::string> list_vault_views();

}  // namespace bm::app
