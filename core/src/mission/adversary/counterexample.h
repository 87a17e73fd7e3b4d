#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// A follow-up written against a counterexample commit gets the fix criteria below (the
// creation step's name for `define_fix_criteria`). Gives the follow-up as saved.
[[nodiscard]] std::expected<hub::Mission, std::string> adopt_counterexample(const Hub& hub, const hub::Mission& followed, std::int64_t new_id,
                                                         std::string_view commit);

// The criteria of a counterexample fix: a reproduction test, then every checked
// criterion of the followed mission, which must still hold. Refused when the commit is
// not a commit name.
[[nodiscard]] std::expected<std::vector<hub::Criterion>, std::string> fix_criteria(const hub::Mission& followed, std::string_view label,
                                                                std::string_view commit);
// Gives the new mission those criteria (quiet marks of unchanged checks kept) and saves it.
[[nodiscard]] std::expected<hub::Mission, std::string> define_fix_criteria(const std::filesystem::path& hub_folder,
                                                        const hub::Mission& followed, std::int64_t new_id,
                                                        std::string_view commit);

}  // namespace bm::mission
