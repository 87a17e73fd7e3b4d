#include "hub/issue_moves.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "bot/app_events.h"
#include "hub/hub_issue.h"
#include "hub/issue_reads.h"
#include "hub/issue_store.h"
#include "hub/record_caches.h"
#include "system/log.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kStatuses = {"todo", "waiting", "doing", "review", "done"};

bool known_status(std::string_view status) {
  for (std::string_view word : kStatuses)
    if (word == status) return true;
  return false;
}

}  // namespace

std::expected<Issue, std::string> change_issue_status(const fs::path& hub, std::int64_t number,
                                                      std::string_view status, std::string_view by,
                                                      MoveReason reason) {
  if (!known_status(status))
    return std::unexpected(fmt::format("Status must be one of: {}.", fmt::join(kStatuses, ", ")));
  std::optional<Issue> found = read_hub_issue(hub, number);
  if (!found) return std::unexpected(fmt::format("There is no issue #{}.", number));
  Issue issue = std::move(*found);
  std::string old_status = issue.status;
  issue.status = std::string(status);
  if (status != "review") issue.unseen.reset();
  apply_issue_wait_rules(issue, old_status, by, reason);
  double now = issue_time_now();
  issue.updated = now;
  auto [candidate_found, candidate] = work_start_candidate(hub, issue, old_status);
  stamp_issue_work_times(issue.extra, number, old_status, issue.status, now, candidate, candidate_found);

  fs::path archived = archived_issue_path(hub, number);
  std::error_code ec;
  bool in_archive = fs::exists(archived, ec);
  fs::path target = in_archive && status == "done" ? archived : active_issue_path(hub, number);
  auto saved = serialize_issue(hub, issue, target);
  if (!saved) return std::unexpected(saved.error());
  keep_saved_issue_summary(target, *saved);
  if (in_archive && target != archived) {
    if (fs::remove(archived, ec) && !ec) {
      invalidate_hub_cache(archived);
      system::log_line("issue", fmt::format("#{} back on the board from the archive ({}){}", number, status,
                                            by_suffix_text(by)));
    }
  }
  if (old_status != issue.status) {
    system::log_line("issue", fmt::format("#{} {} -> {}{}", number, old_status, issue.status, by_suffix_text(by)));
    std::string key = fmt::format("{}-{}", ticket_prefix(hub), number);
    bot::emit_app_event(hub, "issue.status_changed",
                        fmt::format("{} {}: {} -> {}", key, issue.title, old_status, issue.status), key, by);
  }
  return settle_issue_after_save(hub, std::move(issue), old_status);
}

}  // namespace bm::hub
