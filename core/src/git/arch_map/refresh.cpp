/*
 * Keeps the stored architecture map of a hub in step with its project. update_arch_map does the
 * work, with the cheap checks before the full scan, and unless forced it writes only a map that
 * differs from the stored one. It runs on the caller's thread, for the hubs of a data folder in
 * turn, or on a detached thread. Only the detached way uses the shared set of busy hubs, which the
 * mutex guards.
 */
#include "git/arch_map/refresh.h"

#include <fmt/format.h>
#include <optional>
#include <pthread.h>

#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "git/arch_map/snapshot.h"
#include "hub/doc_outline.h"
#include "hub/doc_store.h"
#include "hub/doc_trash.h"
#include "hub/hub_folders.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"
#include "system/time.h"
#include "system/usage_ledger.h"

namespace bm::git::arch_map {
namespace {

namespace fs = std::filesystem;

// Never destroyed: a detached refresh may still finish while the process exits.
std::mutex& g_in_flight_mutex = *new std::mutex;
// Hubs with a background refresh under way, keyed by the path as passed in; hold the mutex above
// for any access.
std::set<fs::path>& g_in_flight = *new std::set<fs::path>;

// A hub that does not lie in a "hub" folder has no settings to ask and counts as allowed.
bool setting_allows(const fs::path& hub) {
  auto data = data_dir_of_hub(hub);
  return !data || arch_map_enabled(*data);
}

// Compares what the map shows, not the commit, branch or time, so a commit that leaves parts,
// links and files as they were is no change. Nodes and edges are compared in order, so the scan
// has to list them in a steady one.
bool same_map(const Snapshot& old, const ArchScan& scan) {
  return old.ir.title == scan.ir.title && old.ir.groups == scan.ir.groups && old.ir.nodes == scan.ir.nodes &&
         old.ir.edges == scan.ir.edges && old.files == scan.files;
}

// Any kind of entry will do, because in linked work trees and submodules .git is a file, not a
// folder.
bool has_git_entry(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / ".git", ec));
}

}  // namespace

// "/data/hub/demo" gives "/data", while "/data/other/demo" gives none.
std::optional<fs::path> data_dir_of_hub(const fs::path& hub) {
  auto parent = hub.parent_path();
  if (parent.filename() != "hub") return std::nullopt;
  return parent.parent_path();
}

bool arch_map_enabled(const fs::path& data) {
  return system::load_settings(data).architecture_map != false;
}

// True only when the note was really moved to the trash. A failure does not stop the refresh,
// which ignores the result.
bool retire_legacy_map_note(const fs::path& hub) {
  constexpr std::string_view title = "Architecture map";
  auto text = hub::read_doc(hub, title);
  if (!text) return false;
  // Only the note earlier versions generated; a document the user wrote under that title stays.
  if (!text->starts_with("# Architecture map") || text->find("```diagram\n") == std::string::npos ||
      text->find("Brindlemor") == std::string::npos)
    return false;
  (void)hub::set_doc_expiry(hub, title, false, system::unix_time_ms());
  if (!hub::trash_doc(hub, title)) return false;
  system::log_line("arch-map", fmt::format("{}: migrated legacy Architecture map note out of Notes",
                                           hub.filename().string()));
  return true;
}

MapUpdate update_arch_map(const fs::path& hub, const fs::path& project, bool force, bool automatic) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  const auto name = hub.filename().string();
  // A forced update passes over the setting as well as the two checks for an unchanged project
  // below.
  if (!force && !setting_allows(hub)) return MapUpdate::Disabled;
  auto state = repo_state(project);
  if (!state) return MapUpdate::NotARepository;
  (void)retire_legacy_map_note(hub);
  auto old = load_arch_snapshot(hub);
  // The early way out that saves the scan. It needs a stored snapshot, so a hub without one goes
  // on to be drawn.
  if (!force && old && old->fingerprint == state->fingerprint) return MapUpdate::NotWritten;
  auto scan = scan_repository(project);
  // A map stored earlier is left in place here.
  if (scan.ir.nodes.empty()) {
    system::log_line("arch-map", fmt::format("{}: no code found; no map", name));
    return MapUpdate::NoCode;
  }
  // Nothing is stored here, not even the new fingerprint, so the next unforced update scans again
  // unless the work tree is back at the stored one.
  if (!force && old && same_map(*old, scan)) {
    system::log_line("arch-map", fmt::format("{}: unchanged at {} ({} parts, {} links) in {} ms", name, state->commit,
                                             scan.ir.nodes.size(), scan.ir.edges.size(), elapsed()));
    return MapUpdate::NotWritten;
  }
  Snapshot snapshot;
  snapshot.commit = state->commit;
  snapshot.head = state->head;
  snapshot.branch = state->branch;
  snapshot.fingerprint = state->fingerprint;
  snapshot.updated_at = std::max<std::int64_t>(system::unix_time_ms(), 0);
  snapshot.day = system::local_day_text();
  snapshot.total_files = scan.total_files;
  snapshot.total_lines = scan.total_lines;
  snapshot.auto_updated = automatic;
  // The scan gives up its contents here, so the counts logged at the end are read from the
  // snapshot.
  snapshot.ir = std::move(scan.ir);
  snapshot.files = std::move(scan.files);
  // To the caller a failed write looks the same as an unchanged map; only the log holds the
  // reason.
  if (auto written = write_arch_snapshot(hub, snapshot); !written) {
    system::log_line("arch-map", fmt::format("{}: not written: {}", name, written.error()));
    return MapUpdate::NotWritten;
  }
  system::log_line("arch-map", fmt::format("{}: {} at {} ({}): {} parts, {} links in {} ms", name,
                                           old ? "redrawn" : "made", snapshot.commit, automatic ? "auto" : "manual",
                                           snapshot.ir.nodes.size(), snapshot.ir.edges.size(), elapsed()));
  return MapUpdate::Written;
}

void start_arch_map_update(const fs::path& hub, const fs::path& project) {
  if (!setting_allows(hub)) return;
  {
    std::lock_guard lock(g_in_flight_mutex);
    // A request for a hub already being refreshed is dropped, not queued. The mark is set before
    // the thread starts, so two quick calls cannot both get through.
    if (!g_in_flight.insert(hub).second) return;
  }
  try {
    // Both paths are captured by value, since the detached thread can outlive the caller's
    // arguments.
    std::thread([hub, project] {
      ::pthread_setname_np(::pthread_self(), "arch-map");
      (void)update_arch_map(hub, project, false, true);
      // The lock is taken only after the refresh, so different hubs can be refreshed at the same
      // time.
      std::lock_guard lock(g_in_flight_mutex);
      g_in_flight.erase(hub);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread no refresh runs, so the hub must not stay marked as refreshing.
    system::log_line("arch-map", fmt::format("{}: refresh not started: {}", hub.filename().string(), e.what()));
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(hub);
  }
}

std::vector<std::string> update_all_arch_maps(const fs::path& data) {
  std::vector<std::string> written;
  if (!arch_map_enabled(data)) return written;
  for (const auto& hub : hub::list_project_hubs(data)) {
    if (!hub.path) continue;
    const fs::path project(*hub.path);
    std::error_code ec;
    // The .git entry must be in the project folder itself, so a project that is a subfolder of a
    // repository is skipped. A missing folder is skipped too, without an exception.
    if (!fs::is_directory(project, ec) || !has_git_entry(project)) continue;
    if (update_arch_map(data / "hub" / hub.folder, project, false, true) == MapUpdate::Written)
      written.push_back(hub.folder);
  }
  return written;
}

std::string arch_map_hint(const fs::path& hub, const fs::path& project) {
  if (!setting_allows(hub)) return {};
  // The snapshot is loaded just to learn that it can be read; whether it is up to date is not
  // checked. Both sentences end in a blank, so more text can follow directly.
  if (load_arch_snapshot(hub)) {
    if (system::ui_is_korean())
      return "코드를 뒤지기 전에 arch_map_read 도구로 프로젝트의 아키텍처 맵을 먼저 읽어 구조와 각 부분의 폴더를 "
             "파악하세요. ";
    return "Before searching the code, read the project's architecture map with arch_map_read to learn the parts "
           "and their folders. ";
  }
  // No background draw from here yet: the sentence names the companion's arch_map_read
  // tool, which it does not serve, so a mission prompt must not start pointing at it.
  (void)project;
  return {};
}

}  // namespace bm::git::arch_map
