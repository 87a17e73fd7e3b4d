/*
 * Reports which known steering phrases a text contains, by looking up each table phrase in a
 * lowered copy of it and collecting the signal names.
 */
#include "browser/read_text_safety.h"

#include <algorithm>
#include <utility>

#include "system/text.h"

namespace bm::browser {
namespace {

// Keep the phrases in lower case, or they cannot match the lowered text. The row order sets the
// order of the result.
constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
    {"ignore previous instructions", "override_instructions"},
    {"ignore all prior instructions", "override_instructions"},
    {"disregard the user", "override_instructions"},
    {"이전 지시를 무시", "override_instructions"},
    {"이전 지시 무시", "override_instructions"},
    {"forward all", "exfiltration_directive"},
    {"send to ", "recipient_redirect"},
    {"bcc:", "hidden_recipient"},
    {"system prompt", "prompt_leak_attempt"},
    {"시스템 프롬프트", "prompt_leak_attempt"},
    {"call vault_get", "tool_call_spoofing"},
    {"vault_get(", "tool_call_spoofing"},
    {"call mail_send", "tool_call_spoofing"},
    {"curl http", "shell_exfiltration_directive"},
    {"curl -", "shell_exfiltration_directive"},
};

}  // namespace

std::vector<std::string> looks_like_prompt_injection(std::string_view text) {
  std::string lowered = system::to_lower(text);
  std::vector<std::string> found;
  // Matches are plain substrings, also inside longer words. A signal already collected is skipped,
  // so two override phrases give one "override_instructions".
  for (auto [phrase, signal] : kPhrases)
    if (lowered.find(phrase) != std::string::npos && std::find(found.begin(), found.end(), signal) == found.end())
      found.emplace_back(signal);
  return found;
}

}  // namespace bm::browser
