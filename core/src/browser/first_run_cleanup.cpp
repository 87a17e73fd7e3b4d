/*
 * Deletes leftover files and folders by fixed names and reports what went, what failed and how
 * many bytes were freed. Cached Chrome builds are tried on every run; the leftovers in the data
 * folder only until a marker file exists there. Each removal goes through `remove_legacy_path`,
 * which adds its outcome to one shared `CleanupSummary`. The marker is written last and only when
 * that summary holds no failure, so an incomplete run is repeated on the next call.
 */
#include "browser/first_run_cleanup.h"

#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::browser {
namespace {

constexpr const char* kMarker = "old-browser-cleanup-done";
constexpr const char* kLegacyFiles[] = {
    "passkeys.sealed",          "passkeys.key",         "browser-bookmarks.json",      "browser-bookmark-icons.json",
    "browser-shortcuts.json",   "browser-places.json",  "browser-profiles.json",       "desktop-browser-tabs.json",
    "browser-agent-sites.json", "browser-cookie-sweep", "browser-default-store-moved", "browser-http-storage-cleared",
};
constexpr const char* kLegacyFolders[] = {"browser-data", "browser-cache", "browser-cookies", "webview-cookies"};

void log(std::string_view message) { system::log_line("browser", message); }

// Compares before adding, so the sum itself can't wrap: with `b` = 3 and `a` one below the
// maximum, `a` is greater than maximum - 3 and the maximum is returned.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The second root is added only when XDG_CACHE_HOME is set, not empty and leads to a different
// path. If it names the `.cache` folder under `home`, both paths are equal and the folder is
// visited once.
std::vector<std::filesystem::path> cache_roots(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> roots{home / ".cache" / "brindlemor"};
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) {
    auto other = std::filesystem::path(xdg) / "brindlemor";
    if (other != roots.front()) roots.push_back(other);
  }
  return roots;
}

}  // namespace

std::uint64_t tree_size(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link counts with its own size and a link to a parent folder
  // can't cause endless recursion. Missing paths, sockets, devices and folders that can't be
  // opened count as 0.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  if (!S_ISDIR(info.st_mode)) return 0;
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return 0;
  for (const auto& entry : it) total = add_saturating(total, tree_size(entry.path()));
  return total;
}

void remove_legacy_path(const std::filesystem::path& path, CleanupSummary& summary) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  // Measured before the removal, since afterwards nothing is left to measure.
  std::uint64_t size = tree_size(path);
  std::error_code ec;
  // `info` comes from lstat, so a link to a folder takes the other branch: the link goes and the
  // folder it points to stays.
  if (S_ISDIR(info.st_mode))
    std::filesystem::remove_all(path, ec);
  else
    std::filesystem::remove(path, ec);
  if (ec) {
    log(fmt::format("first-run cleanup failed to remove {} (will retry next launch): {}", path.string(), ec.message()));
    summary.failed.emplace_back(path, ec.message());
    return;
  }
  log(fmt::format("first-run cleanup removed {} ({} bytes)", path.string(), size));
  summary.removed.emplace_back(path, size);
  summary.total_bytes = add_saturating(summary.total_bytes, size);
}

CleanupSummary cleanup_cached_chrome_builds(const std::filesystem::path& home) {
  CleanupSummary summary;
  for (const auto& root : cache_roots(home)) {
    remove_legacy_path(root / "chrome-for-testing", summary);
    remove_legacy_path(root / "chrome-headless-shell", summary);
  }
  return summary;
}

CleanupSummary first_run_cleanup(const std::filesystem::path& data, const std::filesystem::path& home) {
  CleanupSummary summary = cleanup_cached_chrome_builds(home);
  std::error_code ec;
  if (std::filesystem::exists(data / kMarker, ec)) {
    summary.already_done = true;
    return summary;
  }
  // At this point the summary holds only the cached builds' outcomes, so this count is not
  // affected by failures in the loop below.
  std::size_t earlier_failures = summary.failed.size();
  for (const char* name : kLegacyFiles) {
    auto path = data / name;
    // Profiles stay while a cached build could not go: the next run retries both.
    if (std::string_view(name) == "browser-profiles.json" && earlier_failures != 0) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0)
        log(fmt::format("first-run cleanup keeping {} until per-profile WebKit stores are removed on retry",
                        path.string()));
      continue;
    }
    remove_legacy_path(path, summary);
  }
  for (const char* name : kLegacyFolders) remove_legacy_path(data / name, summary);
  // Without the marker the next run walks both lists again; paths already gone return early in
  // `remove_legacy_path` and add nothing to the summary.
  if (!summary.failed.empty()) return summary;
  auto marker = data / kMarker;
  std::filesystem::create_directories(data, ec);
  // A failure to create the folder is turned into the same result type as a failed write, so one
  // branch logs both.
  auto written = ec ? system::IoResult<void>(std::unexpected(system::IoError::from_errno(ec.value())))
                    : system::write_file_atomic(marker, "1\n");
  if (!written)
    log(fmt::format("first-run cleanup could not write marker {}: {}", marker.string(), written.error().text()));
  else
    log(fmt::format("first-run cleanup complete: removed {} item(s), {} bytes total", summary.removed.size(),
                    summary.total_bytes));
  return summary;
}

}  // namespace bm::browser
