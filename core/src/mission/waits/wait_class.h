// What a waiting ticket's free-text reason says it waits for, by fixed phrase lists in
// English and Korean.
#pragma once
#include <optional>
#include <string>

namespace bm::mission {

enum class WaitClass { no_reason, internal, usage_limit, outside };

// Empty: no reason; a usage-limit phrase: a usage limit; an internal problem the agent
// can fix (also when nothing on the lists is named); else an outside dependency.
WaitClass classify_wait_reason(const std::optional<std::string>& reason);
// Whether the reason says the work is a duplicate or has already landed.
bool has_duplicate_marker(const std::optional<std::string>& reason);

}  // namespace bm::mission
