// How far back a bot hand-off's chain reaches: the messages of the project's other
// channels in the same stretch since the user last wrote, and the channels that changed
// recently.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hub/channel_messages.h"

namespace bm::bot {

struct HandoffReach {
  bool person_seen = false;  // a message of the user at or before the hand-off
  double person_time = 0;    // the latest one, seconds since 1970
  // Channel by channel, newest file first; each channel's messages in file order.
  std::vector<hub::ChannelMessage> messages;
  std::size_t channels_read = 0;
  std::size_t quiet_channels = 0;  // of those, unchanged for more than 600 seconds
};

// Whether each author name is the user's label, worked out once per name.
using SelfNameMemo = std::unordered_map<std::string, bool>;

// The pair moved on to the user's latest message (notices never count) whose time is
// after the pair's and not after `limit`.
void latest_person_time(bool& person_seen, double& person_time, const std::vector<hub::ChannelMessage>& messages,
                        double limit, SelfNameMemo& memo);

// The other channels' messages up to the hand-off channel's last one, newest channels
// first, stopping at the user's last message, after 20 channels or at a channel a day
// older than the hand-off. Never fails.
HandoffReach gather_handoff_chain(const std::filesystem::path& hub, std::string_view channel,
                                  const std::vector<hub::ChannelMessage>& recent, double now);

// The hub's other channels, in listing order, whose message file changed at or after
// `since` (seconds since 1970).
std::vector<std::string> recent_other_channels(const std::filesystem::path& hub, std::string_view channel,
                                               double since);

}  // namespace bm::bot
