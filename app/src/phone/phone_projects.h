// What the phone's home screen lists: the projects with their mission and issue counts
// and their channels, and where new projects go.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "phone/phone_hooks.h"
#include "phone/phone_reply.h"
#include "system/json.h"

namespace bm::app::phone_data {

// Seconds since 2001 as Unix seconds: clamped at 0, rounded, null when not finite.
Json phone_time(double since_2001);
// One item per channel: name, unread, updated, author, preview, time.
Json phone_channel_items(const std::filesystem::path& hub);
// "~" and the rest when the folder lies in the home folder, else the folder as it is.
std::string shown_place(const std::filesystem::path& folder, const std::filesystem::path& home);
// GET projects.
phone::PhoneReply phone_project_list(const phone::PhoneDataRequest& request, const std::filesystem::path& data,
                                     const std::vector<hub::ProjectHub>& hubs);

}  // namespace bm::app::phone_data
