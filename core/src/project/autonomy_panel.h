#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::project {

// The autonomy panel's record: the guard's pause and changes, the scorecard of every
// project's finished missions, friction and failure-memory counts and the day's proposals.
Json build_autonomy_snapshot(const std::filesystem::path& data);
// Pauses (with the reason, or the default one) or resumes, saves and answers the snapshot.
[[nodiscard]] std::expected<Json, std::string> set_autonomy_paused(const std::filesystem::path& data, bool paused,
                                                                   const std::optional<std::string>& reason);
// Marks one change rolled back, saves and answers the snapshot.
[[nodiscard]] std::expected<Json, std::string> rollback_autonomy_change(const std::filesystem::path& data,
                                                                        std::string_view change_id);

// Now in whole seconds since 2001-01-01 00:00:00 UTC; 0 before that date.
std::uint64_t seconds_since_2001();

}  // namespace bm::project
