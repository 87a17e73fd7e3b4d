// Project folders that went away are dropped from the items' project lists and from
// vault-names.json; items are never deleted and projects never added.
#pragma once
#include <cstddef>
#include <expected>
#include <string>

namespace bm::vault {

// Removes references to folders that no longer exist and that no hub records; gives
// the number of items changed (of names-file entries when there is no vault.sealed).
[[nodiscard]] std::expected<std::size_t, std::string> prune_stale_project_refs();

}  // namespace bm::vault
