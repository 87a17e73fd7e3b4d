// A stored channel message as the window receives it.
#pragma once
#include <vector>

#include "hub/channel_messages.h"
#include "system/json.h"

namespace bm::app::wire {

// id, author, text, time, notice, then reply_to, choices, withdraws and reason only when present.
Json serialize_comment_view(const hub::ChannelMessage& message);
Json serialize_comment_views(const std::vector<hub::ChannelMessage>& messages);

}  // namespace bm::app::wire
