#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hub/channel_messages.h"

namespace bm::agent {

// Agents' questions to the user: a channel message with answer buttons, answered by
// the user's reply that equals one of them, taken back by a withdrawal notice.

// The reason of a withdrawal as one line: none when absent or only white space, its
// white space collapsed otherwise; refused over 120 characters.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> one_line_reason(const std::optional<std::string>& reason);

[[nodiscard]] std::expected<hub::ChannelMessage, std::string> post_with_choices(
    const std::filesystem::path& hub, std::string_view channel, std::string_view author, std::string_view text,
    bool notice, std::optional<std::uint64_t> reply_to, const std::optional<std::vector<std::string>>& choices);

// Only the asker takes back a question, and only while it is open; the notice goes
// under the question and announces nothing.
[[nodiscard]] std::expected<hub::ChannelMessage, std::string> withdraw_question(const std::filesystem::path& hub,
                                                                  std::string_view channel, std::uint64_t id,
                                                                  std::string_view caller,
                                                                  const std::optional<std::string>& reason);

// Message id to the id of its thread's first message, shared by the walks of one listing.
using ThreadMemo = std::unordered_map<std::uint64_t, std::uint64_t>;
std::uint64_t thread_root(const std::filesystem::path& hub, std::string_view channel, std::uint64_t id,
                          ThreadMemo& memo);

// The messages after `id` (at most `limit` read) that belong to its thread, without
// notices and without those of `leave_out`, in log order.
std::vector<hub::ChannelMessage> thread_replies(const std::filesystem::path& hub, std::string_view channel,
                                                std::uint64_t id, std::string_view leave_out, std::size_t limit);

}  // namespace bm::agent
