#pragma once
#include <optional>
#include <vector>

#include "hub/hub_folders.h"

namespace bm::mission {

// The hub of the default assistant project: the one whose project folder is "assistant"
// in the projects folder; none when no listed project lives there.
std::optional<hub::ProjectHub> find_assistant_project(const std::vector<hub::ProjectHub>& hubs);

}  // namespace bm::mission
