#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hub_tools.h"
#include "writing/writing_rules.h"

namespace bm::mcp {

// Messages the user reads stay within this many sentences and characters.
inline constexpr std::size_t kMessageSentences = 3;
inline constexpr std::size_t kMessageChars = 300;

// The UI language code, cached for the rest of the process.
std::string ui_language_code(const ToolCallContext& context);
// The guide row of the UI language (English when it has none).
const WritingRules& writing_guide_entry(const ToolCallContext& context);
std::string writing_guide_text(const ToolCallContext& context);

// The `writing_guide` tool: the guide in the user's language; marks it given.
ToolReply writing_guide(const ToolCallContext& context);

// Nothing when the message fits, else "{n} sentences" or "{n} characters".
std::optional<std::string> check_message_length(std::string_view text);

// What the polish gate let through: the last polish call's language and the flagged
// phrases that were rewritten and that stayed.
struct PolishGateRecord {
  std::string language;
  std::vector<std::string> rewritten;
  std::vector<std::string> ignored;
};
// `kind` is "message" (verb "posted"), "doc" or "comment" (verb "saved"). The refusal
// sends a text back once while it still holds phrases the last polish call flagged.
[[nodiscard]] std::expected<std::optional<PolishGateRecord>, std::string> check_polish_gate(const ToolCallContext& context,
                                                                              const HubContext& project,
                                                                              std::string_view kind,
                                                                              std::string_view verb,
                                                                              std::string_view text);
// One polish log entry for a stored text, with its log lines.
void record_polish_entry(const ToolCallContext& context, const HubContext& project, std::string_view kind,
                         std::string_view text, const std::optional<PolishGateRecord>& record,
                         const std::vector<std::string>& stripped, bool sent_back);

}  // namespace bm::mcp
