#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "hub/issue_record.h"

namespace bm::hub {

// Appends a comment stamped now (marked `timed`) with the text exactly as given, and
// saves the issue under the store's rules.
[[nodiscard]] std::expected<Issue, std::string> add_timed_issue_comment(const std::filesystem::path& hub, std::int64_t number,
                                                          std::string_view author, std::string_view text);

}  // namespace bm::hub
