// The phone data feeds: every admitted phone request that the server's own operations
// and the phone tools do not take, routed by method and path.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/hub_folders.h"
#include "phone/phone_hooks.h"
#include "phone/phone_reply.h"
#include "system/json.h"

namespace bm::app::phone_data {

// A project's id towards the phone: the last 8 bytes of its hub folder name, or the
// whole name when it is 8 bytes or shorter or cutting would split a character.
std::string phone_project_id(std::string_view hub_folder);
// The first project hub whose phone id is the id.
std::optional<hub::ProjectHub> find_project_by_id(const std::vector<hub::ProjectHub>& hubs, std::string_view id);
// An empty body gives {}; one JSON value gives it; anything else the 400 reply.
std::expected<Json, phone::PhoneReply> read_request_json(std::string_view body);
// The path split at "/" with empty segments kept, each percent-decoded ("+" stays).
std::vector<std::string> path_segments(std::string_view path);

phone::PhoneReply route_phone_data(const phone::PhoneDataRequest& request);

// Hands the phone server its webhook receiver, its data feeds and the phone tools; once
// per process.
void install_phone_routes();

}  // namespace bm::app::phone_data
