#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/stamps.h"
#include "system/json.h"

namespace bm::project {

// One channel of a hub as its file in `channels/` and the read mark in `seen.json` give it.
struct ChannelSummary {
  std::string name;
  std::optional<StampTime> last_at;  // the file's modification time
  std::uint64_t seen = 0;            // read mark: byte offset read up to
  std::uint64_t size = 0;            // the file's length
};

// "general" first (with or without a file), then the channels with a ".jsonl" file in
// ascending byte order of their names; direct channels ("@...") only when not empty.
std::vector<ChannelSummary> channel_summaries(const std::filesystem::path& hub_folder);

// The channel names as the summaries list them: "general" first, then the others.
std::vector<std::string> list_channels(const std::filesystem::path& hub_folder);

// How many of the channel's newest messages there are, at most `limit`: read from the
// end of its log in windows of `limit` KiB that grow fourfold until they hold enough
// complete lines or the whole file. A line that is not a message is skipped and logged.
std::size_t recent_channel_message_count(const std::filesystem::path& hub_folder, std::string_view channel,
                                         std::size_t limit);

// Messages after the read mark that call for the user, at most 100: not the user's own,
// not withdrawals, and neither a question closed by a later reply nor a notice on one.
std::uint64_t count_unread(const std::filesystem::path& hub_folder, std::string_view channel, std::uint64_t seen,
                           std::uint64_t size);

struct ChannelRow {
  std::string name;
  std::uint64_t unread = 0;
  std::uint64_t updated = 0;  // Unix milliseconds of the last write; 0 without messages
};

Json channel_row_to_json(const ChannelRow& row);

// The rows of the hub's channels, unread counts kept while a channel's file and read
// mark are unchanged.
std::vector<ChannelRow> channel_rows(const std::filesystem::path& hub_folder);

std::size_t unread_cache_size();
void clear_unread_cache_for_testing();

}  // namespace bm::project
