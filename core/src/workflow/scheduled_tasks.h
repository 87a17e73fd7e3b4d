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
// rename. A store that cannot be read as an array is left as it is and named.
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

// Every task of the data folder's scheduled.json in file order; a missing, empty or
// unreadable file gives none (one that does not decode is logged under "schedule").
std::vector<ScheduledItem> read_scheduled_file(const std::filesystem::path& data);

// The tasks due in [from, to) (Unix seconds), canceled ones left out, by due time with
// file order kept among equal times.
std::vector<ScheduledItem> scheduled_tasks_between(const std::filesystem::path& data, std::int64_t from,
                                                   std::int64_t to);

// The title a task is shown with: the first line of its text, led by what it acts on.
std::string scheduled_task_title(const ScheduledItem& task);

}  // namespace bm::workflow
