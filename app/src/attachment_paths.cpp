#include "attachment_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "hub/issue_files.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPickedKept = 256;

std::mutex g_picked_mutex;
std::deque<fs::path> g_picked;  // guarded by g_picked_mutex; oldest first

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
    if (!is_plain_file(path)) continue;
    auto resolved = canonical_form(path);
    if (!resolved) continue;
    std::erase_if(g_picked, [&](const fs::path& p) { return same_path(p, *resolved); });
    while (g_picked.size() >= kPickedKept) g_picked.pop_front();
    g_picked.push_back(std::move(*resolved));
  }
}

std::vector<fs::path> accepted_attachment_paths(std::span<const std::string> paths,
                                                const std::optional<fs::path>& project) {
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

}  // namespace bm::app
