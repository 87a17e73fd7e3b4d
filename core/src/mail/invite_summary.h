// A short plain-text summary of the first event of a calendar invitation, appended
// to the body text so the user, the preview and the agents see what it is about.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::mail {

// Nothing when the text holds no VEVENT.
std::optional<std::string> summarize_calendar_invite(std::string_view ics_text);

}  // namespace bm::mail
