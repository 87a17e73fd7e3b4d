// A mission merged while its agent is still in its turn: the log says so, since the
// session is closed only once the turn ends.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "hub/mission_record.h"

namespace bm::merge {

// The first session of the data folder (in id order) whose record works in the folder.
std::optional<std::string> session_working_in(const std::filesystem::path& data, const std::filesystem::path& folder);

// Logs under "mission" when the mission's session folder has a session whose agent has
// not ended its turn; nothing otherwise. The merge goes on either way.
void note_merge_without_waiting(const std::filesystem::path& data, const hub::Mission& mission);

}  // namespace bm::merge
