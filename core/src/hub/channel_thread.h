// Reading one message's thread and quoting a message into another channel.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hub/channel_messages.h"

namespace bm::hub {

// The thread of the message at `position`: its root, found by climbing the replies
// (stopping at a repeated or unreadable parent), then every later message answering one
// of the thread's, in file order, among the 5,000 messages after the root. Empty when no
// message is there.
std::vector<ChannelMessage> build_channel_thread(const std::filesystem::path& hub, std::string_view channel,
                                                 std::uint64_t position);

// The text a shared message is posted with: the note, a header naming author and
// channel, the message quoted line by line (at most 2,000 characters, with "@" made inert)
// and a reference back to it.
std::string shared_message_text(std::string_view note, const ChannelMessage& message, std::string_view channel,
                                std::uint64_t id);

// Posts the quote into `to` under `author`; refused between one channel and itself, to
// or from a direct channel, and for a message or target channel that does not exist.
[[nodiscard]] std::expected<ChannelMessage, std::string> share_channel_message(const std::filesystem::path& hub,
                                                                              std::string_view channel,
                                                                              std::uint64_t id, std::string_view to,
                                                                              std::string_view note,
                                                                              std::string_view author);

}  // namespace bm::hub
