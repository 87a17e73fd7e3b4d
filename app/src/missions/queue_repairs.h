// Repairs of queued missions that would otherwise never start. Each changes only the
// record in memory and says whether it did; the caller saves.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::app::missions {

using SessionAliveCheck = std::function<bool(const std::string& agent_label)>;

// A queued mission without a folder still held by the label of a session that is gone.
bool free_from_gone_session(hub::Mission& mission, const std::filesystem::path& data,
                            const SessionAliveCheck& alive);
// A hand-over whose mission was queued but never picked up: let the queue start it.
bool mark_handover_auto(hub::Mission& mission, const mission::Hub& hub, double now);

}  // namespace bm::app::missions
