// The news a watcher gathered while its workflow was still running, waiting beside the
// workflow's runs for the one follow-up run: runs/<id>/follow-up.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::workflow {

struct RunFollowUp {
  std::string bot;                 // the watcher that added lines last
  std::vector<std::string> lines;  // oldest first
  bool operator==(const RunFollowUp&) const = default;
};

std::filesystem::path follow_up_path(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// Lenient: none unless the file is an object with a "bot" text; a missing or odd
// "lines" is no lines, and entries that are not texts are skipped.
std::optional<RunFollowUp> read_follow_up(const std::filesystem::path& workflows_dir, std::int64_t workflow);

}  // namespace bm::workflow
