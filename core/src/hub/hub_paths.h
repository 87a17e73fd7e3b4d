#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::hub {

// The names of the folders and files inside a project's hub folder. The desktop program
// and the companion read and write the same hub, so every path into it is spelled from
// these names.

// Folders.
inline constexpr std::string_view kIssuesFolder = "issues";
inline constexpr std::string_view kIssueArchiveFolder = "archive";  // inside `issues`
inline constexpr std::string_view kMissionsFolder = "missions";
inline constexpr std::string_view kDocsFolder = "docs";
inline constexpr std::string_view kChannelsFolder = "channels";
inline constexpr std::string_view kAlertsFolder = "alerts";
inline constexpr std::string_view kMindsFolder = "minds";
inline constexpr std::string_view kCounterexamplesFolder = "counterexamples";
inline constexpr std::string_view kAfterMergeRunningFolder = "after-merge-running";
inline constexpr std::string_view kGradingLocksFolder = "grading-locks";
inline constexpr std::string_view kEventsFolder = "events";
inline constexpr std::string_view kArchMapFolder = "archmap";
inline constexpr std::string_view kBotsFolder = "bots";

// Files.
inline constexpr std::string_view kFolderFile = "folder.json";
inline constexpr std::string_view kUnlistedFile = "unlisted";
inline constexpr std::string_view kNameFile = "name";
inline constexpr std::string_view kTicketPrefixFile = "ticket-prefix";
inline constexpr std::string_view kTargetFile = "target";
inline constexpr std::string_view kFinishFile = "finish";
inline constexpr std::string_view kAgentDefaultsFile = "agent-defaults.json";
inline constexpr std::string_view kLegacyAgentFile = "agent";  // read once, then replaced by agent-defaults.json
inline constexpr std::string_view kSeenFile = "seen.json";
inline constexpr std::string_view kRenamedFile = "renamed.json";
inline constexpr std::string_view kWebhookFile = "webhook.json";
inline constexpr std::string_view kRulesFile = "rules.md";
inline constexpr std::string_view kBoardTidyFile = "board-tidy.json";
inline constexpr std::string_view kEventsFile = "events.jsonl";  // inside `events`
inline constexpr std::string_view kArchMapFile = "map.json";     // inside `archmap`

inline std::filesystem::path issues_folder(const std::filesystem::path& hub) { return hub / kIssuesFolder; }
inline std::filesystem::path issue_archive_folder(const std::filesystem::path& hub) {
  return hub / kIssuesFolder / kIssueArchiveFolder;
}
inline std::filesystem::path missions_folder(const std::filesystem::path& hub) { return hub / kMissionsFolder; }
inline std::filesystem::path mission_file(const std::filesystem::path& hub, std::int64_t id) {
  return hub / kMissionsFolder / (std::to_string(id) + ".json");
}

}  // namespace bm::hub
