#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp {

// A channel message as the user reads it: one line, without Markdown, emoji, dashes,
// greetings, closings or doubled marks. The labels name what was taken off, in step
// order: "markdown", "emoji", "dash", "greeting", "closing", "marks".
struct PolishedText {
  std::string text;
  std::vector<std::string> labels;
};

// Never fails: a text the cleaning would empty comes back as given (trimmed), unlabelled.
PolishedText polish_message_text(std::string_view text);

}  // namespace bm::mcp
