// What a waiting ticket's free-text reason says it waits for, by fixed phrase lists in
// English and Korean.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::mission {

enum class WaitClass { no_reason, internal, usage_limit, outside };

// Empty: no reason; a usage-limit phrase: a usage limit; an internal problem the agent
// can fix (also when nothing on the lists is named); else an outside dependency.
WaitClass classify_wait_reason(const std::optional<std::string>& reason);
// When the text speaks of a usage limit: the time it resets (Unix seconds), read from an
// RFC 3339 time, an engine's own wording, "in N minutes/hours", a Korean "N분"/"N시간",
// a clock time, else half an hour from now. None for a text that names no usage limit.
std::optional<double> usage_limit_reset(std::string_view text, double now);

// Whether the reason says the work is a duplicate or has already landed.
bool has_duplicate_marker(const std::optional<std::string>& reason);

}  // namespace bm::mission
