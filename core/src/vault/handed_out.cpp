/*
 * Writes readable copies of saved documents into a private folder and clears old ones away.
 * Opening a document finds its item by id, unseals the content and hands it out as a file whose
 * path is returned to the caller. Each hand-out first sweeps expired copies, so cleanup needs no
 * timer of its own. Failures come back as text, except in the sweep, which skips what it can't
 * handle and returns a count.
 */
#include "vault/handed_out.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <system_error>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "vault/sealed_file.h"
#include "vault/vault_items.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

// Age is counted from a copy's last modification, and this limit is applied when the next file is
// handed out.
constexpr std::chrono::seconds kMaxAge{86400};

fs::path private_folder() { return system::data_dir() / "vault-files"; }

}  // namespace

std::size_t sweep_handed_out_files(std::chrono::nanoseconds max_age) {
  const fs::path folder = private_folder();
  // lstat does not follow links, so a link standing in the folder's place fails the directory test
  // below and nothing behind it is deleted.
  auto status = system::posix::lstat(folder);
  if (!status) return 0;
  if (!S_ISDIR(status->st_mode)) {
    system::log_line("vault", fmt::format("{} skipped during cleanup: not a folder of its own", system::display_path(folder)));
    return 0;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::size_t removed = 0;
  std::error_code error;
  // If the folder can't be opened, the error overload yields an end iterator and the loop doesn't
  // run.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    auto entry_status = system::posix::lstat(entry.path());
    // Subfolders and links are left alone, whatever their age.
    if (!entry_status || !S_ISREG(entry_status->st_mode)) continue;
    auto modified = std::chrono::seconds(entry_status->st_mtim.tv_sec) + std::chrono::nanoseconds(entry_status->st_mtim.tv_nsec);
    // A file dated in the future is kept for any max_age. The next test keeps one exactly at the
    // limit, so with a day allowed, 86400 seconds stays and anything longer goes.
    if (modified > now) continue;
    if (now - modified <= max_age) continue;
    std::error_code failed;
    if (fs::remove(entry.path(), failed) && !failed) ++removed;
  }
  if (removed > 0) system::log_line("vault", fmt::format("{} expired handed-out file(s) removed", removed));
  return removed;
}

std::expected<fs::path, std::string> hand_out_item_file(const VaultItem& item, std::string_view bytes) {
  const fs::path folder = private_folder();
  if (auto ensured = system::ensure_parent_dir(folder); !ensured) return std::unexpected(ensured.error().text());
  sweep_handed_out_files(kMaxAge);
  remove_legacy_tmp_copies(std::nullopt);
  fs::path path = handed_out_file_path(item);
  fs::path name = path.filename();
  bool plain = !name.empty() && name != "." && name != ".." && name.string().find('/') == std::string::npos;
  // The path is built from the item, so before anything is written it must prove to be a direct
  // child of the private folder. Normalizing both sides keeps a mere difference in spelling, such
  // as a "./", from causing a refusal.
  if (path.parent_path().lexically_normal() != folder.lexically_normal() || !plain) {
    system::log_line("vault", fmt::format("refused handed-out path outside private folder for item {}", item_short_id(item.id)));
    return std::unexpected("Refused to export document outside the private vault folder.");
  }
  if (auto written = system::write_file_atomic(path, bytes); !written) return std::unexpected(written.error().text());
  return path;
}

std::expected<std::string, std::string> read_document_content(const VaultItem& item) {
  auto content = open_sealed_file(system::data_dir(), sealed_document_path(item.id));
  if (!content) return std::unexpected(content.error());
  // Two layers are unwrapped: the outer one carries an error from opening the sealed file, the
  // inner one is empty when there is no content to return.
  if (!*content) return std::unexpected(fmt::format("The file of \"{}\" is missing.", item.name));
  return std::move(**content);
}

std::expected<fs::path, std::string> open_saved_document(std::string_view id) {
  auto items = read_vault_items();
  if (!items) return std::unexpected(items.error());
  // The iterator points into items, so that list has to stay alive and unchanged until the copy is
  // written.
  auto item = std::find_if(items->begin(), items->end(), [&](const VaultItem& one) { return one.id == id; });
  if (item == items->end()) return std::unexpected(fmt::format("There is no saved item {}.", id));
  auto content = read_document_content(*item);
  if (!content) return std::unexpected(content.error());
  auto path = hand_out_item_file(*item, *content);
  if (!path) return std::unexpected(path.error());
  // Only the first eight characters of the id go to the log.
  system::log_line("vault", fmt::format("exported saved document {} to private vault-files copy", id.substr(0, 8)));
  return path;
}

}  // namespace bm::vault
