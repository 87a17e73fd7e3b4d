// Which agent questions ask for actions that are never approved without the user: chained
// or redirected commands, other interpreters, code-loading flags, sensitive files, and
// anything irreversible, destructive or about payment. Pure functions of their input.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/screen_question.h"

namespace bm::agent {

// One of eight fixed reasons ("a shell operator", "a sensitive path", ...), or none.
std::optional<std::string> risk_reason(const ScreenQuestion& question);
// The text holds an irreversible phrase or word (rm, push, deploy, 결제, ...).
bool is_irreversible(std::string_view text);
// The text, trimmed and lower-cased, begins with the lower-case word and no letter follows.
bool starts_with_word(std::string_view text, std::string_view word);

enum class AnswerClass : std::uint8_t { yes = 0, other = 1, no = 2, unknown = 255 };
// How the answer reads for the question: a pick of a "Yes ..." option is yes, of a
// "No ..." option no, of any other option other; ticks unknown; written text other.
AnswerClass answer_class(const ScreenQuestion& question, const QuestionAnswer& answer);

}  // namespace bm::agent
