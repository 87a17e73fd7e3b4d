/*
 * Gathers what the sidebar shows under one project from the hub, git worktrees, workflows and data
 * folder, and renders it as JSON. The mission list comes first because it decides which missions
 * are being cleaned and whether git is asked for worktrees. The records of the remaining unmerged
 * missions then feed the idle check, the next-change time and the mission rows. Docs and workflows
 * are listed before the shared folders, which take them as input. A stage timer runs alongside,
 * and a slow build logs its longest stages.
 */
#include "project/sidebar_listing.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "project/board_counts.h"
#include "project/listings.h"
#include "project/mission_entry_view.h"
#include "project/record_times.h"
#include "project/sidebar_docs.h"
#include "project/sidebar_folder_listing.h"
#include "reliability/pid_probe.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Seconds. grading_progress drops an entry older than this, and the build adds the same span to
// find when a live entry lapses, so both uses must share one value.
constexpr double kGradingStale = 2100;
// Seconds added to cleanup_at for the next-change time; whether a cleanup counts as running is up
// to mission_cleanup_running.
constexpr double kCleanupStale = 900;
// Compared with >=, so a build of 101 ms is logged and one of 100 ms is not.
constexpr auto kSlowBuild = std::chrono::milliseconds(101);

// Charges the time since the previous mark, or since construction, to a label. It appends to the
// caller's vector by reference, and labels are stored as views, so the vector must outlive this
// object and the label text must outlive the timings.
class Stages {
 public:
  explicit Stages(std::vector<StageTiming>& timings) : m_timings(timings), m_mark(Clock::now()) {}
  void mark(std::string_view label) {
    auto now = Clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_mark).count();
    // Clamped first, because a negative count would become a huge number in the unsigned cast.
    m_timings.push_back({label, static_cast<unsigned __int128>(std::max<std::int64_t>(millis, 0))});
    m_mark = now;
  }

 private:
  std::vector<StageTiming>& m_timings;
  Clock::time_point m_mark;
};

// Digits come out lowest first and are reversed at the end, so 305 collects "503". Zero returns
// early because the loop would add no digit.
std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

double number_or_zero(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

// The earliest candidate after now; NaN loses to any number.
void consider(std::optional<double>& earliest, double candidate, double now) {
  // Comparisons with NaN are false, so a NaN taken as the first candidate could never be replaced
  // by a real time.
  if (std::isnan(candidate) || candidate <= now) return;
  if (!earliest || candidate < *earliest) earliest = candidate;
}

}  // namespace

std::vector<DocRow> doc_rows(const fs::path& hub_folder) {
  std::vector<DocRow> rows;
  for (auto& doc : list_sidebar_docs(hub_folder).docs) rows.push_back({std::move(doc.id), doc.last_activity_ms});
  return rows;
}

std::optional<Json> grading_progress(const hub::Mission& record, double now) {
  const Json* grading = record.extra.find("grading");
  if (!grading || !grading->is_object()) return std::nullopt;
  auto pid = grading->find("pid");
  if (pid == grading->end() || !pid->is_number_integer()) return std::nullopt;
  // An unsigned pid above the 32-bit limit becomes 0 before the signed conversion, and the range
  // check then refuses it: 4294967297 reads as 0.
  std::int64_t id = pid->is_number_unsigned() && pid->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                        ? 0
                        : pid->get<std::int64_t>();
  if (id < 1 || id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  if (id != ::getpid() && !reliability::process_exists(id)) return std::nullopt;
  // The later of the two times counts, a missing one being 0. With since 1000 and touched 1500 the
  // entry is live up to and including 3600.
  double latest = std::max(number_or_zero(*grading, "since"), number_or_zero(*grading, "touched"));
  if (now - latest > kGradingStale) return std::nullopt;
  return *grading;
}

std::string slowest_stages(const std::vector<StageTiming>& timings) {
  std::vector<StageTiming> sorted = timings;
  // Stable, so stages of equal length stay in build order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.millis > b.millis; });
  std::string out;
  for (std::size_t n = 0; n < std::min<std::size_t>(3, sorted.size()); ++n) {
    if (n) out += ", ";
    out += fmt::format("{} {}ms", sorted[n].label, u128_text(sorted[n].millis));
  }
  return out;
}

ProjectSidebarListing build_sidebar_listing(const fs::path& hub_folder, const std::optional<fs::path>& workflows_folder,
                                            const std::optional<fs::path>& data_folder) {
  ProjectSidebarListing listing;
  // Room for the ten marked stages and the possible "other" entry without reallocating.
  listing.timings.reserve(12);
  listing.started = Clock::now();
  Stages stages(listing.timings);

  MissionListing missions = sidebar_missions(hub_folder);
  stages.mark("missions");

  MergePlaces places = merge_queue_places(missions);

  // One moment serves the cleanup test, the grading test and the next-change time, so they cannot
  // disagree about what has lapsed.
  double now = now_since_2001();
  std::set<std::uint64_t> cleaning;
  bool some_open_directory = false;
  for (const auto& summary : *missions) {
    MissionEntryView view = mission_entry_view(*summary);
    if (mission_cleanup_running(view, now)) cleaning.insert(view.id);
    if (summary->status_code != hub::MissionStatus::merged && summary->directory()) some_open_directory = true;
  }

  std::vector<git::WorktreeEntry> worktrees;
  // Git is asked only when a mission is being cleaned or an unmerged one has a directory;
  // otherwise, or when the folder record cannot be read, the list stays empty.
  if (!cleaning.empty() || some_open_directory)
    if (auto folder = hub::read_folder_json(hub_folder)) worktrees = git::list_worktrees(folder->path);
  stages.mark("worktrees");

  for (const auto& summary : *missions) {
    if (!cleaning.contains(static_cast<std::uint64_t>(summary->id)) || !summary->directory()) continue;
    for (const auto& entry : worktrees) {
      // Branch and path must both match, and the main worktree never counts. The path reported is
      // the one git gave, not the mission's own spelling.
      if (entry.is_main || !summary->branch() || entry.branch != *summary->branch()) continue;
      if (!git::paths_match(entry.path, *summary->directory())) continue;
      listing.cleaning_worktrees.push_back(entry.path);
      break;
    }
  }

  std::vector<hub::Mission> open;
  // Walks the list backwards, so the rows appear in the reverse of its order. A mission whose file
  // cannot be read is left out.
  for (auto it = missions->rbegin(); it != missions->rend(); ++it) {
    const auto& summary = **it;
    if (summary.status_code == hub::MissionStatus::merged || cleaning.contains(static_cast<std::uint64_t>(summary.id)))
      continue;
    if (auto record = hub::read_mission_file(hub_folder, summary.id)) open.push_back(std::move(*record));
  }
  stages.mark("open missions");

  IdlePrompt idle;
  if (data_folder) idle = idle_prompt_missions(*data_folder, hub_folder, open);
  stages.mark("sessions");

  std::optional<double> next;
  // Moves the Unix time onto the clock of `now`: 978307200 is 2001-01-01 in Unix seconds, so
  // 978307260 becomes 60.
  if (idle.look_again) consider(next, *idle.look_again - 978307200.0, now);
  for (const auto& record : open) {
    if (auto grading = grading_progress(record, now)) {
      double since = number_or_zero(*grading, "since");
      auto touched = grading->find("touched");
      double latest =
          touched != grading->end() && touched->is_number() ? std::max(since, touched->get<double>()) : since;
      // The moment the entry goes stale: since 1000 and touched 1500 give 3600.
      consider(next, latest + kGradingStale, now);
    }
  }
  for (const auto& summary : *missions) {
    if (!cleaning.contains(static_cast<std::uint64_t>(summary->id))) continue;
    // A cleanup held by this process sets no time here; only one under another pid does.
    if (summary->cleanup_pid() && *summary->cleanup_pid() != ::getpid() && summary->cleanup_at())
      consider(next, *summary->cleanup_at() + kCleanupStale, now);
  }
  // Stays empty when nothing found above is due to lapse later than `now`.
  if (next) listing.next_change_at = window_millis(*next);

  listing.missions.reserve(open.size());
  for (const auto& record : open)
    listing.missions.push_back(mission_row(hub_folder, record, missions, places, idle, worktrees));
  listing.missions.shrink_to_fit();
  stages.mark("stages");

  BoardCounts board = board_counts(read_project_issues(hub_folder));
  listing.open_issues = board.open;
  listing.review = board.review;
  listing.board_updated = board.updated;
  stages.mark("issues");

  listing.channels = channel_rows(hub_folder);
  stages.mark("channels");

  listing.docs = doc_rows(hub_folder);
  stages.mark("docs");

  if (workflows_folder) listing.workflows = workflow_rows(hub_folder, *workflows_folder);
  stages.mark("workflows");

  // Reuses the docs and workflows listed above, so this stage must stay after them.
  if (data_folder) {
    std::vector<FolderMemberDoc> docs;
    docs.reserve(listing.docs.size());
    for (const auto& doc : listing.docs) docs.push_back({doc.name, doc.updated});
    std::vector<FolderMemberWorkflow> workflows;
    workflows.reserve(listing.workflows.size());
    for (const auto& row : listing.workflows) workflows.push_back({static_cast<std::int64_t>(row.id), row.updated});
    for (const auto& folder : project_sidebar_folders(*data_folder, hub_folder, docs, workflows))
      listing.folders.push_back(sidebar_folder_view_to_json(folder));
  }
  stages.mark("folders");

  // Measured from the start instead of summed, since each stage is cut to whole milliseconds. Ten
  // stages of 1.9 ms sum to 10 while the total is 19, and "other" takes the missing 9.
  auto total = static_cast<unsigned __int128>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - listing.started).count(), 0));
  unsigned __int128 summed = 0;
  for (const auto& stage : listing.timings) summed += stage.millis;
  // The test also guards the unsigned subtraction against wrapping.
  if (summed < total) listing.timings.push_back({"other", total - summed});

  if (total >= static_cast<unsigned __int128>(kSlowBuild.count()))
    system::log_line(
        "sidebar",
        fmt::format("tree of {} read in {}ms (slowest: {}): {} open mission(s), {} open issue(s), {} "
                    "channel(s), {} doc(s), {} workflow(s), {} shared folder(s)",
                    system::utf8_lossy(hub_folder.filename().native()), u128_text(total),
                    slowest_stages(listing.timings), listing.missions.size(), listing.open_issues,
                    listing.channels.size(), listing.docs.size(), listing.workflows.size(), listing.folders.size()));
  return listing;
}

// Empty mission, channel, doc and workflow lists are still written as arrays, while
// cleaningWorktrees, folders, nextChangeAt, missed and boost are left out when empty or false. The
// build above leaves epoch, missed and boost at their defaults.
Json sidebar_listing_to_json(const ProjectSidebarListing& listing) {
  Json out = Json::object();
  Json missions = Json::array();
  for (const auto& row : listing.missions) missions.push_back(mission_row_to_json(row));
  out["missions"] = std::move(missions);
  if (!listing.cleaning_worktrees.empty()) out["cleaningWorktrees"] = listing.cleaning_worktrees;
  out["openIssues"] = listing.open_issues;
  out["review"] = listing.review;
  out["boardUpdated"] = listing.board_updated;
  Json channels = Json::array();
  for (const auto& row : listing.channels) channels.push_back(channel_row_to_json(row));
  out["channels"] = std::move(channels);
  Json docs = Json::array();
  for (const auto& doc : listing.docs) {
    Json row = Json::object();
    row["name"] = doc.name;
    row["updated"] = doc.updated;
    docs.push_back(std::move(row));
  }
  out["docs"] = std::move(docs);
  Json workflows = Json::array();
  for (const auto& row : listing.workflows) workflows.push_back(workflow_row_to_json(row));
  out["workflows"] = std::move(workflows);
  if (!listing.folders.empty()) out["folders"] = listing.folders;
  out["epoch"] = listing.epoch;
  if (listing.next_change_at) out["nextChangeAt"] = *listing.next_change_at;
  if (listing.missed) out["missed"] = true;
  if (listing.boost) out["boost"] = *listing.boost;
  return out;
}

}  // namespace bm::project
