#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "system/json.h"
#include "wire/mission_view.h"

namespace bm::app::bodies {

// The window's record of one mission. `ticket` and `issue` name the issue that names the
// mission (without a ticket the hub is asked by the mission's number); `place` is its
// merge-line place, when it has one. Never fails: what cannot be read is left out.
wire::MissionView build_mission_view(const std::filesystem::path& hub_folder, const hub::Mission& mission,
                                     std::optional<std::string> ticket, std::optional<std::int64_t> issue,
                                     std::optional<std::uint64_t> place = {});

// The mission's own attachments, then the files of its issue (resolved to absolute
// paths), each path once.
std::vector<std::string> mission_attachments(const std::filesystem::path& hub_folder, const hub::Mission& mission,
                                             std::optional<std::int64_t> issue);

// The form in which two spellings of one attachment path compare equal: trimmed,
// without a verbatim prefix, slashes only, no trailing slash.
std::string attachment_path_key(std::string_view path);

// Every mission of the hub as the mission list answers it, newest first, with merge-line
// places and ticket keys; at most 50 merged ones, in their short form. Never fails:
// unreadable files are left out.
std::vector<wire::MissionView> mission_views(const std::filesystem::path& hub_folder);
Json mission_list(const std::filesystem::path& hub_folder);

}  // namespace bm::app::bodies
