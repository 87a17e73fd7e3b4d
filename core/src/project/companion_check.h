#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::project {

// Whether the companion program answers `--version`, as onboarding shows it.
struct CompanionCheck {
  bool ready = false;
  std::optional<std::string> path;     // the path as given, in display form
  std::optional<std::string> version;  // only when ready
  std::optional<std::string> error;    // one sentence; none when ready
  bool operator==(const CompanionCheck&) const = default;
};

// Runs the companion with `--version` under the limit, or answers from the memory of an
// earlier success while its file (path, size, mode, modification time) is unchanged.
// Never fails as a whole: every problem becomes `error`. Blocks for up to the limit.
CompanionCheck check_companion(const std::optional<std::filesystem::path>& path, std::chrono::nanoseconds limit);

}  // namespace bm::project
