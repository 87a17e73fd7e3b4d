// The desktop's pass over due one-off tasks, and the channel reminder it carries out.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/scheduled_tasks.h"

namespace bm::workflow {

struct ScheduledOutcome {
  bool succeeded = false;
  std::string result;
  std::optional<std::int64_t> mission;
};

struct ScheduledRunner {
  // Whether this program carries out such a task; others stay waiting for a program that does.
  std::function<bool(const ScheduledItem&)> carries;
  std::function<ScheduledOutcome(const ScheduledItem&)> run;
};

// One timer step at `now`: stale claims put back, late tasks marked missed, then each due
// task claimed, run and finished in due order. The ids that ran.
std::vector<std::string> run_due_scheduled(const std::filesystem::path& data, std::int64_t now,
                                           const ScheduledRunner& runner);

// A message task that is not a wake: posted into its project's channel, as a reply when it
// names one; the user's own label when the user scheduled it.
bool posts_scheduled_message(const ScheduledItem& item);
ScheduledOutcome post_scheduled_message(const std::filesystem::path& data, const ScheduledItem& item);

// Brings the channel message back at `at` as a reply to itself; the task's id. A time
// already past means at once.
[[nodiscard]] std::expected<std::string, std::string> schedule_message_reminder(
    const std::filesystem::path& hub, const std::filesystem::path& data, const std::filesystem::path& project,
    std::string_view channel, std::uint64_t id, std::int64_t at, std::int64_t now);

}  // namespace bm::workflow
