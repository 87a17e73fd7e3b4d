#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/stamps.h"
#include "workflow/workflow_file.h"

namespace bm::project {

// The sidebar's entry for one workflow: the five keys of its definition file it shows.
struct WorkflowMeta {
  std::optional<FileStamp> stamp;  // of the file when it was parsed
  workflow::Routine routine;
  std::string name;
  std::optional<std::string> folder;
  std::chrono::steady_clock::time_point read_at;  // orders cache eviction only
  std::uint64_t id = 0;
  double created = 0;
};

// One entry per readable definition file ("<number>.json") of a project's workflow
// folder, by ascending number. Unchanged folders and files come from stamp-checked
// caches; `reads` grows by the files parsed anew.
std::vector<WorkflowMeta> read_sidebar_workflows(const std::filesystem::path& folder, std::uint64_t& reads);

// The definition file's sidebar keys: `id`, `name`, `folder`, `routine`, `created`,
// as an object (other keys skipped, none twice) or an array of the five in that order.
[[nodiscard]] std::expected<WorkflowMeta, std::string> parse_workflow_meta(std::string_view text);

// The number a definition file name carries ("-3.json" is -3), or none.
std::optional<std::int64_t> workflow_file_number(std::string_view file_name);

// Removes metadata entries parsed at least `max_age` ago and listings of folders that
// are gone; a zero age empties both caches.
void trim_workflow_caches(std::chrono::steady_clock::duration max_age);

}  // namespace bm::project
