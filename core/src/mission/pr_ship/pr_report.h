// The title, body and grading scorecard of a pull request for the commits a head ref
// has and a base ref lacks, built from the hub's mission records.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mission {

struct PrFileChange {
  std::string path;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
  std::string category;  // "core", "docs", "tests" or "config"
  bool operator==(const PrFileChange&) const = default;
};

struct PrReport {
  std::string title;
  std::string body;
  std::uint64_t commit_count = 0;
  std::vector<std::int64_t> mission_ids;  // newest mention first, each once
  std::vector<PrFileChange> core_files;
  std::vector<PrFileChange> supporting_files;
};

// Keys title, body, commitCount, missionIds, coreFiles, supportingFiles.
Json to_json(const PrReport& report);

[[nodiscard]] std::expected<PrReport, std::string> pr_report(const std::filesystem::path& repo,
                                                             const std::filesystem::path& hub, std::string_view base,
                                                             std::string_view head,
                                                             const std::optional<std::string>& rule_reason);

std::string classify_changed_path(std::string_view path);
// The first non-blank line, trimmed, "|" escaped, cut to `max` characters with "...".
std::string one_line_summary(std::string_view text, std::size_t max);
std::optional<std::int64_t> mission_number_from_subject(std::string_view subject);
std::vector<std::int64_t> mission_numbers_in_subjects(const std::vector<std::string>& subjects);

}  // namespace bm::mission
