#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mission {

// The start order every starter returns; the session starter of the application turns
// it into an agent session. Nothing here starts a process.
struct IssueStartPlan {
  std::optional<std::int64_t> mission;
  std::string engine;
  std::string effort;
  std::filesystem::path folder;
  std::string prompt;
  std::string agent_label;
  std::string hub_folder;
  std::string project_folder;
  std::optional<std::string> resume;
  std::int64_t issue = 0;
  bool operator==(const IssueStartPlan&) const = default;
};

}  // namespace bm::mission
