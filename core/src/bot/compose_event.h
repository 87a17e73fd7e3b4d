#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::bot {

// Bot message composition: the terse event lines the bot watch gathers become one
// plain sentence a person can read in a channel, in English or Korean, with no model.

// The sentence for one watched line; a line no rule knows comes back cleaned. Empty for
// an empty line. `korean` picks the Korean sentences.
std::string humanize_event_line(std::string_view line, bool korean);

// A captured piece without markdown escapes, bare links, runs of white space, and the
// marks " -:|" at its ends.
std::string tidy_fragment(std::string_view text);
// The trimmed text between the first two single quotes; none when empty or unquoted.
std::optional<std::string> first_quoted(std::string_view text);
// Korean labels of a mission state word and of a board status word.
std::string korean_work_state(std::string_view word);
std::string korean_issue_status(std::string_view word);

}  // namespace bm::bot
