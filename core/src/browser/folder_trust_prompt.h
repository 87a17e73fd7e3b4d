#pragma once
#include <string_view>

namespace bm::browser {

// Whether the text reads as an agent tool's question to trust a folder (Claude Code,
// Codex, Antigravity and Grok word it differently), in any case.
bool is_folder_trust_prompt(std::string_view text);

}  // namespace bm::browser
