/*
 * Prepares vault items for the window in two ways: a listing record that says only whether there
 * is something to reveal, and the reveal text itself for a single item. The listing first prunes
 * project folders, then reads the items and builds one record for each; a read error goes back to
 * the caller.
 */
#include "wire/vault_item_view.h"

#include <fmt/format.h>

#include <filesystem>

#include "system/log.h"
#include "vault/project_refs.h"
#include "vault/vault_items.h"

namespace bm::app {

std::string vault_reveal_text(const vault::VaultItem& item) {
  const std::string& kind = item.kind;
  if (kind == "env" || kind == "login" || kind == "bank") return item.password;
  // A password 12 with code 345 gives "12 · CVC 345"; with one of them empty, the other stands
  // alone, the code still labelled.
  if (kind == "card") {
    std::string cvc = item.cvc.value_or("");
    if (!item.password.empty() && !cvc.empty()) return fmt::format("{} · CVC {}", item.password, cvc);
    if (!item.password.empty()) return item.password;
    return cvc.empty() ? std::string() : fmt::format("CVC {}", cvc);
  }
  if (kind == "file") return item.key;
  if (kind == "ssh") return item.password.empty() ? item.key : item.password;
  // Kinds not named above end here, with the note as the fallback.
  return item.password.empty() ? item.note : item.password;
}

Json vault_item_view(const vault::VaultItem& item) {
  Json view = Json::object();
  view["id"] = item.id;
  view["name"] = item.name;
  view["kind"] = item.kind;
  view["summary"] = vault::vault_item_summary(item);
  // The reveal text is built only to test for emptiness; storing it in the view would send the
  // secret with every listing.
  view["secret"] = !vault_reveal_text(item).empty();
  std::vector<std::string> folders = item.projects.value_or(std::vector<std::string>{});
  view["projects"] = folders.size();
  if (!folders.empty()) {
    Json names = Json::array();
    for (const std::string& folder : folders) {
      // "/home/a/shop" gives "shop". A trailing slash leaves no last part, so the whole folder
      // text is used instead.
      std::string last = std::filesystem::path(folder).filename().string();
      names.push_back(last.empty() ? folder : last);
    }
    view["projectNames"] = std::move(names);
  }
  if (item.lastUsed) view["lastUsed"] = *item.lastUsed;
  if (item.lastUsedBy) view["lastUsedBy"] = *item.lastUsedBy;
  if (!item.fileName.empty()) view["fileName"] = item.fileName;
  return view;
}

std::expected<Json, std::string> list_vault_views() {
  // Runs before the read so the views show the pruned projects. A failure does not stop the
  // listing, which may then still name deleted folders.
  if (auto pruned = vault::prune_stale_project_refs(); !pruned)
    system::log_line("vault", fmt::format("could not prune deleted projects before listing vault items: {}", pruned.error()));
  auto items = vault::read_vault_items();
  if (!items) return std::unexpected(items.error());
  Json views = Json::array();
  for (const vault::VaultItem& item : *items) views.push_back(vault_item_view(item));
  return views;
}

}  // namespace bm::app
