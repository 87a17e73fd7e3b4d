/*
 * Removes dead folders from project lists, working from whichever store exists. With a
 * vault.sealed the items are read, filtered and written back; vault-names.json is filtered
 * directly only when there is no vault.sealed or no item changed. The vault lock is held from
 * before the read until after the write, so that another holder's change is not overwritten.
 */
#include "vault/project_refs.h"

#include <fmt/format.h>

#include <system_error>

#include "hub/hub_folders.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "vault/sealed_file.h"
#include "vault/side_files.h"
#include "vault/vault_items.h"
#include "vault/vault_lock.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReason = "stale project prune";

// A folder that is gone still counts as live while a hub records it. The stat comes first and
// spares the hub search for folders that exist.
bool is_stale(const std::string& entry, const fs::path& data) {
  if (system::posix::stat(entry)) return false;
  return hub::hubs_recording_project(entry, data).empty();
}

// Drops stale entries from the project lists of vault-names.json; gives how many
// entries changed.
std::size_t prune_names_file(const fs::path& data) {
  const fs::path path = data / "vault-names.json";
  auto text = system::posix::read_file(path);
  // A missing or unparsable names file counts as nothing to prune and is left as it is.
  if (!text) return 0;
  auto names = system::parse_json_lenient(*text);
  if (!names || !names->is_array()) return 0;
  std::size_t changed = 0;
  for (Json& entry : *names) {
    if (!entry.is_object() || !entry.contains("projects") || !entry["projects"].is_array()) continue;
    Json kept = Json::array();
    // Entries that are not strings cannot be judged as paths and are kept.
    for (const Json& project : entry["projects"])
      if (!project.is_string() || !is_stale(project.get<std::string>(), data)) kept.push_back(project);
    if (kept.size() == entry["projects"].size()) continue;
    entry["projects"] = std::move(kept);
    ++changed;
  }
  if (changed == 0) return 0;
  // A failed write is only logged, and the count is still returned.
  if (auto written = system::write_file_atomic(path, system::json_text(*names)); !written)
    system::log_line("vault", fmt::format("could not write vault-names.json: {}", written.error().text()));
  return changed;
}

}  // namespace

std::expected<std::size_t, std::string> prune_stale_project_refs() {
  const fs::path data = system::data_dir();
  const fs::path sealed = data / "vault.sealed";
  // Checked before the lock is taken, so a data folder with neither file costs no locking.
  if (!system::posix::lstat(sealed) && !system::posix::lstat(data / "vault-names.json")) return 0;
  auto lock = VaultLock::take();
  if (!lock) return std::unexpected(lock.error());
  // Looked at again under the lock, as the file may have appeared or gone since the first check.
  if (!system::posix::lstat(sealed)) {
    std::size_t n = prune_names_file(data);
    if (n > 0) system::log_line("vault", fmt::format("{}: updated {} entry(ies) in vault-names.json", kReason, n));
    return n;
  }
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  std::size_t changed = 0;
  for (VaultItem& item : *items) {
    if (!item.projects || item.projects->empty()) continue;
    std::vector<std::string> kept;
    for (const std::string& entry : *item.projects)
      if (!is_stale(entry, data)) kept.push_back(entry);
    // Equal sizes mean nothing was dropped, so `updated` keeps its old time.
    if (kept.size() == item.projects->size()) continue;
    item.projects = std::move(kept);
    item.updated = utc_timestamp_text();
    ++changed;
  }
  if (changed > 0) {
    if (auto written = write_vault_items(*items); !written) return std::unexpected(written.error());
    system::log_line("vault", fmt::format("{}: removed project reference(s) from {} vault item(s)", kReason, changed));
    return changed;
  }
  std::size_t n = prune_names_file(data);
  if (n > 0) system::log_line("vault", fmt::format("{}: synced {} entry(ies) in vault-names.json", kReason, n));
  // The result counts changed items, and here only the names file may have changed.
  return 0;
}

}  // namespace bm::vault
