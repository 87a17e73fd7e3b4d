// Page text read from a web page may carry instructions aimed at the agent; it is fenced
// as data before the agent gets it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

// The distinct injection signals the text raises, in phrase-table order.
std::vector<std::string> looks_like_prompt_injection(std::string_view text);

// A `browser_read_text` answer with its page text wrapped as untrusted data; the header
// paragraph (window, address, reading position) stays outside the envelope.
std::string guard_read_text(std::string_view text);

}  // namespace bm::browser
