/*
 * Counts what waits for the user in one project and answers it as JSON. The command resolves the
 * project to its hub folder, then page_alert_counts reads channels, issues and missions afresh and
 * adds them up. The last counts of each hub stay in a map behind a mutex for one purpose, to log
 * only when something changed; they are never given as an answer.
 */
#include "commands/page_alerts.h"

#include <filesystem>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub_changed.h"
#include "project/channel_rows.h"
#include "shell/args.h"
#include "system/log.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

// Guards g_last. It is held for the comparison and the log line, not while the hub is read.
std::mutex g_last_lock;
std::map<std::filesystem::path, PageAlertCounts> g_last;

shell::CommandResult page_alerts(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "page_alerts");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return run_blocking("page_alerts", [hub = *hub]() -> shell::CommandResult {
    PageAlertCounts counts = page_alert_counts(hub);
    Json out = Json::object();
    out["unread"] = counts.unread;
    out["review"] = counts.review;
    out["conflict"] = counts.conflict;
    return out;
  });
}

const shell::CommandRow kRows[] = {
    {"page_alerts", "project", page_alerts},
};

}  // namespace

PageAlertCounts page_alert_counts(const std::filesystem::path& hub) {
  PageAlertCounts counts;
  for (const auto& channel : project::channel_summaries(hub))
    counts.unread += project::count_unread(hub, channel.name, channel.seen, channel.size);
  // An empty entry is skipped, and an issue without an unseen value counts as already seen.
  for (const auto& issue : hub::read_issues(hub))
    if (issue && issue->status() == "review" && issue->unseen().value_or(false)) ++counts.review;
  // A paused mission waits for the user's word already; its conflict is not news.
  for (const auto& mission : hub::read_missions(hub)) {
    if (!mission || mission->status() == "merged" || mission->status() == "waiting") continue;
    if (mission->conflict().value_or(false) && !mission->paused().value_or(false)) counts.conflict = true;
  }
  std::lock_guard lock(g_last_lock);
  // try_emplace inserts only when the hub has no entry, so fresh marks its first call. With 2
  // unread, the first call logs, a second with 2 stays silent, and a third with 3 replaces the
  // entry and logs again.
  auto [at, fresh] = g_last.try_emplace(hub, counts);
  if (fresh || at->second != counts) {
    at->second = counts;
    system::log_line("sidebar", fmt::format("page alerts of {}: {} unread, {} in review unseen, conflict {}",
                                            hub.string(), counts.unread, counts.review, counts.conflict));
  }
  return counts;
}

std::span<const shell::CommandRow> page_alerts_commands() { return kRows; }

}  // namespace bm::app::commands
