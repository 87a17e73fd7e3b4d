// Handing a message the user posted in a channel to the agent sessions it addresses:
// the direct channel's session, or the sessions named with "@". Shared by the window's
// send and post commands.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "agent/channel_delivery.h"
#include "hub/channel_messages.h"

namespace bm::app::commands {

// Whether the message can address anyone at all; only then are session folders read.
bool may_address_sessions(std::string_view channel, std::string_view text);

// Hands the stored message over and logs one line per session under "channel". The
// outcome is the first problem met, else the first delivery; "ended" for a direct
// channel whose session is gone, "none" when nobody was addressed.
agent::DeliveryOutcome deliver_user_message(const std::string& project, std::string_view channel,
                                            const hub::ChannelMessage& posted,
                                            const std::optional<agent::RepliedMessage>& replied);

// The window's word for an outcome; a message typed by the user is never queued.
std::string_view delivery_word(agent::DeliveryOutcome outcome);

}  // namespace bm::app::commands
