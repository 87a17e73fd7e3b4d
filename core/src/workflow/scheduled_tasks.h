// The data folder's scheduled-task store scheduled.json, a JSON array of task objects,
// changed only under the lock file .scheduled.lock beside it.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "system/json.h"

namespace bm::workflow {

std::filesystem::path scheduled_tasks_path(const std::filesystem::path& data);

// Appends the task and writes the array compactly through scheduled.json.tmp and a
// rename. A store that cannot be read as an array is left as it is and named.
[[nodiscard]] std::expected<void, std::string> append_scheduled_task(const std::filesystem::path& data,
                                                                     const Json& task);

}  // namespace bm::workflow
