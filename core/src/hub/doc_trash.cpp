/*
 * Moves documents into a trash folder inside the docs folder and lists, restores or deletes what
 * lies there. The trash keeps no index: the deletion time and the former name are both read back
 * from the trash file's name, so the format trash_doc writes is what the listing and restoring
 * rely on. File names handed in by callers are checked before they are joined to the trash path.
 * Nothing here reads or writes the tree file; that is left to the callers.
 */
#include "hub/doc_trash.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "hub/doc_names.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrashFolder = ".trash";

fs::path trash_folder(const fs::path& hub) { return hub / kDocsFolder / kTrashFolder; }

std::string hub_name(const fs::path& hub) { return system::utf8_lossy(hub.filename().string()); }

// A trash file name from the window must stay one name inside the trash folder.
bool valid_trash_name(std::string_view file) {
  return !file.empty() && file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos &&
         file.find("..") == std::string_view::npos;
}

// Cuts at the first dash, so dashes in the document's own name survive: "1700000000-my-plan.md"
// gives "my-plan.md". A name without a dash is taken whole.
std::string_view former_file_name(std::string_view file) {
  std::size_t dash = file.find('-');
  return dash == std::string_view::npos ? file : file.substr(dash + 1);
}

// Reads the seconds before the first dash: "1700000000-Plan.md" gives 1700000000000. A prefix that
// is no number gives 0, which puts the file at the end of a newest-first list.
std::int64_t deleted_millis(std::string_view file) {
  std::size_t dash = file.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view time = file.substr(0, dash);
  bool negative = time.starts_with('-');
  if (negative) time.remove_prefix(1);
  auto seconds = system::parse_plus_unsigned<std::int64_t>(time);
  if (!seconds || (negative && time.starts_with('+'))) return 0;
  std::int64_t value = negative ? -*seconds : *seconds;
  std::int64_t millis = 0;
  // More than 9223372036854775 seconds do not fit once multiplied by 1000, and such a file counts
  // as having no time.
  if (__builtin_mul_overflow(value, std::int64_t{1000}, &millis)) return 0;
  return millis;
}

}  // namespace

// The file is renamed, not copied, so its text and modification time stay as they are.
std::expected<void, std::string> trash_doc(const fs::path& hub, std::string_view name) {
  auto path = doc_path(hub, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!fs::exists(*path, ec)) return std::unexpected(fmt::format("There is no document named \"{}\".", name));
  fs::create_directories(trash_folder(hub), ec);
  if (ec) return std::unexpected(ec.message());
  using namespace std::chrono;
  // A clock set before 1970 gives 0, which keeps a minus sign out of the name; the first dash has
  // to be the separator.
  auto seconds =
      std::max<std::int64_t>(0, duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
  std::string file = path->filename().string();
  // The listing skips names that are not valid UTF-8, so a file kept under such a name could not
  // be found again.
  if (!system::is_valid_utf8(file)) file = "doc.md";
  // Two trashings of one name within a second must not overwrite each other: the later
  // one takes the next free second, so both keep the document's own name.
  fs::path target = trash_folder(hub) / fmt::format("{}-{}", seconds, file);
  while (fs::exists(target, ec)) target = trash_folder(hub) / fmt::format("{}-{}", ++seconds, file);
  fs::rename(*path, target, ec);
  if (ec) return std::unexpected(ec.message());
  system::log_line("doc", fmt::format("doc \"{}\" moved to trash in {}", name, hub_name(hub)));
  return {};
}

std::vector<TrashedDoc> list_trashed_docs(const fs::path& hub) {
  std::vector<TrashedDoc> out;
  std::error_code ec;
  fs::directory_iterator it(trash_folder(hub), ec), end;
  // A missing trash folder sets the error code at construction, and the loop then does not run at
  // all.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    std::string file = it->path().filename().string();
    if (!system::is_valid_utf8(file)) continue;
    TrashedDoc doc;
    doc.name = std::string(without_md_suffix(former_file_name(file)));
    doc.deleted_at = deleted_millis(file);
    auto size = it->file_size(file_ec);
    // A file whose size cannot be read is still listed, with 0 bytes, so that it can be restored
    // or purged.
    doc.bytes = file_ec ? 0 : size;
    // The string is moved last because the name and the time above are read from it.
    doc.file = std::move(file);
    out.push_back(std::move(doc));
  }
  std::ranges::sort(out, [](const TrashedDoc& a, const TrashedDoc& b) {
    if (a.deleted_at != b.deleted_at) return a.deleted_at > b.deleted_at;
    return a.name < b.name;
  });
  return out;
}

// The name comes from the trash file and passes through doc_path again, so a restored document
// obeys the same naming rules as a new one.
std::expected<std::string, std::string> restore_trashed_doc(const fs::path& hub, std::string_view file) {
  if (!valid_trash_name(file)) return std::unexpected(std::string("Invalid trash file name."));
  fs::path source = trash_folder(hub) / std::string(file);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::unexpected(std::string("That trashed document no longer exists."));
  std::string wanted(without_md_suffix(former_file_name(file)));
  std::string name = wanted;
  fs::path target;
  // Tries names until one is free: with "Plan" and "Plan (2)" both taken, the document comes back
  // as "Plan (3)". A name doc_path refuses ends the search with its error.
  for (int n = 2;; ++n) {
    auto path = doc_path(hub, name);
    if (!path) return std::unexpected(path.error());
    if (!fs::exists(*path, ec)) {
      target = *path;
      break;
    }
    name = fmt::format("{} ({})", wanted, n);
  }
  fs::create_directories(target.parent_path(), ec);
  fs::rename(source, target, ec);
  if (ec) return std::unexpected(ec.message());
  system::log_line("doc", fmt::format("doc \"{}\" restored from trash ({}) in {}", name, file, hub_name(hub)));
  return name;
}

// With a file name one entry is deleted and a failure is returned; without one the whole trash is
// emptied and files that cannot be removed are passed over.
std::expected<std::uint64_t, std::string> purge_trashed_docs(const fs::path& hub,
                                                             const std::optional<std::string>& file) {
  std::error_code ec;
  if (file) {
    if (!valid_trash_name(*file)) return std::unexpected(std::string("Invalid trash file name."));
    fs::path target = trash_folder(hub) / *file;
    // The status is that of the entry itself and not of a link's target, so a symbolic link is
    // left alone and counts as 0.
    fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::is_regular_file(status)) return std::uint64_t{0};
    fs::remove(target, ec);
    if (ec) return std::unexpected(ec.message());
    system::log_line("doc", fmt::format("trashed doc \"{}\" permanently deleted in {}", *file, hub_name(hub)));
    return std::uint64_t{1};
  }
  fs::directory_iterator it(trash_folder(hub), ec), end;
  if (ec) return std::uint64_t{0};
  // The paths are gathered before anything is deleted, because it is unspecified whether a
  // directory iterator notices changes made while it runs.
  std::vector<fs::path> files;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (it->symlink_status(file_ec).type() == fs::file_type::regular) files.push_back(it->path());
  }
  std::uint64_t count = 0;
  for (const auto& path : files) {
    std::error_code remove_ec;
    // Just real deletions count: of three files with one that cannot be removed, the answer is 2.
    if (fs::remove(path, remove_ec) && !remove_ec) ++count;
  }
  system::log_line("doc", fmt::format("emptied doc trash ({} file(s)) in {}", count, hub_name(hub)));
  return count;
}

}  // namespace bm::hub
