// The data folder's scheduled-task store scheduled.json, a JSON array of task objects,
// changed only under the lock file .scheduled.lock beside it.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::workflow {

std::filesystem::path scheduled_tasks_path(const std::filesystem::path& data);

// Appends the task and writes the array compactly through scheduled.json.tmp and a
// rename. A store that cannot be read as an array is left as it is and named. The mail
// reminder's own form: other tasks are kept exactly as they stand, whatever they hold.
[[nodiscard]] std::expected<void, std::string> append_scheduled_task(const std::filesystem::path& data,
                                                                     const Json& task);

// One task of scheduled.json; times in Unix seconds.
struct ScheduledItem {
  std::int64_t at = 0;
  std::string author;
  std::optional<std::string> bot;
  std::optional<std::string> channel;
  std::string id;
  std::optional<std::int64_t> issue;
  std::string kind;
  std::int64_t made = 0;
  std::optional<std::int64_t> mission;
  std::string project;
  std::optional<std::int64_t> ran;
  std::optional<std::int64_t> reply;
  std::optional<std::string> result;
  std::string state;
  std::string text;
  bool wake = false;
  std::optional<std::int64_t> workflow;
  bool operator==(const ScheduledItem&) const = default;
};

// The file's tasks as written, or why its text is not a list of tasks.
[[nodiscard]] std::expected<std::vector<ScheduledItem>, std::string> parse_scheduled_items(std::string_view text);

// The file's text: a compact array of the tasks in scheduled_item_json's form.
[[nodiscard]] std::expected<std::string, std::string> serialize_scheduled_items(const std::vector<ScheduledItem>& items);

// Every task of the data folder's scheduled.json in file order; a missing, empty or
// unreadable file gives none (one that does not decode is logged under "schedule").
std::vector<ScheduledItem> read_scheduled_file(const std::filesystem::path& data);

// The tasks due in [from, to) (Unix seconds), canceled ones left out, by due time with
// file order kept among equal times.
std::vector<ScheduledItem> scheduled_tasks_between(const std::filesystem::path& data, std::int64_t from,
                                                   std::int64_t to);

// The task in the file's object form: keys in alphabetical order, absent fields left out
// (`wake` only when true), times as UTC date-times.
Json scheduled_item_json(const ScheduledItem& item);

// A waiting task due at `at`, made now, with a fresh six-digit hexadecimal id.
ScheduledItem new_scheduled_item(std::int64_t at, std::string kind, std::int64_t now);

// "%Y-%m-%d %H:%M" in the local time zone.
std::string format_local_minute(std::int64_t seconds);

// Why the task may not be stored, or none.
std::optional<std::string> check_scheduled_item(const ScheduledItem& item, std::int64_t now);

// Checks the task and appends it under the lock; a full file gives up its oldest finished
// tasks first. The stored task, or one sentence.
[[nodiscard]] std::expected<ScheduledItem, std::string> add_scheduled_entry(const std::filesystem::path& data,
                                                                           ScheduledItem item, std::int64_t now);

// The waiting tasks due by now and at most 12 hours late, by due time, file order kept.
std::vector<ScheduledItem> due_scheduled_items(const std::vector<ScheduledItem>& items, std::int64_t now);

// Marks the waiting, due task with that id running; the claimed task, or none.
std::optional<ScheduledItem> claim_due_entry(const std::filesystem::path& data, std::string_view id,
                                             std::int64_t now);

// Records how a claimed task's run ended.
void finish_scheduled_entry(const std::filesystem::path& data, std::string_view id, bool succeeded,
                            std::string_view result, std::optional<std::int64_t> mission);

// Waiting tasks more than 12 hours late become missed; those marked.
std::vector<ScheduledItem> mark_missed_tasks(const std::filesystem::path& data, std::int64_t now);

// Claims older than 10 minutes, left by an app that ended mid-run, wait again; those put back.
std::vector<ScheduledItem> put_back_stale_claims(const std::filesystem::path& data, std::int64_t now);

// The first task with the id (compared lower-cased), read without the lock.
std::optional<ScheduledItem> find_scheduled_entry(const std::filesystem::path& data, std::string_view id);

// Moves a waiting task to a new time and/or gives it a new text; `who` names the changer
// for the log (none: the user).
[[nodiscard]] std::expected<ScheduledItem, std::string> update_scheduled_entry(
    const std::filesystem::path& data, std::string_view id, std::optional<std::int64_t> at,
    std::optional<std::string> text, std::optional<std::string> who, std::int64_t now);

// True when a waiting task with the id was canceled.
[[nodiscard]] std::expected<bool, std::string> cancel_scheduled_entry(const std::filesystem::path& data,
                                                                      std::string_view id,
                                                                      std::optional<std::string> who, std::int64_t now);

// Claims a waiting task to run at once, due or not; none when no waiting task has the id.
std::optional<ScheduledItem> claim_entry_now(const std::filesystem::path& data, std::string_view id,
                                             std::int64_t now);

// The title a task is shown with: the first line of its text, led by what it acts on.
std::string scheduled_task_title(const ScheduledItem& task);

}  // namespace bm::workflow
