#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::workflow {

// The file of a channel: channels/<clean name>.jsonl in the hub.
std::expected<std::filesystem::path, std::string> channel_file(const std::filesystem::path& hub,
                                                               std::string_view channel);

// Appends one plain message (no reply, no choices) to the channel's log; gives its id,
// the byte offset just past its line feed.
std::expected<std::uint64_t, std::string> post_channel_message(const std::filesystem::path& hub,
                                                               std::string_view channel, std::string_view author,
                                                               std::string_view text);

}  // namespace bm::workflow
