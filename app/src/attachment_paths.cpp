/*
 * Decides which files may be attached to an issue and what may be opened for an attachment. Paths
 * are resolved to their canonical form before they are compared, so that differently written paths
 * to one file agree. accepted_attachment_paths takes files from the staging folder, the project or
 * the list that remember_picked_files fills, so a picked file must be remembered before it is
 * offered. attachment_open_target works separately from that list and looks at the issue's own
 * folders and the mail files.
 */
#include "attachment_paths.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "hub/hub_paths.h"
#include "hub/issue_files.h"
#include "open_checks.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// Upper limit of the list; when it is full, the oldest pick gives way, and a file outside the
// other roots must then be picked again.
constexpr std::size_t kPickedKept = 256;

std::mutex g_picked_mutex;
std::deque<fs::path> g_picked;  // guarded by g_picked_mutex; oldest first

// lstat looks at the link itself, not at its target, so a symlink is refused just like a folder or
// a missing file.
bool is_plain_file(const fs::path& path) {
  auto st = system::posix::lstat(path);
  return st && S_ISREG(st->st_mode);
}

std::optional<fs::path> canonical_form(const fs::path& path) {
  auto resolved = system::canonicalize_path(path);
  if (!resolved) return std::nullopt;
  return *resolved;
}

// Component by component, so "/a/bc" does not lie inside "/a/b".
bool starts_with_path(const fs::path& path, const fs::path& root) {
  // Reaching the end of root means that all its components matched: "/a/b" holds "/a/b/c". A path
  // equal to root passes too, so callers who mind must test for that.
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)path_at;
  return root_end == root.end();
}

bool same_path(const fs::path& a, const fs::path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool was_picked(const fs::path& path) {
  std::lock_guard lock(g_picked_mutex);
  return std::any_of(g_picked.begin(), g_picked.end(), [&](const fs::path& p) { return same_path(p, path); });
}

}  // namespace

void remember_picked_files(std::span<const fs::path> paths) {
  std::lock_guard lock(g_picked_mutex);
  for (const auto& path : paths) {
    // Tested on the path as given, before it is resolved, since the resolved form no longer shows
    // that the last part was a link.
    if (!is_plain_file(path)) continue;
    auto resolved = canonical_form(path);
    if (!resolved) continue;
    // A file picked again moves to the newest place. Removing it first also frees its slot, so a
    // full list does not lose another entry for it.
    std::erase_if(g_picked, [&](const fs::path& p) { return same_path(p, *resolved); });
    while (g_picked.size() >= kPickedKept) g_picked.pop_front();
    g_picked.push_back(std::move(*resolved));
  }
}

std::vector<fs::path> accepted_attachment_paths(std::span<const std::string> paths,
                                                const std::optional<fs::path>& project) {
  // A folder that cannot be resolved leaves this empty, and its test below then accepts nothing.
  std::optional<fs::path> staging = canonical_form(hub::staged_issue_files_dir());
  std::optional<fs::path> project_root = project ? canonical_form(*project) : std::nullopt;
  std::vector<fs::path> accepted;
  for (const auto& text : paths) {
    std::string_view trimmed = system::trim(text);
    if (trimmed.empty()) continue;
    fs::path path{std::string(trimmed)};
    if (!is_plain_file(path)) {
      system::log_line("issue", "refused attachment path: missing or symlink");
      continue;
    }
    auto resolved = canonical_form(path);
    if (!resolved) continue;
    if ((staging && starts_with_path(*resolved, *staging)) ||
        (project_root && starts_with_path(*resolved, *project_root)) || was_picked(*resolved)) {
      accepted.push_back(std::move(*resolved));
      continue;
    }
    system::log_line("issue", "refused attachment path outside staging, picker, and project roots");
  }
  return accepted;
}

std::optional<std::string> attachment_open_target(const fs::path& data, const fs::path& hub, std::int64_t issue,
                                                  const fs::path& path) {
  auto resolved = canonical_form(path);
  if (!resolved) return std::nullopt;
  const fs::path folders[] = {
      hub::issues_folder(hub) / fmt::format("{}-files", issue),
      data / "mail-files",
      hub::issue_files_dir(hub, issue),
  };
  bool inside_one = false;
  for (const auto& folder : folders) {
    auto root = canonical_form(folder);
    // The folder itself is not an attachment, so an equal path is left out here.
    if (root && starts_with_path(*resolved, *root) && !same_path(*resolved, *root)) {
      inside_one = true;
      break;
    }
  }
  if (!inside_one) return std::nullopt;
  // The error code version reports a failure as false instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec)) return std::nullopt;
  std::string text = plain_path_text(*resolved);
  bool mail_store = is_mail_store_file(system::utf8_lossy(resolved->filename().native()));
  if (mail_store || opens_folder_instead(*resolved)) {
    system::log_line("issue", fmt::format("#{} attachment {}: its folder is opened instead", issue,
                                          mail_store ? "opens an external mail app" : "is a program"));
    fs::path parent = fs::path(text).parent_path();
    // The parent of a root is the root itself, and a bare name has none; neither gives a folder to
    // open.
    if (parent.empty() || parent == fs::path(text)) return std::nullopt;
    return parent.string();
  }
  return text;
}

// The longer prefix is tested first because it begins with the shorter one. "\\?\UNC\server\share"
// becomes "\\server\share" and "\\?\C:\x" becomes "C:\x"; other text is returned with just invalid
// UTF-8 replaced.
std::string plain_path_text(const fs::path& path) {
  std::string text = system::utf8_lossy(path.native());
  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (text.starts_with(kVerbatimUnc)) return "\\\\" + text.substr(kVerbatimUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

}  // namespace bm::app
