#pragma once
#include <string>
#include <string_view>

namespace bm::bot {

// Stock greetings, filler openers and sign-offs taken off the start and the end of a
// message; a phrase that is the whole message stays.
std::string strip_opening_phrases(std::string_view text);
std::string strip_closing_phrases(std::string_view text);
// "the build" becomes "The build"; "iOS" and "x86" stay.
std::string capitalize_first_letter(std::string_view text);
// Whole lines that the line-keeping polish drops from the top and the bottom.
bool is_greeting_line(std::string_view line);
bool is_closing_line(std::string_view line);

}  // namespace bm::bot
