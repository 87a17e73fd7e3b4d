// The reading side of signed marker lines, and the key file that holds the check-pass
// key where no credential store serves.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/check_pass_key.h"

namespace bm::mission {

// The value before the last blank when the text after it is the line's signature under
// the key and context; every mismatch takes the same time.
std::optional<std::string> verify_signed_marker(const merge::CheckPassKey& key, std::string_view context,
                                                std::string_view line);
// The values of the text's verifying lines, in order; rejected non-blank lines are
// counted in one log line naming the path.
std::vector<std::string> verify_signed_lines(const merge::CheckPassKey& key, std::string_view context,
                                             std::string_view text, const std::filesystem::path& path);
// The same as verify_signed_marker with the process's check-pass key; nothing without one.
std::optional<std::string> verify_with_check_key(std::string_view context, std::string_view line);

// The key kept as 64 hex digits in `<folder>/check-pass.key`, made (0600) when missing.
std::optional<merge::CheckPassKey> check_pass_key_file(const std::filesystem::path& folder);

}  // namespace bm::mission
