/*
 * Builds the instruction text for anyone writing in a channel: fixed rules with the language and
 * limits filled in, followed by the writing rules found for that language.
 */
#include "bot/channel_rules.h"

#include <fmt/format.h>

#include "system/language.h"
#include "system/writing_rules.h"

namespace bm::bot {

namespace {
// Both limits appear only in the wording of the prompt; nothing here measures or cuts a message.
constexpr int kMaxSentences = 3;
constexpr int kMaxChars = 280;
}  // namespace

std::string channel_message_rules(std::string_view code, std::string_view name) {
  std::string text = fmt::format(
      "Channel message rules: write strictly in {} ({}) in natural, everyday language. Avoid developer jargon and raw "
      "internal tags (no \"probe exited\", git hashes, \"[gh:#]\", \"[wf:]\", \"[ref:]\", \"[hn]\", \"[mail:]\", "
      "\"[crm:]\", \"[cal:]\", \"[web:]\", status arrows like \"todo -> done\", raw URL dumps, complex file or directory "
      "paths like \"~/.cache/...\", \"scripts/...\", \"src/...\", or \"desktop/core/...\", shell or code commands like "
      "\"python3 ...\", \"git -C ...\", \"uv run ...\", \"sh ...\", or CLI \"--flag\" lists, numbered step-by-step "
      "machine instructions, or stack traces); explain what happened in plain words. Keep it short and easy to scan: "
      "at most {} short sentences and under {} characters total, leading with the key point. Plain text only: no "
      "markdown formatting, headings, bullet lists, numbered instruction lists, emojis, em-dashes, greetings, or "
      "sign-offs.",
      name, code, kMaxSentences, kMaxChars);
  // The code is normalised just for the lookup, while the text shows it as given. A language
  // without a row gets the English rules, still under the requested name and code.
  const system::WritingRules* row = system::find_writing_rules(system::normalize_language(code).code);
  if (!row) row = system::find_writing_rules("en");
  // With no rules to add, the heading is left out too and the channel rules stand alone.
  if (!row || row->rules.empty()) return text;
  return fmt::format("{}\nWriting rules for {} ({}):\n{}", text, name, code, row->rules);
}

}  // namespace bm::bot
