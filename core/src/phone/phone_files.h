// What the phone's issue attachment and file requests share: whether a file may leave the
// computer for an issue, a read that stops at the size limit, and one text member of a body.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/json.h"
#include "system/unique_fd.h"

namespace bm::phone {

inline constexpr std::uint64_t kAttachmentLimit = 26214400;

// True when the real path (links already resolved) lies inside the project's folder or
// inside the issue's own files folder of the hub, compared part by part.
bool attachment_within_bounds(const std::filesystem::path& project_folder, const std::filesystem::path& hub,
                              std::int64_t issue, const std::filesystem::path& real_path);
// The whole file, closed afterwards; refused past the limit.
std::expected<std::string, std::string> read_attachment_capped(system::UniqueFd file);
// The member when it is a text; the empty text for anything else.
std::string json_text_member(const Json& value, std::string_view key);

}  // namespace bm::phone
