// The ledger of ship pull requests in a project's hub folder (`shipped-prs.json`):
// written whole through a temporary file, entries kept in the order first added.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mission/publish/pull_request.h"

namespace bm::mission {

// The ledger's text: pretty-printed with two spaces, `[]` when empty, no final line feed.
std::string shipped_prs_text(const std::vector<ShippedPr>& entries);
[[nodiscard]] std::expected<void, std::string> write_shipped_prs(const std::filesystem::path& folder,
                                                                 const std::vector<ShippedPr>& entries);
// Replaces the entry of the same ship branch where it stands, or appends it; `created`
// 0 means now. The ledger as written.
[[nodiscard]] std::expected<std::vector<ShippedPr>, std::string> record_shipped_pr(const std::filesystem::path& folder,
                                                                                   ShippedPr entry);
// Drops every entry of the ship branch; nothing is written when there is none.
[[nodiscard]] std::expected<std::vector<ShippedPr>, std::string> remove_shipped_pr(const std::filesystem::path& folder,
                                                                                   std::string_view branch);

}  // namespace bm::mission
