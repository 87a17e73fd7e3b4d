/*
 * Keeps the vault as one sealed list that is loaded whole, changed in memory and written back
 * whole. save_vault_item and remove_vault_item take the lock, read the list again and hand the
 * result to write_vault_items, which reseals it before touching the side files. The read functions
 * take no lock and return their own copies. A removal deletes the item's files only after the
 * shortened list has been written.
 */
#include "vault/vault_items.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/path_text.h"
#include "vault/sealed_file.h"
#include "vault/secret_names.h"
#include "vault/side_files.h"
#include "vault/vault_lock.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

void log(std::string_view message) { system::log_line("vault", message); }

fs::path sealed_path() { return system::data_dir() / "vault.sealed"; }

}  // namespace

std::expected<std::vector<VaultItem>, std::string> read_vault_items() {
  auto plain = open_sealed_file(system::data_dir(), sealed_path());
  if (!plain) return std::unexpected(plain.error());
  // Success without content counts as an empty vault, not as an error, so a first save can start
  // from an empty list.
  if (!*plain) return std::vector<VaultItem>();
  auto items = parse_vault_items(**plain);
  if (!items) {
    log(fmt::format("could not read the items of vault.sealed: {}", items.error()));
    return std::unexpected(fmt::format("The saved info could not be opened: {}", items.error()));
  }
  return items;
}

std::expected<std::vector<VaultItem>, std::string> items_for_project(std::string_view project) {
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  std::string wanted = project_path_text(project);
  std::vector<VaultItem> out;
  for (VaultItem& item : *items) {
    // An item without a project list is visible everywhere. One with a list needs an entry that
    // equals the wanted project once both have gone through project_path_text.
    bool visible = !item.projects;
    if (item.projects)
      for (const std::string& entry : *item.projects)
        if (project_path_text(entry) == wanted) visible = true;
    if (visible) out.push_back(std::move(item));
  }
  return out;
}

// Spaces and tabs around the query are dropped and case is ignored, so " Mail" finds "mail". The
// first match in list order wins and is returned as a copy, which stays valid when the list goes
// away.
std::optional<VaultItem> find_vault_item_by_name(std::string_view name, const std::vector<VaultItem>& items) {
  std::string_view query = name;
  while (!query.empty() && (query.front() == ' ' || query.front() == '\t')) query.remove_prefix(1);
  while (!query.empty() && (query.back() == ' ' || query.back() == '\t')) query.remove_suffix(1);
  std::string lowered = system::to_lower(query);
  for (const VaultItem& item : items)
    if (system::to_lower(item.name) == lowered) return item;
  return std::nullopt;
}

std::expected<void, std::string> write_vault_items(const std::vector<VaultItem>& items) {
  const fs::path data = system::data_dir();
  if (auto written = write_sealed_file(data, serialize_vault_items(items), sealed_path()); !written)
    return std::unexpected(written.error());
  write_vault_names(data, items);
  // The revision is bumped inside the log call's argument, so removing this line as mere logging
  // would also stop the revision from moving.
  log(fmt::format("bumped vault env revision to {}", bump_vault_env_rev(data)));
  return {};
}

std::expected<void, std::string> save_vault_item(VaultItem item) {
  // Trimming comes before the empty check, so a name of blanks is refused. The stored name also
  // has to be trimmed because lookups by name trim their query.
  item.name = std::string(system::trim(item.name));
  if (item.name.empty()) return std::unexpected("The name is empty.");
  if (!is_vault_kind(item.kind)) return std::unexpected(fmt::format("Unknown kind \"{}\".", item.kind));
  if (item.projects) {
    // Blank entries are dropped and the rest normalised before the duplicate check, so two
    // spellings with the same normal form are kept once, in first-seen order.
    std::vector<std::string> kept;
    for (const std::string& entry : *item.projects) {
      if (entry.empty()) continue;
      std::string normal = project_path_text(entry);
      if (std::find(kept.begin(), kept.end(), normal) == kept.end()) kept.push_back(std::move(normal));
    }
    // An engaged but empty list would match no project in items_for_project, so it is turned into
    // no list, which means every project.
    if (kept.empty())
      item.projects.reset();
    else
      item.projects = std::move(kept);
  }
  if (item.kind == "env") {
    if (item.password.empty()) return std::unexpected(fmt::format("The value of {} is empty.", item.name));
    if (env_name_problem(item.name)) {
      log(fmt::format("env item {} refused: a reserved or malformed variable name", item.name));
      return std::unexpected(fmt::format(
          "\"{}\" cannot be saved as a variable: use letters, digits and _ only, and not a name the shell, a "
          "loader, git or Brindlemor itself reads (such as PATH, LD_PRELOAD, NODE_OPTIONS or HTTPS_PROXY).",
          item.name));
    }
  }
  // Held until the function returns, so it covers the read, the name check and the write. Reading
  // before this point could overwrite a change another writer made meanwhile.
  auto lock = VaultLock::take();
  if (!lock) return std::unexpected(lock.error());
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  std::string lowered = system::to_lower(item.name);
  // Names are unique without regard to case. The item's own id is skipped, so saving it again
  // under the same name is no clash.
  for (const VaultItem& other : *items)
    if (other.id != item.id && system::to_lower(other.name) == lowered)
      return std::unexpected(fmt::format("Another item is already called \"{}\".", item.name));
  item.updated = utc_timestamp_text();
  auto stored = std::find_if(items->begin(), items->end(), [&](const VaultItem& other) { return other.id == item.id; });
  // Both are copied now because the log lines below run after the item has been moved from.
  std::string short_id = item_short_id(item.id);
  std::string kind = item.kind;
  if (stored != items->end()) {
    // Extra keys that only the stored item has are carried over, so a caller that does not pass
    // them cannot drop them. For a key both have, the new value stays.
    for (const auto& [key, value] : stored->extra)
      if (!item.extra.contains(key)) item.extra.set(key, value);
    *stored = std::move(item);
    log(fmt::format("{} item {} changed, {} kept", kind, short_id, items->size()));
  } else {
    items->push_back(std::move(item));
    log(fmt::format("{} item {} added, {} kept", kind, short_id, items->size()));
  }
  return write_vault_items(*items);
}

// The inner block releases the lock before files are deleted. If the write fails, the function
// returns with the item still listed and its files untouched. An id that matches nothing still
// rewrites the list and reports success.
std::expected<void, std::string> remove_vault_item(std::string_view id) {
  std::vector<VaultItem> removed;
  {
    auto lock = VaultLock::take();
    if (!lock) return std::unexpected(lock.error());
    auto items = read_vault_items();
    if (!items) return std::unexpected(items.error());
    std::vector<VaultItem> kept;
    for (VaultItem& item : *items) (item.id == id ? removed : kept).push_back(std::move(item));
    if (auto written = write_vault_items(kept); !written) return std::unexpected(written.error());
  }
  for (const VaultItem& item : removed) remove_handed_out_copy(item);
  remove_legacy_tmp_copies(id);
  // The list no longer holds the item, so a sealed document that is missing or cannot be deleted
  // does not turn the removal into a failure.
  std::error_code ignored;
  fs::remove(sealed_document_path(id), ignored);
  log(fmt::format("item {} deleted", item_short_id(id)));
  return {};
}

void remove_handed_out_copy(const VaultItem& item) {
  if (!item.key.empty() || item.kind == "document") {
    fs::path copy = handed_out_file_path(item);
    // lstat does not follow links, so only a regular file at this path is deleted; a link or
    // folder there is left alone.
    if (auto status = system::posix::lstat(copy); status && S_ISREG(status->st_mode)) {
      std::error_code ignored;
      fs::remove(copy, ignored);
    }
  }
  remove_legacy_tmp_copies(item.id);
}

std::size_t remove_legacy_tmp_copies(std::optional<std::string_view> id) {
  fs::path tmp = system::data_dir() / "tmp";
  auto status = system::posix::lstat(tmp);
  if (!status) return 0;
  // A tmp that is a symbolic link fails this test too, which keeps the cleanup from deleting files
  // in the folder it points to.
  if (!S_ISDIR(status->st_mode)) {
    log("skipped legacy tmp/doc-* cleanup: tmp is not a regular directory");
    return 0;
  }
  std::string prefix = "doc-";
  // An id starting "0123456789" gives the prefix "doc-01234567-"; without an id, "doc-" matches
  // the copies of every item.
  if (id) prefix += std::string(id->substr(0, 8)) + "-";
  std::size_t removed = 0;
  std::error_code error;
  // If the folder cannot be opened, the error code form gives an empty range and the result is 0.
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp, error)) {
    std::string name = entry.path().filename().string();
    if (!system::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    auto entry_status = system::posix::lstat(entry.path());
    if (!entry_status || !S_ISREG(entry_status->st_mode)) continue;
    std::error_code failed;
    if (fs::remove(entry.path(), failed) && !failed) ++removed;
  }
  if (removed > 0) log(fmt::format("{} legacy tmp/doc-* copy(ies) removed", removed));
  return removed;
}

}  // namespace bm::vault
