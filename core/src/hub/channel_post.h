#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/channel_messages.h"
#include "system/json.h"

namespace bm::hub {

// The file of a channel: channels/<clean name>.jsonl in the hub.
[[nodiscard]] std::expected<std::filesystem::path, std::string> channel_file(const std::filesystem::path& hub,
                                                               std::string_view channel);

// When the channel's message file last changed, as Unix seconds with the nanoseconds as
// fraction; none for a missing or empty file.
std::optional<double> channel_modified(const std::filesystem::path& hub, std::string_view channel);

// The size in bytes of the channel's message file: how much of it a reader has seen;
// 0 for a file that cannot be read.
std::uint64_t channel_message_file_size(const std::filesystem::path& hub, std::string_view channel);

// The hub's read marks (`seen.json`): channel name to the byte offset read up to; an
// empty object when the file is missing or holds no object.
Json read_seen_marks(const std::filesystem::path& hub);

// Records in the hub's `seen.json`, under the channel's name, the length of its log (the
// number of its last message). A mark already there or past it, or a channel without a
// log, leaves the file as it is.
[[nodiscard]] std::expected<void, std::string> mark_channel_seen(const std::filesystem::path& hub,
                                                                std::string_view channel);

// Appends one plain message (no reply, no choices) to the channel's log; gives its id,
// the byte offset just past its line feed.
[[nodiscard]] std::expected<std::uint64_t, std::string> post_channel_message(const std::filesystem::path& hub,
                                                               std::string_view channel, std::string_view author,
                                                               std::string_view text);

// Everything a line can carry besides its author and text.
struct ChannelPost {
  bool notice = false;
  std::optional<std::uint64_t> reply_to;
  std::optional<std::vector<std::string>> choices;
  bool withdraws = false;
  std::optional<std::string> reason;
};

// Checks the reply target (it must be a message of the channel) and the choices, then
// appends the line under the log's lock, so that its id is the offset its own write
// ended at. Gives the message as stored.
[[nodiscard]] std::expected<hub::ChannelMessage, std::string> post_channel_line(const std::filesystem::path& hub,
                                                                  std::string_view channel, std::string_view author,
                                                                  std::string_view text, const ChannelPost& post);

}  // namespace bm::hub

namespace bm::hub {

// Deletes a channel's log with its two side files and its read mark. The default channel
// is refused; a channel without a log is no failure.
[[nodiscard]] std::expected<void, std::string> delete_hub_channel(const std::filesystem::path& hub,
                                                                  std::string_view channel);

// Renames a channel with its two side files and its read mark; gives the name it has
// afterwards (the new name trimmed, without leading "#"). The default channel and direct
// channels keep their names, and no channel takes the default channel's name.
[[nodiscard]] std::expected<std::string, std::string> rename_hub_channel(const std::filesystem::path& hub,
                                                                        std::string_view channel,
                                                                        std::string_view to);

}  // namespace bm::hub
