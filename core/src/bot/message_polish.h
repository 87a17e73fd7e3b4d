#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// A bot post after the message style rules, with the rules that changed it in the order
// they first did: "markdown", "jargon", "emoji", "dash", "typography", "greeting",
// "closing", "marks", "length".
struct PolishedMessage {
  std::string text;
  std::vector<std::string> rules;
};

// One short plain message in the language: at most three sentences in 280 characters.
// Never fails; a message is never polished away into nothing.
PolishedMessage polish_bot_message(std::string_view text, std::string_view language);
// The line-keeping form for longer replies.
std::string polish_multiline_message(std::string_view text, std::string_view language, std::size_t max_chars);
// At most `max_chars` characters, cut back to a space in the second half and ended by "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace bm::bot
