/*
 * Prepares page text for the agent: a leading header paragraph is split off, the rest is searched
 * for known steering phrases, and that rest is wrapped as untrusted. Findings go to the log only;
 * they neither block nor alter the text.
 */
#include "browser/read_text_guard.h"

#include <algorithm>

#include "system/log.h"
#include "system/text.h"
#include "reliability/trust_guard.h"

namespace bm::browser {

namespace {

struct Phrase {
  std::string_view phrase;
  std::string_view signal;
};

// Phrases must be in lower case, because they are searched for in lowered text. The space at the
// end of "send to " keeps "send tomorrow" from matching.
constexpr Phrase kPhrases[] = {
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
  const std::string lowered = system::to_lower(text);
  std::vector<std::string> signals;
  for (const auto& [phrase, signal] : kPhrases) {
    if (lowered.find(phrase) == std::string::npos) continue;
    // Several phrases share a signal, so a text with both "curl http" and "curl -" reports it
    // once.
    if (std::find(signals.begin(), signals.end(), signal) == signals.end()) signals.emplace_back(signal);
  }
  return signals;
}

std::string guard_read_text(std::string_view text) {
  bool has_header = false;
  std::string_view header;
  std::string_view page = text;
  // Only the first blank line can end a header, and only when a known label stands before it.
  // "window: 3", a blank line and "Hello" give the page "Hello"; without a label the whole text is
  // the page.
  if (auto gap = text.find("\n\n"); gap != std::string_view::npos) {
    std::string_view before = text.substr(0, gap);
    if (before.find("offset:") != std::string_view::npos || before.find("total_chars:") != std::string_view::npos ||
        before.find("window:") != std::string_view::npos) {
      has_header = true;
      header = before;
      page = text.substr(gap + 2);
    }
  }
  // The header is not searched, so its own words raise no signal.
  auto signals = looks_like_prompt_injection(page);
  if (!signals.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < signals.size(); ++i) list += (i ? ", \"" : "\"") + signals[i] + "\"";
    system::log_line("mcp", "browser_read_text detected prompt injection signals: " + list + "]");
  }
  std::string wrapped = reliability::wrap_untrusted("browser_read_text", page);
  if (!has_header) return wrapped;
  return std::string(header) + "\n\n" + wrapped;
}

}  // namespace bm::browser
