#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace bm::mcp {

// <hub>/channels/<key>.jsonl for a channel name; "The channel needs a name." when
// nothing usable is left of it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> channel_file_path(const std::filesystem::path& hub,
                                                                    std::string_view channel);
// The hub's renamed channels (renamed.json), old name to new name; empty when none.
std::map<std::string, std::string> read_channel_renames(const std::filesystem::path& hub);

}  // namespace bm::mcp
