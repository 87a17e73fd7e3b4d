// Ending a mission its agent cannot finish: the facts gathered once, left-over work
// committed, the checks run when a partial ending is possible, then the kind carried out.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mission/abort/partial_abort.h"
#include "mission/hub_context.h"

namespace bm::mission {

enum class AbortKind { duplicate, partial, blocked };

// "duplicate", "partial", "blocked": what the abort writes into `abortKind`.
std::string_view abort_kind_word(AbortKind kind);
// The kind of one of those words; none for anything else.
std::optional<AbortKind> abort_kind_from_word(std::string_view word);

// Without a kind the ending is chosen from the branch and its checks.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_mission(const Hub& project, std::int64_t mission_id,
                                                       std::string_view reason, std::string_view by,
                                                       std::optional<AbortKind> kind);

}  // namespace bm::mission
