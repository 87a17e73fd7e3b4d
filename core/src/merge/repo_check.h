#pragma once
#include <string_view>

namespace bm::merge {

// The repository's own check before merging, as the system adds it to a mission's
// criteria; such checks may be dropped from the criteria without proof.
bool is_repo_check_command(std::string_view command);

}  // namespace bm::merge
