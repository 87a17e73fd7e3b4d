#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store_json.h"

namespace bm::mcp {

// Missions as JSON objects straight from <hub>/missions/<id>.json; unknown keys survive.

std::filesystem::path mission_file_path(const HubContext& ctx, std::int64_t id);

// The mission with its status put into one of the four known words.
std::optional<Json> read_mission_json(const HubContext& ctx, std::int64_t id);
// Any status but planning, running, waiting and merged becomes planning.
void normalize_mission_status(Json& mission);

// Saves the caller's whole new record: a merged mission stays merged, a finish waits
// for its waiting ticket, the wait follows the ticket, and the merge-line stamp is kept.
[[nodiscard]] std::expected<Json, std::string> save_mission_json(const HubContext& ctx, const Json& mission);

// Brings the mission's waiting state into line with its ticket (or no ticket).
void reconcile_mission_wait(Json& mission, const Json* ticket);

// Running, finished, not blocked, not stuck, with a branch: waiting for its merge.
bool mission_in_line(const Json& mission);

// The `criteria` entries that are objects.
std::vector<Json> mission_criteria(const Json& mission);
// "running" when the mission has a criterion, else "planning".
std::string mission_default_status(const Json& mission);

// Keeps the mission's board ticket in step with the mission; errors are logged, not
// returned. True when a ticket changed.
bool sync_mission_tickets(const HubContext& ctx, const Json& mission, const std::vector<Json>* tickets,
                          bool suggested);

}  // namespace bm::mcp
