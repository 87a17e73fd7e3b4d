#pragma once
#include <string>
#include <string_view>

namespace bm::bot {

// What every agent and bot writing for the user's channels is told: the channel message
// rules, then the writing rules of the language.
std::string channel_message_rules(std::string_view code, std::string_view name);

}  // namespace bm::bot
