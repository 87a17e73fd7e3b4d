#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/companion_check.h"
#include "system/json.h"

namespace bm::mission {

// `onboarding.json` in the data folder. Keys of other versions ride along, in their
// order, after the two this version knows.
struct OnboardingFile {
  bool first_run_done = false;
  bool toured = false;
  Json other = Json::object();
};

struct AgentToolInfo {
  std::string engine;  // "claude", "codex", "grok" or "antigravity"
  std::string name;    // as shown
  bool installed = false;
  bool operator==(const AgentToolInfo&) const = default;
};

// A git repository found in the projects folder.
struct DiscoveredProject {
  std::string path;
  std::string name;
  bool already_added = false;
  bool operator==(const DiscoveredProject&) const = default;
};

// What the window needs to decide between the first-run screen, the tour and neither.
struct OnboardingStatus {
  bool first_run_done = false;
  bool toured = false;
  bool tour_open = false;
  project::CompanionCheck zor;
  std::vector<AgentToolInfo> agents;
  std::vector<DiscoveredProject> discovered_projects;
};

Json to_json(const project::CompanionCheck& check);
Json to_json(const OnboardingStatus& status);

// Where the status looks: the companion, the agents' search path and the folders that
// may hold the user's repositories.
struct OnboardingInputs {
  std::optional<std::filesystem::path> zor;
  std::string search_path;
  std::vector<std::filesystem::path> roots;
};
// The inputs of this process: the bundled companion, the agent search path and the
// projects folder.
OnboardingInputs onboarding_inputs();

// None for a missing file and for one that is not exactly one well-formed record.
std::optional<OnboardingFile> read_onboarding_file(const std::filesystem::path& data);
[[nodiscard]] std::expected<void, std::string> write_onboarding_file(const std::filesystem::path& data,
                                                                     const OnboardingFile& file);
std::string onboarding_file_text(const OnboardingFile& file);

// At most 20 repositories, those not yet added first, then by name.
std::vector<DiscoveredProject> discover_projects(const std::filesystem::path& data,
                                                 const std::vector<std::filesystem::path>& roots);
// claude, codex, grok, antigravity, in this order; remembered while no folder of the
// search path changes.
std::vector<AgentToolInfo> detect_agent_tools(std::string_view search_path);
// A folder (links followed) in which git finds a repository.
bool importable_repository(const std::filesystem::path& folder);

// These block for up to about ten seconds (the companion check).
OnboardingStatus onboarding_status(const std::filesystem::path& data, const OnboardingInputs& inputs);
// The status with this process's inputs, as the window's onboarding check asks for it.
OnboardingStatus gather_onboarding_status(const std::filesystem::path& data);
// Records the first run as done and opens the tour unless it was seen; only writing
// the onboarding file can fail.
[[nodiscard]] std::expected<OnboardingStatus, std::string> complete_onboarding(
    const std::filesystem::path& data, const std::vector<std::string>& import_paths, const OnboardingInputs& inputs);
[[nodiscard]] std::expected<void, std::string> complete_tour(const std::filesystem::path& data);

}  // namespace bm::mission
