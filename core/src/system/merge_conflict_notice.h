#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// What an agent gets back when its mission's branch clashes with the base branch: the
// clashing files, what to run and how to call mission_finish again, in the UI language.
std::string merge_conflict_message(std::string_view name, std::string_view base, const std::vector<std::string>& paths,
                                   std::int64_t mission);

}  // namespace bm::system
