/*
 * Keeps a per-project snapshot of watched data current while reading as little as possible. For a
 * watched source, scan_project_sources compares a fingerprint with the one remembered in the
 * project state and calls that source's reader only when it moved or no data is held. Readers
 * build new shared, const collections that replace the old pointers, so earlier snapshot copies
 * keep what they had. The finished snapshot goes back into the state for the next scan to start
 * from, and counters and a log line are updated when something was read.
 */
#include "bot/watch_scan.h"

#include <dirent.h>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "bot/watch_fingerprint.h"
#include "bot/watch_poll.h"
#include "bot/watch_record.h"
#include "bot/watch_data_sources.h"
#include "bot/watch_timers.h"
#include "bot/watch_workflows.h"
#include "hub/channel_post.h"
#include "hub/docs_folder.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "project/channel_rows.h"
#include "system/json.h"
#include "system/log.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Missions = std::vector<std::shared_ptr<const hub::MissionSummary>>;

constexpr std::size_t kChannelMessages = 200;

// A missing file and an empty one both give 0, so callers cannot tell them apart.
std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t channel_file_size(const fs::path& hub, const std::string& name) {
  auto file = hub::channel_file(hub, name);
  return file ? file_size_or_zero(*file) : 0;
}

// Reads the missions at most once for a given cache object; later calls share the same list. The
// counter therefore counts real reads, not requests.
Shared<Missions> scan_missions(ProjectWatchState& state, WatchPassCache& cache) {
  if (!cache.missions) {
    cache.missions = std::make_shared<const Missions>(hub::read_missions(state.hub_dir));
    ++state.missions_reads;
  }
  return *cache.missions;
}

std::vector<IssueEntry> read_issue_entries(const fs::path& hub) {
  std::string prefix = hub::ticket_prefix(hub);
  std::vector<IssueEntry> out;
  for (auto& issue : hub::read_issues(hub)) {
    // The key must be built before the issue is moved into the entry on the next line. With prefix
    // AB and id 12 it is "AB-12".
    std::string key = fmt::format("{}-{}", prefix, issue->id);
    out.push_back({std::move(issue), std::move(key)});
  }
  return out;
}

// Times are divided by 1000, so 1500 is stored as 1.5. If two docs share a name, the one listed
// later wins: the stable sort keeps their order and insert_or_assign overwrites.
std::map<std::string, double> read_doc_times(const fs::path& hub) {
  std::vector<std::pair<std::string, double>> pairs;
  for (const auto& doc : hub::read_docs_folder(hub)) pairs.emplace_back(doc.name, static_cast<double>(doc.modified) / 1000.0);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, double> out;
  for (auto& [name, time] : pairs) out.insert_or_assign(std::move(name), time);
  return out;
}

// An optional that holds an empty list still counts as present, so a source that was read and
// found empty is not read again until its fingerprint moves.
template <typename T>
bool present(const std::optional<T>& field) {
  return field.has_value();
}

}  // namespace

std::vector<ChannelEntry> read_channel_entries(const fs::path& hub, const std::vector<ChannelEntry>* previous) {
  std::vector<ChannelEntry> out;
  for (const auto& name : project::list_channels(hub)) {
    if (name.starts_with('@')) continue;
    // The size is taken before the messages are loaded. If a post is appended in between, the
    // stored stamp is smaller than the file, and the next call loads the channel again.
    ChannelEntry entry{name, channel_file_size(hub, name), {}};
    const ChannelEntry* before = nullptr;
    // Messages are reused when an earlier entry has the same name and the same file size, so one
    // busy channel does not force the others to be reloaded.
    if (previous)
      for (const auto& old : *previous)
        if (old.name == name && old.stamp == entry.stamp) before = &old;
    if (before) entry.messages = before->messages;
    else entry.messages = hub::load_channel_messages(hub, name, hub::ChannelRead::newest, 0, kChannelMessages);
    out.push_back(std::move(entry));
  }
  return out;
}

// Files that cannot be opened or parsed, or that have no non-empty string id, are skipped one by
// one without failing the rest. A folder that cannot be opened gives an empty list.
std::vector<AlertEntry> read_alert_entries(const fs::path& hub) {
  std::vector<std::pair<double, AlertEntry>> found;
  fs::path folder = hub / "alerts";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    std::size_t dot = name.rfind('.');
    // A dot at index 0 is refused, so a file named just ".json" is not an alert.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot) != ".json") continue;
    std::ifstream in(folder / std::string(name), std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    auto json = parse_json(text.str());
    if (!json || !json->is_object()) continue;
    auto text_of = [&](const char* key) {
      auto it = json->find(key);
      return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    AlertEntry alert{text_of("id"), text_of("bot"), text_of("title"), std::nullopt};
    if (alert.id.empty()) continue;
    // Level stays unset when it is absent or not a string, while a missing bot or title becomes an
    // empty string.
    if (auto it = json->find("level"); it != json->end() && it->is_string()) alert.level = it->get<std::string>();
    auto created = json->find("created");
    // An alert without a numeric created value gets 0, which puts it ahead of those with positive
    // times.
    double at = created != json->end() && created->is_number() ? created->get<double>() : 0.0;
    found.emplace_back(at, std::move(alert));
  }
  ::closedir(dir);
  // Directory order is unspecified, so alerts are sorted by created and then by id to give a
  // repeatable list. strong_order ranks every double, NaN included, which keeps the comparison
  // valid for std::sort.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (std::strong_order(a.first, b.first) != 0) return std::strong_order(a.first, b.first) < 0;
    return a.second.id < b.second.id;
  });
  std::vector<AlertEntry> out;
  for (auto& [at, alert] : found) out.push_back(std::move(alert));
  return out;
}

// Without data the stored fingerprint is ignored and the answer is yes. A yes records the new
// fingerprint before the caller has read anything, so the caller is expected to read right away.
bool should_read_source(ProjectWatchState& state, const std::string& name, std::string fingerprint, bool have_data) {
  if (have_data)
    if (auto it = state.scan_fingerprints.find(name); it != state.scan_fingerprints.end() && it->second == fingerprint) {
      ++state.scan_skip_counts[name];
      return false;
    }
  state.scan_fingerprints.insert_or_assign(name, std::move(fingerprint));
  ++state.scan_read_counts[name];
  return true;
}

std::uint64_t folder_file_bytes(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::uint64_t total = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::stat((folder / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return total;
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, one byte below the next
// unit, gives "1024.0 KB".
std::string scan_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

SourceSnapshot scan_project_sources(ProjectWatchState& state, const std::set<std::string>& watched, WatchPassCache& cache,
                                    double now) {
  const auto started = std::chrono::steady_clock::now();
  ++state.scans;
  // Starting from the last snapshot keeps the data of sources that are skipped or not watched this
  // time.
  SourceSnapshot snapshot = state.snapshot;
  snapshot.scanned_at = now;
  std::vector<std::string> read;
  auto watches = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return watched.contains(std::string(n)); });
  };
  // Re-reads one source when its fingerprint moved or it was never read.
  auto row = [&](const std::string& name, bool have_data, auto reread) {
    // The fingerprint is taken before the read, so a change made during the read is compared
    // against the older value at the next scan.
    if (should_read_source(state, name, source_fingerprint(state, cache, name, false), have_data)) {
      read.push_back(name);
      reread();
    }
  };
  const fs::path& hub = state.hub_dir;
  if (watches({"channels"}))
    row("channels", present(snapshot.channels), [&] {
      // The old list stays alive during the read, because the snapshot's pointer is replaced only
      // after read_channel_entries returns.
      const std::vector<ChannelEntry>* previous = snapshot.channels ? snapshot.channels->get() : nullptr;
      snapshot.channels = std::make_shared<const std::vector<ChannelEntry>>(read_channel_entries(hub, previous));
    });
  // One row can serve several watched names, and a name can need several rows: watching only
  // issues checks both missions and issues.
  if (watches({"issues", "merges", "missions"}))
    row("missions", present(snapshot.missions), [&] { snapshot.missions = scan_missions(state, cache); });
  if (watches({"issues", "merges"}))
    row("issues", present(snapshot.issues),
        [&] { snapshot.issues = std::make_shared<const std::vector<IssueEntry>>(read_issue_entries(hub)); });
  if (watches({"docs"}))
    row("docs", present(snapshot.docs), [&] { snapshot.docs = std::make_shared<const std::map<std::string, double>>(read_doc_times(hub)); });
  if (watches({"alerts"}))
    row("alerts", present(snapshot.alerts),
        [&] { snapshot.alerts = std::make_shared<const std::vector<AlertEntry>>(read_alert_entries(hub)); });
  // Workflows and runs are filled by one reader and share one fingerprint, so either name
  // refreshes both.
  if (watches({"workflows", "runs"}))
    row("workflows", present(snapshot.workflows), [&] { read_workflow_sources(state, snapshot); });
  const fs::path& data = state.data_dir;
  if (watches({"mail"})) row("mail", present(snapshot.mail), [&] { read_mail_source(data, snapshot); });
  if (watches({"crm"})) {
    row("crm", present(snapshot.deals), [&] {
      snapshot.crm_stamp = file_stamp_seconds(data / "crm.json");
      // The store is kept in the state so that it outlasts this scan. The derive step comes after
      // the row, when a fresh store is already in place, and also runs when the row was skipped.
      state.crm_store = pass_crm_store(state, cache);
    });
    derive_crm_source(state, snapshot, now);  // stalls move with the clock, not the file
  }
  if (watches({"calendar"})) {
    row("calendar", present(snapshot.upcoming), [&] {
      snapshot.calendar_stamp = file_stamp_seconds(data / "calendar.json");
      state.calendar_store = std::make_shared<const std::vector<calendar::Event>>(calendar::calendar_events(data));
    });
    // Runs on each scan that watches the calendar, even with an unchanged file, because its result
    // also takes the current time.
    derive_calendar_source(state, snapshot, now);
  }
  if (watches({"events"}))
    row("events", present(snapshot.events),
        [&] { snapshot.events = std::make_shared<const std::vector<EventLine>>(read_event_lines(hub)); });

  // These two are made new for each scan. They are shared pointers, so the copy in the state and
  // the returned snapshot refer to the same objects.
  snapshot.wanted_background = std::make_shared<SharedKeys>();
  snapshot.pass_fetches = std::make_shared<SharedFetches>();
  snapshot.hub_text = hub.string();
  snapshot.probes_off_thread = state.probes_off_thread;
  // When probes do not run off the thread, the field keeps whatever the previous snapshot held.
  if (state.probes_off_thread)
    snapshot.background_results =
        std::make_shared<const std::map<std::string, ProbeResult>>(hub_background_results(*snapshot.hub_text));
  // Stored before the early return, so the new scan time and the derived values are kept even when
  // no source was read.
  state.snapshot = snapshot;
  if (read.empty()) return snapshot;

  // An estimate made after the reads, not a count of bytes taken in: folders and files are
  // measured now, and mail counts only sender, subject and snippet text. Channels add up all
  // stamps, so with files of 100 and 300 bytes where only the second was reloaded, 400 is added.
  std::uint64_t bytes = 0;
  for (const auto& name : read) {
    if (name == "docs" || name == "issues" || name == "alerts" || name == "missions") bytes += folder_file_bytes(hub / name);
    else if (name == "crm") bytes += file_size_or_zero(state.data_dir / "crm.json");
    else if (name == "calendar") bytes += file_size_or_zero(state.data_dir / "calendar.json");
    else if (name == "mail" && snapshot.mail)
      for (const auto& m : **snapshot.mail) bytes += m.sender.size() + m.subject.size() + m.snippet.size();
    else if (name == "workflows") bytes += folder_file_bytes(workflows_folder(state));
    else if (name == "events") bytes += file_size_or_zero(hub / "events" / "events.jsonl");
    else if (name == "channels" && snapshot.channels)
      for (const auto& entry : **snapshot.channels) bytes += entry.stamp;
  }
  state.bytes_read_a += bytes;
  state.bytes_read_b += bytes;
  // Only names listed in WATCH_SOURCES are recorded. They are appended, so the list grows across
  // scans until something else empties it.
  for (const auto& name : read)
    if (std::find(WATCH_SOURCES.begin(), WATCH_SOURCES.end(), name) != WATCH_SOURCES.end()) state.sources_read.push_back(name);
  auto took = std::chrono::steady_clock::now() - started;
  auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  std::string names;
  for (const auto& name : read) names += (names.empty() ? "" : ", ") + name;
  system::log_line("bot", fmt::format("pulse of {}: read {} of {} sources ({}) in {}ms", workflows_folder(state).filename().string(),
                                      names, watched.size(), scan_size_text(bytes), ms));
  return snapshot;
}

}  // namespace bm::bot
