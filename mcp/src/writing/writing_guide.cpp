/*
 * Hands out the writing rules in the user's language, and checks and logs texts that are to be
 * stored. The language code is looked up once and kept in the shared context, where the guide and
 * the log entries both find it. The polish check either refuses a text, logging the refusal
 * itself, or returns what the gate cleared. That result has the form the logging function takes,
 * so an accepted text can be logged with the phrases that were rewritten or kept.
 */
#include "writing/writing_guide.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

#include "hub/hub_folders.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/polish_log.h"
#include "system/sentences.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

std::string project_display_name(const HubContext& project) {
  return hub::strip_hub_hash_suffix(project.hub_dir.filename().string());
}

}  // namespace

std::string ui_language_code(const ToolCallContext& context) {
  // A reference into the shared state, so the assignment below fills the cache for later calls. A
  // language changed afterwards is not noticed here.
  auto& cached = context.shared->ui_language;
  if (!cached) cached = std::string(system::resolve_language(system::data_dir()).code);
  return *cached;
}

const WritingRules& writing_guide_entry(const ToolCallContext& context) {
  std::string code = ui_language_code(context);
  if (const WritingRules* row = find_writing_rules(code)) return *row;
  return language_entry("en");
}

std::string writing_guide_text(const ToolCallContext& context) { return std::string(writing_guide_entry(context).rules); }

ToolReply writing_guide(const ToolCallContext& context) {
  const WritingRules& row = writing_guide_entry(context);
  system::log_line("tool", fmt::format("writing guide given in {}", row.name));
  // Only this path marks the guide as given; fetching the same rules through writing_guide_text
  // leaves the flag alone.
  context.shared->guide_given = true;
  return std::string(row.rules);
}

std::optional<std::string> check_message_length(std::string_view text) {
  // Sentences are checked first, so a text over both limits reports only them. The limits
  // themselves still fit: 300 characters pass, 301 give "301 characters".
  std::size_t sentences = system::split_sentences(text).size();
  if (sentences > kMessageSentences) return fmt::format("{} sentences", sentences);
  std::size_t chars = system::utf8_char_count(text);
  if (chars > kMessageChars) return fmt::format("{} characters", chars);
  return std::nullopt;
}

[[nodiscard]] std::expected<std::optional<PolishGateRecord>, std::string> check_polish_gate(const ToolCallContext& context,
                                                                              const HubContext& project,
                                                                              std::string_view kind,
                                                                              std::string_view verb,
                                                                              std::string_view text) {
  // With no slot to look at there is no gate. An empty optional means the text may go ahead
  // without a record; only the error value refuses it.
  if (!context.last_polish) return std::optional<PolishGateRecord>();
  // This can change the slot, so call it once per attempt: a second call with the same refused
  // text counts as sending it again and lets it through.
  PolishGateOutcome outcome = polish_gate(*context.last_polish, text);
  if (outcome.kind == PolishGateOutcome::Kind::sent_back) {
    system::log_line("polish", fmt::format("{}'s {} sent back: {} flagged phrase(s) still in it", context.caller, kind,
                                           outcome.still_in.size()));
    // The refused attempt is logged without a record, since the gate still holds it. Its entry
    // therefore carries the UI language and no phrase lists.
    record_polish_entry(context, project, kind, text, std::nullopt, {}, true);
    return std::unexpected(polish_refusal_text(verb, outcome.still_in));
  }
  if (outcome.kind == PolishGateOutcome::Kind::cleared && outcome.record)
    return PolishGateRecord{outcome.record->label, std::move(outcome.rewritten), std::move(outcome.ignored)};
  return std::optional<PolishGateRecord>();
}

void record_polish_entry(const ToolCallContext& context, const HubContext& project, std::string_view kind,
                         std::string_view text, const std::optional<PolishGateRecord>& record,
                         const std::vector<std::string>& stripped, bool sent_back) {
  system::PolishLogEntry entry;
  entry.kind = std::string(kind);
  entry.agent = context.caller;
  entry.project = project_display_name(project);
  entry.chars = system::utf8_char_count(text);
  entry.sent_back = sent_back;
  entry.stripped = stripped;
  // With a record, the language is the one the text was polished in; without one, the UI language
  // stands in.
  if (record) {
    entry.lang = record->language;
    entry.polished = true;
    entry.rewritten = record->rewritten;
    entry.ignored = record->ignored;
    // Each flagged phrase is in exactly one of the two lists, so 2 rewritten and 1 ignored give 3
    // flagged.
    entry.flagged = record->rewritten.size() + record->ignored.size();
    system::log_line("polish", fmt::format("{}'s {} in {}: {} flagged phrase(s) rewritten, {} ignored", context.caller,
                                           kind, entry.project, record->rewritten.size(), record->ignored.size()));
  } else {
    entry.lang = ui_language_code(context);
  }
  if (!stripped.empty())
    system::log_line("polish",
                     fmt::format("{}'s {} cleaned: {} taken off", context.caller, kind, fmt::join(stripped, ", ")));
  // The entry is moved away here, so log lines that read its fields have to come before.
  system::append_polish_log(system::data_dir(), std::move(entry));
}

}  // namespace bm::mcp
