#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hub/mission_record.h"

namespace bm::project {

// Missions whose agent ended its turn and idles at its prompt: id to progress note.
struct IdlePrompt {
  std::unordered_map<std::uint64_t, std::string> notes;
  std::optional<double> look_again;  // Unix seconds
};

// Which candidate missions have an agent session idling at its prompt, and when to look
// again. The session side installs the real source; until then no session idles.
struct IdleSessions {
  std::unordered_set<std::uint64_t> idle;
  std::optional<double> look_again;
};
using IdleSessionSource =
    std::function<IdleSessions(const std::filesystem::path& data_folder, const std::filesystem::path& hub_folder,
                               const std::vector<std::uint64_t>& candidates)>;
void install_idle_session_source(IdleSessionSource source);

// Whether a mission could be idling: running with a directory and none of the marks
// finished, conflict, stuck, queued, paused or blocked.
bool idle_candidate(const hub::Mission& mission);

// Logs the missions of the hub that began or stopped idling since the last call.
void log_idle_transitions(const std::filesystem::path& hub_folder,
                          const std::unordered_map<std::uint64_t, std::string>& idle);

// The idle-prompt map of a project's open missions, in their order.
IdlePrompt idle_prompt_missions(const std::filesystem::path& data_folder, const std::filesystem::path& hub_folder,
                                const std::vector<hub::Mission>& open);

// A mission's progress note with its white space collapsed; empty when it has none.
std::string progress_note(const hub::Mission& mission);

}  // namespace bm::project
