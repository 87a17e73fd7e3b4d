// Sentences of an engine's answer that only say work is under way or promised.
#pragma once
#include <cstddef>
#include <string_view>

namespace bm::reliability {

// False, and the counter raised, when the sentence (any letter case) says work is under
// way or promised; true for a sentence worth keeping.
bool is_work_chatter_sentence(std::size_t& dropped, std::string_view sentence);

}  // namespace bm::reliability
