// Phrases in outside text that try to steer an agent; only reported, never removed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

// The distinct signal names of the known instruction-override phrases the text holds,
// in the order of the phrase table; empty when none is found.
std::vector<std::string> looks_like_prompt_injection(std::string_view text);

}  // namespace bm::browser
