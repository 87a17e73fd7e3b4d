// Whether a base merge can change what a check says about a mission's own changes, and
// the check passes carried to the merged code when it cannot.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// A file whose change can change what any check does.
bool is_check_infrastructure_file(std::string_view path);
// Whether some file of x and some of y feed the same check script (interface folders,
// then `scripts/check-sources.txt`).
bool check_sources_overlap(const std::filesystem::path& repository, const std::vector<std::string>& x,
                           const std::vector<std::string>& y);
// True when the base-side changes cannot change what the check says about the
// mission-side changes.
bool check_untouched_by_base_change(const std::filesystem::path& repository, const std::vector<std::string>& base_side,
                                    const std::vector<std::string>& mission_side, std::string_view check);
// Carries signed passes of the old code to the merged code for every check the base
// change cannot reach; gives how many it carried.
std::size_t carry_check_passes(const std::filesystem::path& repository, std::string_view base_text,
                               std::string_view old_head, std::string_view old_base, std::string_view new_head,
                               std::string_view new_base, const std::vector<hub::Criterion>& criteria, std::int64_t mission);

// The check is exactly one of the repository's merge scripts.
bool is_merge_check_command(std::string_view check);

}  // namespace bm::mission
