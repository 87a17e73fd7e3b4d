// Putting a prepared agent start of a mission or issue into effect: typed into a live
// session, refused as a duplicate, a sleeping desk session woken, a new terminal session,
// or a window-less run.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/cmdline.h"
#include "agent/session_launch.h"
#include "agent/session_sleep.h"
#include "agent/session_start.h"
#include "mission/board/issue_start_plan.h"

namespace bm::app::sessions {

struct MissionSessionStart {
  std::optional<std::uint64_t> mission;
  std::string engine;
  std::string effort = "default";
  std::string directory;
  std::string prompt;
  std::string author;
  std::string hub;
  std::string project_folder;
  std::optional<std::string> model;
  std::uint64_t issue = 0;
  bool operator==(const MissionSessionStart&) const = default;
};

// The start order a launch prepared, as a session start.
MissionSessionStart mission_session_start(const mission::IssueStartPlan& plan,
                                          const std::optional<std::string>& model = std::nullopt);

// The request the terminal start takes; the chosen model travels as BRINDLEMOR_MODEL.
agent::SessionLaunch mission_session_request(MissionSessionStart start);

// What a window-less run is handed.
struct HeadlessRun {
  MissionSessionStart start;
  std::filesystem::path data;
  std::string approval;
};

// The ways out of this process a start takes; the defaults are the real ones.
struct MissionSessionServices {
  std::function<std::optional<std::filesystem::path>()> zor;
  std::function<agent::RulesDelivery(const std::filesystem::path& data)> rules;
  // One builder for both the terminal start and the wake, as the approval and rules say.
  std::function<agent::CommandBuilder(const std::string& approval, const agent::RulesDelivery& rules)> command;
  std::function<void(HeadlessRun)> run_headless;
  // Told the project folder whose mission failed at its start, for the window to show it.
  std::function<void(const std::string& project)> start_failed;
};
MissionSessionServices default_mission_session_services();

// The wake resumes the conversation with the same command a terminal start would use.
agent::ResumeCommandBuilder resume_builder(agent::CommandBuilder command);

// The id of the session that took the request; none when the agent runs without a window.
std::optional<std::string> start_mission_session(MissionSessionStart start);
std::optional<std::string> start_mission_session(MissionSessionStart start, const MissionSessionServices& services);

// The agent's live, awake session in the hub: its host runs.
std::optional<std::string> folder_sessions(const std::filesystem::path& data, const std::string& author,
                                           const std::filesystem::path& hub);
// The mission's session that is not asleep.
std::optional<std::string> awake_sessions(const std::filesystem::path& data, const std::filesystem::path& hub,
                                          std::int64_t mission);

}  // namespace bm::app::sessions
